// The map_rows request: every square worked, with its contacts, stations and confirmation
// channels, and the log's stations (call and locator) of the area shown, each with its count
// and channels, as lists side by side. At most kMapStationCap stations are written, cut fairly
// over the area's squares; the rest are counted in `omitted`.
#include "logbooks/store_access.h"
#include "log_index/log_index.h"
#include "log_index/map_squares.h"
#include "requests/log/log_arms.h"

namespace vantrel::requests {

using log_index::kMapStationCap;
using log_index::LogIndex;
using log_index::with_log_index;

json::Value map_rows_arm(logbooks::DesktopState& state, const MapRowsRequest& request) {
    store::Store store = logbooks::open_logbook_store(state);
    log_index::want_log_map(state, request);
    return with_log_index(
        state, store, [&](const LogIndex& index, store::Connection& connection) { return index.map_rows(connection, request); });
}

}  // namespace vantrel::requests
