#pragma once
// The payloads of the log reads and the bulk changes: the contact table's filter, contact
// selections, rows pages and sorts, and the kinds rows, map_rows, statistics, trash_contacts,
// assign_activity, mark_confirmation, contact_history and reference_marks (see
// request_fields.h for what a decoder is given).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/uuid.h"
#include "json/value.h"
#include "model/qso.h"

namespace vantrel::requests {

struct LogFilter {
    std::string query;
    bool only_new = false;
    bool unconfirmed = false;
    bool confirmed = false;
    std::vector<std::string> bands;
    std::vector<std::string> modes;
    std::vector<std::string> activities;
    std::string grid;
    std::vector<Uuid> ids;
    bool operator==(const LogFilter&) const = default;
};

struct ContactSelection {
    enum class Kind { Ids, Filter };
    Kind kind = Kind::Ids;
    std::vector<Uuid> ids;  // Kind::Ids, as sent
    LogFilter filter;       // Kind::Filter
    bool operator==(const ContactSelection&) const = default;
};

enum class RowsPage { Active, Trash, Conflicts };
enum class RowsSort { Time, Call, Band, Mode };

struct RowsRequest {
    RowsPage page = RowsPage::Active;
    RowsSort sort = RowsSort::Time;
    bool descending = false;
    uint64_t offset = 0;
    uint64_t limit = 0;
    LogFilter filter;  // the filter keys stand directly in the request
    bool operator==(const RowsRequest&) const = default;
};

struct MapRowsRequest {
    std::string query;
    std::vector<std::string> bands;
    // The squares at the south-west and north-east corners of the area shown; none: the world.
    std::vector<std::string> area;
    bool operator==(const MapRowsRequest&) const = default;
};

struct StatisticsRequest {
    LogFilter filter;
    bool operator==(const StatisticsRequest&) const = default;
};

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
