// The rows request: one page of the contact table with its facet counts.
#include "desktop/dispatch.h"
#include "desktop/log_arms.h"
#include "desktop/log_index.h"
#include "store/presets.h"

namespace vantrel::desktop {

json::Value rows_arm(logbooks::DesktopState& state, const RowsRequest& request) {
    store::Store store = open_logbook_store(state);
    if (std::optional<json::Value> first = rows_before_index(state, store, request)) return std::move(*first);
    return with_log_index(state, store, [&](const LogIndex& index, store::Connection& connection) {
        return index.rows(connection, request, store::load_presets(connection));
    });
}

}  // namespace vantrel::desktop
