#pragma once
// The LAN listener, discovery and code-pairing kinds, and the starting of the service threads
// behind them ("vantrel-lan", "vantrel-discovery", "vantrel-pairing"; network_services.h).
#include <cstdint>

#include "json/error.h"
#include "json/value.h"
#include "logbooks/state.h"
#include "requests/request.h"

namespace vantrel::requests {

void start_lan_listener(logbooks::DesktopState& state, uint16_t port);
void set_discovery(logbooks::DesktopState& state, bool enabled);

json::Value listen_arm(logbooks::DesktopState& state, const ListenRequest& request);
json::Value discovery_arm(logbooks::DesktopState& state, const DiscoveryRequest& request);
json::Value open_pairing_arm(logbooks::DesktopState& state);
json::Value close_pairing_arm(logbooks::DesktopState& state);
json::Value answer_pairing_arm(logbooks::DesktopState& state, const AnswerPairingRequest& request);
json::Value find_pairing_arm(logbooks::DesktopState& state);
json::Value request_pairing_arm(logbooks::DesktopState& state, const RequestPairingRequest& request);

// A code drawn uniformly from 0..99,999,999 and written with eight digits.
std::string draw_pairing_code();

}  // namespace vantrel::requests
