// The rows request: one page of the contact table with its facet counts.
#include "logbooks/store_access.h"
#include "log_index/log_index.h"
#include "requests/log/log_arms.h"
#include "store/presets.h"

namespace vantrel::requests {

using log_index::LogIndex;
using log_index::rows_before_index;
using log_index::with_log_index;

json::Value rows_arm(logbooks::DesktopState& state, const RowsRequest& request) {
    store::Store store = logbooks::open_logbook_store(state);
    if (std::optional<json::Value> first = rows_before_index(state, store, request)) return std::move(*first);
    return with_log_index(state, store, [&](const LogIndex& index, store::Connection& connection) {
        return index.rows(connection, request, store::load_presets(connection));
    });
}

}  // namespace vantrel::requests
