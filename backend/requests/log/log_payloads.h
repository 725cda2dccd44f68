#pragma once
// The payloads of the log reads and the bulk changes: the contact table's filter, contact
// selections, rows pages and sorts, and the kinds rows, map_rows, statistics, trash_contacts,
// assign_activity, mark_confirmation, contact_history and reference_marks (see
// request_fields.h for what a decoder is given).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/uuid.h"
#include "json/value.h"
#include "log_index/log_query.h"
#include "model/qso.h"

namespace vantrel::requests {

using log_index::ContactSelection;
using log_index::LogFilter;
using log_index::MapRowsRequest;
using log_index::RowsPage;
using log_index::RowsRequest;
using log_index::RowsSort;
using log_index::StatisticsRequest;

struct TrashContactsRequest {
    ContactSelection selection;
    bool operator==(const TrashContactsRequest&) const = default;
};

struct AssignActivityRequest {
    ContactSelection selection;
    std::optional<Uuid> activity;  // none takes the contacts out of any activity
    bool dry_run = false;
    bool operator==(const AssignActivityRequest&) const = default;
};

enum class MarkChannel { CardReceived, CardSent, Lotw, Eqsl };

struct MarkConfirmationRequest {
    ContactSelection selection;
    std::vector<MarkChannel> channels;
    std::string date;  // as sent
    bool dry_run = false;
    bool operator==(const MarkConfirmationRequest&) const = default;
};

struct ContactHistoryRequest {
    std::string call;
    std::string band;
    std::string mode;
    std::string contest;
    bool operator==(const ContactHistoryRequest&) const = default;
};

// The contact being typed on the entry screen; every member "" when absent.
struct Draft {
    std::string call, band, mode, gridsquare, dxcc, cqz, state;
    bool operator==(const Draft&) const = default;
};

struct ReferenceMarksRequest {
    std::vector<model::Reference> references;
    std::vector<model::Reference> own;
    Draft draft;  // absent or null: every member empty
    bool operator==(const ReferenceMarksRequest&) const = default;
};

// Value decoders of the log screens (null is described as "null").
LogFilter decode_log_filter(const json::Value& v);
ContactSelection decode_contact_selection(const json::Value& v);
RowsPage decode_rows_page(const json::Value& v);
RowsSort decode_rows_sort(const json::Value& v);

RowsRequest decode_rows_request(const json::Value& content);
MapRowsRequest decode_map_rows_request(const json::Value& content);
StatisticsRequest decode_statistics_request(const json::Value& content);
TrashContactsRequest decode_trash_contacts_request(const json::Value& content);
AssignActivityRequest decode_assign_activity_request(const json::Value& content);
MarkConfirmationRequest decode_mark_confirmation_request(const json::Value& content);
ContactHistoryRequest decode_contact_history_request(const json::Value& content);
ReferenceMarksRequest decode_reference_marks_request(const json::Value& content);

}  // namespace vantrel::requests
