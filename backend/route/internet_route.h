#pragma once
// Starting the Internet route for a device: its home relay is the operator's relay setting, or
// else the first of the default relays that answers. Serving a session a peer opened over it.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "network/server.h"
#include "route/endpoint.h"
#include "store/store.h"

namespace vantrel::route {

// Replaces the built-in default relays (a list separated by commas or blanks); for tests.
inline constexpr const char* kDefaultRelaysVariable = "VANTREL_DEFAULT_RELAYS";
// What stands for the default relays where a message names the relay.
inline constexpr std::string_view kDefaultRelayLabel = "route (default)";

// The built-in relays, or those of `kDefaultRelaysVariable` when it is set and not blank.
std::vector<std::string> default_relays();

// The relay setting present: checked (its bilingual messages) and the only relay used. Absent:
// the default relays. `base` gives the other endpoint options (the local bind).
std::shared_ptr<RouteHandle> start_internet_route(std::string_view transport_secret_hex,
                                                  const std::optional<std::string>& relay_setting, EndpointOptions base = {});

// An accepted route session: before the user is asked to confirm a pairing code the stream gets
// 120 s more, as a LAN connection does; then the responder handshake and the session's role.
// With `admit` the stream has only the handshake time until the peer has shown who it is (as
// on the LAN), then `admit` runs, the session counts as live on the route and has its own time
// again.
void serve_route_stream(store::Store& store, std::unique_ptr<RouteStream> stream, network::PairingHost& host,
                        const network::Admit& admit = {});

}  // namespace vantrel::route
