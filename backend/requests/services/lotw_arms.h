#pragma once
// The arms of the LoTW kinds: accounts, the TQSL choice, what waits, and the upload through
// TQSL.
#include <cstdint>

#include "json/value.h"
#include "logbooks/state.h"
#include "requests/request.h"

namespace vantrel::requests {

json::Value lotw_accounts_arm(logbooks::DesktopState& state);
json::Value set_lotw_arm(logbooks::DesktopState& state, const RequestContent& content);
json::Value clear_lotw_arm(logbooks::DesktopState& state, const RequestContent& content);
json::Value set_tqsl_arm(logbooks::DesktopState& state, const RequestContent& content);
json::Value lotw_sending_arm(logbooks::DesktopState& state);
json::Value lotw_send_arm(logbooks::DesktopState& state, const RequestContent& content);

// How long TQSL may run: 900 s, lowered by VANTREL_SERVICE_TIMEOUT_S when that is set.
int64_t tqsl_time_limit();

}  // namespace vantrel::requests
