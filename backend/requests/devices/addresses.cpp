/*
 * Works out which address of this computer to give to others and reads the addresses that users
 * type. Text is parsed into one SocketAddress, and the tests for unspecified and multicast
 * addresses and the text output all work on that. A socket bound to the unspecified address has
 * nothing to announce, so the system is asked which local address it would use towards a target. A
 * running Internet route is preferred to the LAN address.
 */
#include "requests/devices/addresses.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>

#include "base/error.h"
#include "base/language.h"

namespace vantrel::requests {
namespace {

enum class Family { v4, v6 };

// Only the address member that matches the family is filled. Addresses stay in network byte order,
// the port is in host order.
struct SocketAddress {
    Family family = Family::v4;
    in_addr v4{};
    in6_addr v6{};
    uint16_t port = 0;
};

// Five digits can still reach 99999, hence the range check: "65535" passes and "65536" does not.
// Comparing the end pointer refuses trailing characters, as in "80a".
std::optional<uint16_t> parse_port(std::string_view text) {
    if (text.empty() || text.size() > 5) return std::nullopt;
    unsigned value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value > 65535) return std::nullopt;
    return static_cast<uint16_t>(value);
}

// "a.b.c.d:port" or "[v6]:port"; nothing else (no names, no scope ids).
std::optional<SocketAddress> parse_socket_address(std::string_view text) {
    SocketAddress out;
    std::string host;
    std::string_view port_text;
    if (!text.empty() && text.front() == '[') {
        const size_t close = text.find(']');
        // The size test must come before the character after the bracket is read. In "[::1]:7355"
        // the bracket is at 4, so the host is the 3 characters from 1 and the port starts at 6.
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') return std::nullopt;
        host = std::string(text.substr(1, close - 1));
        port_text = text.substr(close + 2);
        if (inet_pton(AF_INET6, host.c_str(), &out.v6) != 1) return std::nullopt;
        out.family = Family::v6;
    } else {
        // Splits at the last colon. A bare "::1" leaves ":" as the host, which inet_pton refuses,
        // so IPv6 needs its brackets.
        const size_t colon = text.rfind(':');
        if (colon == std::string_view::npos) return std::nullopt;
        host = std::string(text.substr(0, colon));
        port_text = text.substr(colon + 1);
        if (inet_pton(AF_INET, host.c_str(), &out.v4) != 1) return std::nullopt;
        out.family = Family::v4;
    }
    const std::optional<uint16_t> port = parse_port(port_text);
    if (!port) return std::nullopt;
    out.port = *port;
    return out;
}

bool unspecified(const SocketAddress& a) {
    if (a.family == Family::v4) return a.v4.s_addr == 0;
    return IN6_IS_ADDR_UNSPECIFIED(&a.v6);
}

bool multicast(const SocketAddress& a) {
    // IPv4 multicast has a first byte from 224 to 239, whose top four bits are 1110. The value is
    // brought to host order first so that the shift leaves exactly those bits.
    if (a.family == Family::v4) return (ntohl(a.v4.s_addr) >> 28) == 0xE;
    return IN6_IS_ADDR_MULTICAST(&a.v6);
}

std::string ipv4_text(uint32_t host_order, uint16_t port) {
    in_addr a{};
    a.s_addr = htonl(host_order);
    char buf[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a, buf, sizeof buf);
    return std::string(buf) + ":" + std::to_string(port);
}

std::string socket_text(const SocketAddress& a) {
    if (a.family == Family::v4) return ipv4_text(ntohl(a.v4.s_addr), a.port);
    char buf[INET6_ADDRSTRLEN] = {};
    inet_ntop(AF_INET6, &a.v6, buf, sizeof buf);
    // The brackets separate the address from the port and give a form that parse_socket_address
    // can read back.
    return "[" + std::string(buf) + "]:" + std::to_string(a.port);
}

// The local IPv4 address a UDP socket connected to `target` gets; nothing is sent.
std::optional<uint32_t> local_address_towards(const Ipv4Endpoint& target) {
    // Connecting a UDP socket only fixes its peer and makes the system choose a route and a local
    // address.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    std::optional<uint32_t> out;
    sockaddr_in any{};
    any.sin_family = AF_INET;
    const int yes = 1;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(target.address);
    to.sin_port = htons(target.port);
    sockaddr_in local{};
    socklen_t len = sizeof local;
    // The order matters: broadcasting must be allowed before connecting to a broadcast address,
    // and getsockname shows the chosen address only after the connect. If a step fails, the result
    // stays empty and the socket is still closed.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0 &&
        ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &yes, sizeof yes) == 0 &&
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0 && local.sin_family == AF_INET &&
        local.sin_addr.s_addr != 0) {
        out = ntohl(local.sin_addr.s_addr);
    }
    ::close(fd);
    return out;
}

}  // namespace

