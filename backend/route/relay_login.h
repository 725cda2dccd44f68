#pragma once
// Logging in at a relay: TCP, TLS for an https relay, the HTTP upgrade, the relay's challenge
// signed with the endpoint key, and its welcome. And where the relay's address echo listens.
//
// Threading: blocking calls with a deadline, made by the thread that starts the endpoint and by
// the "vantrel-relay" threads the loop starts; never by the loop itself.
#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "crypto/secret.h"
#include "route/endpoint.h"
#include "route/relay_link.h"

namespace vantrel::route {

// Tries the candidates in turn until `deadline`, half a second between rounds (one round only
// when `rounds` is false). The socket and the relay that answered; closed when none did.
// `refused`, when given, is set when a relay itself said no; `leftover` holds the bytes that
// came after the welcome.
RelayLink connect_relay(const std::vector<std::string>& candidates, const crypto::SecretBuffer& secret, const EndpointId& id,
                        Clock::time_point deadline, const std::atomic<bool>& stopping, std::vector<uint8_t>& leftover,
                        std::string& answered, bool rounds = true, bool* refused = nullptr);

// UDP 7842 of the relay's host, in the family of the route's socket.
std::optional<sockaddr_storage> echo_server_of(const std::string& relay_url, int family);

}  // namespace vantrel::route
