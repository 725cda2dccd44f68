#pragma once
// The service threads behind the LAN listener, discovery and code-pairing kinds:
// "vantrel-lan" (accepts peer connections, one "vantrel-session" thread each, at most eight at
// once), "vantrel-discovery" (announces this device, remembers the others, answers pairing
// probes while a pairing window is open) and "vantrel-pairing" (the joining side of a code
// pairing), with the socket helpers they share with the kinds that start them (device_arms.h).
#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "crypto/secret.h"
#include "base/error.h"
#include "logbooks/state.h"
#include "requests/devices/addresses.h"
#include "requests/devices/service_share.h"
#include "route/endpoint.h"

namespace vantrel::requests {

// The system's text for an errno value.
Error system_error(int code);
sockaddr_in to_sockaddr(const Ipv4Endpoint& e);
// "a.b.c.d:port"; none when it is not one.
std::optional<sockaddr_in> parse_ipv4(const std::string& text);
// The address a socket is bound to, as "a.b.c.d:port".
std::string local_text(int fd);

// "vantrel-lan": accepts on `listener` (which it owns) until `own` or the services stop.
void run_lan_listener(const ServiceShare& share, int listener, const logbooks::StopFlag& own);

// "vantrel-discovery": announces on `socket` (which it owns) every `interval` while `running`.
struct DiscoveryRun {
    ServiceShare share;
    int socket;
    Ipv4Endpoint target;
    std::chrono::milliseconds interval;
    uint32_t lifetime;
    logbooks::StopFlag running;
};
void run_discovery(const DiscoveryRun& run);

// "vantrel-pairing": pairs with the host at `address` by `code`, through `route` when given,
// and leaves the outcome in the status.
void run_pairing_request(const ServiceShare& share, std::shared_ptr<route::RouteHandle> route, const std::string& address,
                         const std::optional<std::string>& own, crypto::SecretBuffer code);

}  // namespace vantrel::requests
