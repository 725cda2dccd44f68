/*
 * Declares one function per request, each returning its reply as a single JSON value. Requests
 * with parameters arrive as structs from log_payloads.h, so these functions work on typed fields
 * and not on raw JSON.
 */
#pragma once
// The arms of the log reads and the bulk changes.
#include <cstddef>

#include "json/value.h"
#include "logbooks/state.h"
#include "requests/log/log_payloads.h"

namespace vantrel::requests {

using log_index::kRowsPageCap;

json::Value rows_arm(logbooks::DesktopState& state, const RowsRequest& request);
json::Value map_rows_arm(logbooks::DesktopState& state, const MapRowsRequest& request);
json::Value statistics_arm(logbooks::DesktopState& state, const StatisticsRequest& request);
json::Value contact_history_arm(logbooks::DesktopState& state, const ContactHistoryRequest& request);
json::Value log_stats_arm(logbooks::DesktopState& state);
// Takes no state, as the reply comes from the band and mode tables alone and doesn't depend on a
// logbook.
json::Value vocabulary_arm();
json::Value reference_marks_arm(logbooks::DesktopState& state, const ReferenceMarksRequest& request);
json::Value mark_confirmation_arm(logbooks::DesktopState& state, const MarkConfirmationRequest& request);
json::Value assign_activity_arm(logbooks::DesktopState& state, const AssignActivityRequest& request);
json::Value trash_contacts_arm(logbooks::DesktopState& state, const TrashContactsRequest& request);

}  // namespace vantrel::requests
