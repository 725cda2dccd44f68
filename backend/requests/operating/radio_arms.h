#pragma once
// The arms of the radio link kinds: rig, rig_identify, wsjtx.
#include "json/value.h"
#include "logbooks/state.h"
#include "requests/operating/radio_payloads.h"

namespace vantrel::requests {

json::Value rig_arm(logbooks::DesktopState& state, const RigRequest& request);
json::Value rig_identify_arm(const RigIdentifyRequest& request);
json::Value wsjtx_arm(logbooks::DesktopState& state, const WsjtxRequest& request);

}  // namespace vantrel::requests
