#pragma once
// The arms of `check_update` and `set_update_check`: both check that the active logbook's store
// opens, then work on the data folder's update state.
#include "json/value.h"
#include "logbooks/state.h"
#include "requests/payloads.h"

namespace vantrel::requests {

json::Value check_update_arm(logbooks::DesktopState& state, const CheckUpdateRequest& request);
json::Value set_update_check_arm(logbooks::DesktopState& state, const SetUpdateCheckRequest& request);

}  // namespace vantrel::requests
