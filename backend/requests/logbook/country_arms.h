#pragma once
// The arms of the country-table kinds: callsign_survey and fill_from_callsigns.
#include "json/value.h"
#include "logbooks/state.h"

namespace vantrel::requests {

json::Value callsign_survey_arm(logbooks::DesktopState& state);
json::Value fill_from_callsigns_arm(logbooks::DesktopState& state);

}  // namespace vantrel::requests
