#pragma once
// The addresses this device announces: in the snapshot's invite address, in invitations and
// pairing requests, and towards a host it joins or synchronises with.
#include <optional>
#include <string>
#include <string_view>

#include "logbooks/state.h"

namespace vantrel::requests {

// An IPv4 socket address.
struct Ipv4Endpoint {
    uint32_t address = 0;  // host byte order
    uint16_t port = 0;
};

// The broadcast target of the logbook's discovery settings; the bilingual refusals when it is
// not an IP address with a port, or is IPv6.
Ipv4Endpoint discovery_target(const logbooks::DesktopState& state);

// What to announce for a socket bound to `bound`: `bound` itself unless it is the unspecified
// address, else the local IPv4 address the system would use towards `target`, with `bound`'s
// port. None when neither gives an address.
std::optional<std::string> advertised_address(std::string_view bound, const Ipv4Endpoint& target);

// The address offered to a peer reached at `target`: the Internet route when it runs, else the
// LAN listener's announced address (not towards a multicast target).
std::optional<std::string> own_address_for(const logbooks::StatusHandle& status, std::string_view target);

// The address offered when the user gives none; the caller holds the status lock and passes
// the locked status.
std::optional<std::string> default_invite_address(const logbooks::DesktopState& state, const logbooks::SharedStatus& status);

// A typed "IPv4:port" or "[IPv6]:port": its port, and whether it can name a host (neither the
// unspecified nor a multicast address, port not 0). None when it is no socket address.
struct TypedSocket {
    uint16_t port = 0;
    bool names_host = false;
};
std::optional<TypedSocket> read_typed_socket(std::string_view text);

}  // namespace vantrel::requests
