#pragma once
// Route addresses: "route:" and the unpadded base64url of the JSON of an endpoint address, its
// id (an Ed25519 key) and its entries (relay URLs, socket addresses, opaque custom transports)
// as a sorted set. Stored routes, invitations and remembered peers carry this text.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::store {

inline constexpr size_t kMaxRouteAddressBytes = 1024;
inline constexpr size_t kMaxRelayAddressBytes = 512;

enum class EntryKind : uint8_t { relay, ip, custom };

struct AddressEntry {
    EntryKind kind = EntryKind::relay;
    std::string text;  // relay: the serialised URL; ip: "a.b.c.d:port" or "[v6%scope]:port"
    // ip: the family (4 or 6), the address bytes and the port, for the set's order
    int family = 0;
    std::array<uint8_t, 16> ip{};
    uint16_t port = 0;
    uint32_t scope = 0;
    uint64_t custom_id = 0;
    std::vector<uint8_t> custom_data;

    bool operator<(const AddressEntry& other) const;
    bool operator==(const AddressEntry& other) const;
};

struct EndpointAddress {
    std::array<uint8_t, 32> id{};
    std::vector<AddressEntry> entries;  // sorted, each once

    // Sorts and collapses duplicates.
    void normalise();
};

// An ip entry of a socket address text; nothing when it is none.
std::optional<AddressEntry> ip_entry(std::string_view socket_address);
// A relay entry of a URL text (serialised as browsers do); nothing when it is no http(s) URL.
std::optional<AddressEntry> relay_entry(std::string_view url);

bool is_route_address(std::string_view text);
// "not a route address", "route address is not valid base64url", "route address is not a valid
// endpoint address" (the cause attached).
EndpointAddress parse_route_address(std::string_view text);
std::string format_route_address(const EndpointAddress& address);
// The same id with only its relay entries; nothing when it names no relay.
std::optional<std::string> relay_only_route_address(std::string_view text);

// The address of a route record: "route address too long" above 1024 bytes (before reading),
// the reader's errors, "route address names no relay", "route address may name relays only".
void check_route_record_address(std::string_view address);

// The operator's relay setting, trimmed: the serialised URL, or the bilingual message for the
// length, the scheme, an unreadable URL or a missing host.
std::string check_relay_address(std::string_view text);

}  // namespace vantrel::store
