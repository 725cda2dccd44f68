// The map_rows request: the log's contacts grouped into stations (call and locator). At most
// kMapStationCap stations are written; the rest, in key order, are counted in `omitted`.
#include "desktop/dispatch.h"
#include "desktop/log_arms.h"
#include "desktop/log_index.h"

namespace vantrel::desktop {

json::Value map_rows_arm(logbooks::DesktopState& state, const MapRowsRequest& request) {
    store::Store store = open_logbook_store(state);
    return with_log_index(state, store, [&](const LogIndex& index, store::Connection& connection) {
        return index.map_rows(connection, request);
    });
}

}  // namespace vantrel::desktop
