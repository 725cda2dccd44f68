// The map_rows request: the log's contacts grouped into stations (call and locator), each with
// its count and confirmation channels, as lists side by side. At most kMapStationCap stations
// are written; the rest, in key order, are counted in `omitted`.
#include "requests/dispatch.h"
#include "requests/log/index/log_index.h"
#include "requests/log/log_arms.h"

namespace vantrel::requests {

json::Value map_rows_arm(logbooks::DesktopState& state, const MapRowsRequest& request) {
    store::Store store = logbooks::open_logbook_store(state);
    return with_log_index(
        state, store, [&](const LogIndex& index, store::Connection& connection) { return index.map_rows(connection, request); });
}

}  // namespace vantrel::requests
