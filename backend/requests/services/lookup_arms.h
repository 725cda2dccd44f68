#pragma once
// The arms of the callsign lookup kinds: lookup, set_lookup, move_lookup, clear_lookup.
#include "json/value.h"
#include "logbooks/state.h"
#include "requests/services/lookup_payloads.h"

namespace vantrel::requests {

json::Value lookup_arm(logbooks::DesktopState& state, const LookupRequest& request);
json::Value set_lookup_arm(logbooks::DesktopState& state, const SetLookupRequest& request);
json::Value move_lookup_arm(logbooks::DesktopState& state, const MoveLookupRequest& request);
json::Value clear_lookup_arm(logbooks::DesktopState& state, const ClearLookupRequest& request);

}  // namespace vantrel::requests
