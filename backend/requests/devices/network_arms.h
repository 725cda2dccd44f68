#pragma once
// The LAN listener, discovery and code-pairing kinds, and the starting of the service threads
// behind them ("vantrel-lan", "vantrel-discovery", "vantrel-pairing"; network_services.h).
#include <cstdint>

#include "json/error.h"
#include "json/value.h"
#include "logbooks/state.h"
#include "requests/request.h"

namespace vantrel::requests {

// Reads the content of `listen`, `discovery`, `answer_pairing` or `request_pairing` by its
// fields' types; false for any other kind.
bool check_pairing_payload(RequestKind kind, const json::Value& content);

void start_lan_listener(logbooks::DesktopState& state, uint16_t port);
void set_discovery(logbooks::DesktopState& state, bool enabled);

json::Value listen_arm(logbooks::DesktopState& state, const RequestContent& content);
json::Value discovery_arm(logbooks::DesktopState& state, const RequestContent& content);
json::Value open_pairing_arm(logbooks::DesktopState& state);
json::Value close_pairing_arm(logbooks::DesktopState& state);
json::Value answer_pairing_arm(logbooks::DesktopState& state, const RequestContent& content);
json::Value find_pairing_arm(logbooks::DesktopState& state);
json::Value request_pairing_arm(logbooks::DesktopState& state, const RequestContent& content);

// A code drawn uniformly from 0..99,999,999 and written with eight digits.
std::string draw_pairing_code();

}  // namespace vantrel::requests