Ipv4Endpoint discovery_target(const logbooks::DesktopState& state) {
    const std::string& text = state.discovery_config.target;
    const std::optional<SocketAddress> parsed = parse_socket_address(text);
    if (!parsed) {
        throw Error(bilingual("cel wykrywania " + text + " musi być adresem IP z portem",
                              "discovery target " + text + " must be an IP address with a port"));
    }
    if (parsed->family == Family::v6) {
        throw Error(bilingual("wykrywanie w sieci lokalnej używa IPv4", "local network discovery uses IPv4"));
    }
    return Ipv4Endpoint{ntohl(parsed->v4.s_addr), parsed->port};
}

std::optional<std::string> advertised_address(std::string_view bound, const Ipv4Endpoint& target) {
    const std::optional<SocketAddress> parsed = parse_socket_address(bound);
    if (!parsed) return std::nullopt;
    // A specific bound address is returned without looking at the target.
    if (!unspecified(*parsed)) return socket_text(*parsed);
    // A zero address or port means there is no IPv4 target to face, so no local address can be
    // chosen.
    if (target.address == 0 || target.port == 0) return std::nullopt;
    const std::optional<uint32_t> local = local_address_towards(target);
    if (!local) return std::nullopt;
    return ipv4_text(*local, parsed->port);
}

std::optional<std::string> own_address_for(const logbooks::StatusHandle& status, std::string_view target) {
    // Both addresses are copied under one lock, and the socket work below runs after it is
    // released.
    const auto [route, lan] = status->with([](const logbooks::SharedStatus& s) {
        return std::pair{s.internet_address, s.lan_address};
    });
    // Returned before the target is parsed, so the route is also offered towards a target that is
    // itself a route address.
    if (route) return route;
    const std::optional<SocketAddress> parsed = parse_socket_address(target);
    if (!parsed || multicast(*parsed) || !lan) return std::nullopt;
    // Only an IPv4 target can tell which local IPv4 address faces it.
    Ipv4Endpoint to;
    // For an IPv6 target this stays zero: a specific LAN address is still offered, an unspecified
    // one gives none.
    if (parsed->family == Family::v4) to = Ipv4Endpoint{ntohl(parsed->v4.s_addr), parsed->port};
    return advertised_address(*lan, to);
}

std::optional<std::string> default_invite_address(const logbooks::DesktopState& state, const logbooks::SharedStatus& status) {
    if (status.internet_address) return status.internet_address;
    if (!status.lan_address) return std::nullopt;
    Ipv4Endpoint target;
    // An unusable discovery target is no error here; there is then simply no default to offer.
    try {
        target = discovery_target(state);
    } catch (const Error&) {
        return std::nullopt;
    }
    return advertised_address(*status.lan_address, target);
}

std::optional<TypedSocket> read_typed_socket(std::string_view text) {
    const std::optional<SocketAddress> a = parse_socket_address(text);
    if (!a) return std::nullopt;
    // An address that reads well but cannot name a host still gives a value, so callers can tell
    // unreadable from unusable.
    return TypedSocket{a->port, !unspecified(*a) && !multicast(*a) && a->port != 0};
}

}  // namespace vantrel::requests
