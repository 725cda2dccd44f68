#include "requests/logbook/logbook_arms.h"

#include "base/utc_date.h"
#include "logbooks/update_check.h"
#include "logbooks/store_access.h"

namespace vantrel::requests {

json::Value check_update_arm(logbooks::DesktopState& state, const CheckUpdateRequest& request) {
    // Opened and closed at once: a logbook that was never set up fails here with the store's text.
    { logbooks::open_logbook_store(state); }
    return logbooks::to_value(logbooks::run_update_check(state, request.now, utc_date_today()));
}

json::Value set_update_check_arm(logbooks::DesktopState& state, const SetUpdateCheckRequest& request) {
    { logbooks::open_logbook_store(state); }
    return logbooks::to_value(logbooks::set_update_checks(state, request.enabled));
}

}  // namespace vantrel::requests
