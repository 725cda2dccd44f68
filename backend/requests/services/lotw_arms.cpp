/*
 * Serves the LoTW accounts, the TQSL path and the upload that TQSL signs. The arms open the
 * logbook store per request and leave the work to the lotw functions. Only the upload needs more:
 * it refuses a listener's logbook, then fixes the date and the time limit before it starts.
 */
#include "requests/services/service_arms.h"

#include <cstdlib>

#include "lotw/lotw.h"
#include "requests/common/listener_logbook.h"
#include "requests/common/projection.h"
#include "requests/common/progress.h"
#include "logbooks/store_access.h"
#include "base/utc_date.h"
#include "requests/request_fields.h"
#include "web/web.h"

namespace vantrel::requests {

// The limit is cut to whole seconds and kept at 1 or more: 2.9 s gives 2, and 0.5 s would be cut
// to 0 but gives 1.
int64_t tqsl_time_limit() {
    const auto limit = web::service_time_limit(std::chrono::seconds(lotw::kTqslLimitSeconds));
    return std::max<int64_t>(1, std::chrono::duration_cast<std::chrono::seconds>(limit).count());
}

json::Value lotw_accounts_arm(logbooks::DesktopState& state) {
    store::Store store = logbooks::open_logbook_store(state);
    return lotw::list_lotw_accounts(store);
}

void set_lotw_arm(logbooks::DesktopState& state, const SetLotwRequest& request) {
    store::Store store = logbooks::open_logbook_store(state);
    lotw::set_lotw_account(store, request.user, request.password);
}

void clear_lotw_arm(logbooks::DesktopState& state, const ClearLotwRequest& request) {
    store::Store store = logbooks::open_logbook_store(state);
    lotw::clear_lotw_account(store, request.user);
}

void set_tqsl_arm(logbooks::DesktopState& state, const SetTqslRequest& request) {
    store::Store store = logbooks::open_logbook_store(state);
    lotw::set_tqsl_path(store, request.path);
}

json::Value lotw_sending_arm(logbooks::DesktopState& state) {
    store::Store store = logbooks::open_logbook_store(state);
    return lotw::lotw_sending_state(store);
}

json::Value lotw_send_arm(logbooks::DesktopState& state, const LotwSendRequest& request) {
    store::Store store = logbooks::open_logbook_store(state);
    // Refused before a runner exists, so TQSL is not started for a listener's logbook.
    refuse_listener_logbook(store);
    // The UTC date is read once, so an upload that runs past midnight keeps the day it began with.
    const std::string today = utc_date_today();
    // One value goes to both the runner and send_to_lotw, so the two work with the same limit.
    const int64_t limit = tqsl_time_limit();
    lotw::ProcessTqslRunner runner(limit);
    return lotw::to_value(
        lotw::send_to_lotw(store, runner, request.locations, today, progress_callback(state), projection_port(), limit));
}

}  // namespace vantrel::requests
