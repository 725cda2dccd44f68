#pragma once
// The arms of the LoTW kinds: accounts, the TQSL choice, what waits, and the upload through
// TQSL.
#include <cstdint>

#include "json/value.h"
#include "logbooks/state.h"
#include "requests/request.h"

namespace vantrel::requests {

json::Value lotw_accounts_arm(logbooks::DesktopState& state);
json::Value set_lotw_arm(logbooks::DesktopState& state, const SetLotwRequest& request);
json::Value clear_lotw_arm(logbooks::DesktopState& state, const ClearLotwRequest& request);
json::Value set_tqsl_arm(logbooks::DesktopState& state, const SetTqslRequest& request);
json::Value lotw_sending_arm(logbooks::DesktopState& state);
json::Value lotw_send_arm(logbooks::DesktopState& state, const LotwSendRequest& request);

// How long TQSL may run: 900 s, lowered by VANTREL_SERVICE_TIMEOUT_S when that is set.
int64_t tqsl_time_limit();

}  // namespace vantrel::requests
