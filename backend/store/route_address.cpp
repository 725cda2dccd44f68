/*
 * Converts endpoint addresses to and from their text form and holds the rules for addresses that
 * are stored or entered as a setting. Parsing strips the prefix, decodes base64url to JSON and
 * reads the id and entries into an EndpointAddress, sorted and without duplicates; formatting
 * takes the same path backwards. Both parsing and direct callers build relay and socket entries
 * through relay_entry and ip_entry, which keep a reserialised text and return nothing on bad
 * input. The parser turns failures into an Error that names the stage and carries the cause.
 */
#include "store/route_address.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <tuple>

#include "crypto/base64.h"
#include "crypto/hex.h"
#include "http/url.h"
#include "json/decode.h"
#include "base/error.h"
#include "base/language.h"
#include "json/writer.h"
#include "model/text.h"

namespace vantrel::store {
namespace {

constexpr std::string_view kRoutePrefix = "route:";

// Strict unpadded base64url: the alphabet only, no "=", unused trailing bits zero.
std::vector<uint8_t> decode_base64url(std::string_view text) {
    std::string standard;
    standard.reserve(text.size() + 3);
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) standard += c;
        else if (c == '-') standard += '+';
        else if (c == '_') standard += '/';
        else
            throw Error("Invalid symbol " + std::to_string(static_cast<unsigned char>(c)) + ", offset " + std::to_string(i) +
                        ".");
    }
    // Four symbols carry three bytes, so a remainder of 2 or 3 stands for one or two bytes and is
    // padded below. A remainder of 1 holds only 6 bits, less than a byte, and must be refused
    // before the loop pads it to a full group with three "=".
    if (standard.size() % 4 == 1) throw Error("Invalid input length.");
    while (standard.size() % 4 != 0) standard += '=';
    return crypto::base64_decode(standard);
}

std::string encode_base64url(std::string_view bytes) {
    std::string out = crypto::base64_encode(bytes);
    while (!out.empty() && out.back() == '=') out.pop_back();
    for (char& c : out) {
        if (c == '+') c = '-';
        else if (c == '/') c = '_';
    }
    return out;
}

// RFC 4648 Base32 without padding, either case, of exactly 32 bytes (52 characters).
std::optional<std::array<uint8_t, 32>> base32_key(std::string_view text) {
    // 52 symbols carry 260 bits, which is 32 bytes and 4 bits over, so the loop fills `out`
    // exactly and `n` stops at 32.
    if (text.size() != 52) return std::nullopt;
    std::array<uint8_t, 32> out{};
    size_t n = 0;
    uint32_t buffer = 0;
    int bits = 0;
    for (char c : text) {
        int v;
        if (c >= 'A' && c <= 'Z') v = c - 'A';
        else if (c >= 'a' && c <= 'z') v = c - 'a';
        else if (c >= '2' && c <= '7') v = c - '2' + 26;
        else return std::nullopt;
        // At most 7 bits wait here before a symbol joins them, so the buffer never holds more than
        // 12. After two symbols it has 10: the upper 8 become a byte and the lower 2 stay.
        buffer = (buffer << 5) | static_cast<uint32_t>(v);
        bits += 5;
        if (bits >= 8) {
            bits -= 8;
            out[n++] = static_cast<uint8_t>(buffer >> bits);
            buffer &= (1u << bits) - 1;
        }
    }
    if (buffer != 0) return std::nullopt;  // unused trailing bits must be zero
    return out;
}

std::array<uint8_t, 32> read_endpoint_id(const json::Decoder& d, const json::Value& v) {
    const std::string text = d.text(v);
    std::optional<std::array<uint8_t, 32>> key;
    // The length picks the form: 64 characters must be lowercase hex, and anything else is tried
    // as base32. Uppercase hex leaves `key` empty and ends in the same error as a wrong length.
    if (text.size() == 64) {
        const bool lower_hex =
            std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
        if (lower_hex) {
            key.emplace();
            crypto::decode_hex_into(text, key->data());
        }
    } else {
        key = base32_key(text);
    }
    // An id that is no Ed25519 key could never be dialled.
    if (!key || crypto_core_ed25519_is_valid_point(key->data()) != 1) d.invalid_value(v, "an endpoint id");
    return *key;
}

AddressEntry read_entry(const json::Decoder& d, const json::Value& v) {
    d.check(v);
    // The single member's name selects the kind, so an object with two members is refused rather
    // than read by its first.
    if (!v.is_object() || v.members.size() != 1) d.invalid_type(v, "an address entry");
    const json::Member& m = v.members.front();
    d.check(m.value);
    if (m.key == "Relay") {
        std::optional<AddressEntry> entry = relay_entry(d.text(m.value));
        if (!entry) d.invalid_value(m.value, "a relay URL");
        return *entry;
    }
    if (m.key == "Ip") {
        std::optional<AddressEntry> entry = ip_entry(d.text(m.value));
        if (!entry) d.invalid_value(m.value, "a socket address");
        return *entry;
    }
    if (m.key == "Custom") {
        AddressEntry entry;
        entry.kind = EntryKind::custom;
        const json::Value* id = m.value.find("id");
        const json::Value* data = m.value.find("data");
        if (!m.value.is_object() || !id || !data) d.invalid_type(m.value, "a custom address");
        entry.custom_id = d.u64(*id);
        for (const json::Value& b : d.sequence(*data)) entry.custom_data.push_back(d.u8(b));
        return entry;
    }
    d.fail_at("unknown variant `" + m.key + "`, expected one of `Relay`, `Ip`, `Custom`", m.key_end);
}

EndpointAddress read_endpoint(const json::Decoder& d, const json::Value& v) {
    d.check(v);
    EndpointAddress out;
    // The loop only locates the two members; they are read after it. The id is therefore read
    // before the entries whichever comes first in the text, and a duplicate or missing field is
    // reported ahead of a bad id or entry.
    const json::Value* id = nullptr;
    const json::Value* addrs = nullptr;
    if (v.is_object()) {
        for (const json::Member& m : v.members) {
            if (!m.key_valid) d.syntax_error();
            const json::Value** slot = m.key == "id" ? &id : m.key == "addrs" ? &addrs : nullptr;
            if (!slot) {
                d.skip(m.value);
                continue;
            }
            if (*slot) d.fail_at("duplicate field `" + m.key + "`", m.key_end);
            *slot = &m.value;
        }
        // Must precede the two tests below, or a text cut off early would be reported as lacking a
        // field.
        if (v.truncated) d.syntax_error();
        if (!id) d.fail_at("missing field `id`", v.end);
        if (!addrs) d.fail_at("missing field `addrs`", v.end);
    } else if (v.is_array()) {
        // The positional form: an array of the id and the entries, in that order and without
        // names.
        if (v.items.size() != 2) d.invalid_length(v.items.size(), "struct EndpointAddress with 2 elements", v.end);
        id = &v.items[0];
        addrs = &v.items[1];
    } else {
        d.invalid_type(v, "struct EndpointAddress");
    }
    d.check(*id);
    out.id = read_endpoint_id(d, *id);
    for (const json::Value& item : d.sequence(*addrs)) out.entries.push_back(read_entry(d, item));
    // The order and repetitions of the received list are lost here, so formatting the result need
    // not give back the text that was read.
    out.normalise();
    return out;
}

// The tuple holds references into `e`, so it must not outlive the entry.
auto order_key(const AddressEntry& e) {
    return std::tie(e.kind, e.text, e.family, e.ip, e.port, e.scope, e.custom_id, e.custom_data);
}

}  // namespace

// Kinds sort in the order of the enum, and then only the fields of that kind count. Socket
// addresses compare by number: on one host, port 80 comes before 443, although "443" sorts before
// "80" as text. This order decides the text format_route_address writes.
bool AddressEntry::operator<(const AddressEntry& o) const {
    if (kind != o.kind) return kind < o.kind;
    switch (kind) {
        case EntryKind::relay: return text < o.text;
        case EntryKind::ip: return std::tie(family, ip, port, scope) < std::tie(o.family, o.ip, o.port, o.scope);
        case EntryKind::custom: return std::tie(custom_id, custom_data) < std::tie(o.custom_id, o.custom_data);
    }
    return false;
}

bool AddressEntry::operator==(const AddressEntry& o) const { return order_key(*this) == order_key(o); }

// std::unique drops only neighbours, so the sort must come first. Equality looks at every field
// while the order looks at the kind's own, so fields a kind does not use must keep their defaults
// for duplicates to collapse.
void EndpointAddress::normalise() {
    std::sort(entries.begin(), entries.end());
    entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
}

std::optional<AddressEntry> ip_entry(std::string_view text) {
    AddressEntry e;
    e.kind = EntryKind::ip;
    std::string host;
    std::string_view port_text;
    if (!text.empty() && text.front() == '[') {
        size_t close = text.find(']');
        // The bound is tested before the character after "]" is read, so "[::1]" without a port
        // gives nothing.
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') return std::nullopt;
        host = std::string(text.substr(1, close - 1));
        port_text = text.substr(close + 2);
        size_t percent = host.find('%');
        if (percent != std::string::npos) {
            std::string scope = host.substr(percent + 1);
            host.resize(percent);
            // Ten digits are enough for any 32-bit scope and cannot overflow std::stoull, which
            // leaves the range test below to decide.
            if (scope.empty() || scope.size() > 10 || scope.find_first_not_of("0123456789") != std::string::npos) {
                return std::nullopt;
            }
            uint64_t value = std::stoull(scope);
            if (value > UINT32_MAX) return std::nullopt;
            e.scope = static_cast<uint32_t>(value);
        }
        if (inet_pton(AF_INET6, host.c_str(), e.ip.data()) != 1) return std::nullopt;
        e.family = 6;
    } else {
        // The last colon splits host and port. An IPv6 address without brackets leaves colons in
        // the host, which the IPv4 parser refuses.
        size_t colon = text.rfind(':');
        if (colon == std::string_view::npos) return std::nullopt;
        host = std::string(text.substr(0, colon));
        port_text = text.substr(colon + 1);
        if (inet_pton(AF_INET, host.c_str(), e.ip.data()) != 1) return std::nullopt;
        e.family = 4;
    }
    // Five digits keep std::stoul within range; 99999 gets this far and fails the 65535 test.
    // Leading zeros are accepted, so "00080" is port 80.
    if (port_text.empty() || port_text.size() > 5 || port_text.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    uint32_t port = static_cast<uint32_t>(std::stoul(std::string(port_text)));
    if (port > 65535) return std::nullopt;
    e.port = static_cast<uint16_t>(port);
    // The text is rebuilt from the parsed values, so different spellings of one address become
    // equal entries: "[0:0:0:0:0:0:0:1%3]:0443" becomes "[::1%3]:443". A scope of 0 is left out.
    char buffer[INET6_ADDRSTRLEN] = {};
    inet_ntop(e.family == 4 ? AF_INET : AF_INET6, e.ip.data(), buffer, sizeof buffer);
    if (e.family == 4) {
        e.text = std::string(buffer) + ":" + std::to_string(e.port);
    } else {
        e.text = "[" + std::string(buffer) + (e.scope ? "%" + std::to_string(e.scope) : "") + "]:" + std::to_string(e.port);
    }
    return e;
}

std::optional<AddressEntry> relay_entry(std::string_view text) {
    std::optional<http::Url> url = http::parse_http_url(text);
    if (!url) return std::nullopt;
    AddressEntry e;
    e.kind = EntryKind::relay;
    // Keeping the serialised URL rather than the given text lets spellings that serialise alike
    // collapse in normalise().
    e.text = url->href();
    return e;
}

// A text shorter than the prefix yields a shorter piece and compares unequal, without an
// exception.
bool is_route_address(std::string_view text) { return text.substr(0, kRoutePrefix.size()) == kRoutePrefix; }

EndpointAddress parse_route_address(std::string_view text) {
    if (!is_route_address(text)) throw Error("not a route address");
    std::vector<uint8_t> body;
    // Decoding and reading have separate handlers so that each failure names its own stage.
    try {
        body = decode_base64url(text.substr(kRoutePrefix.size()));
    } catch (const Error& e) {
        throw Error("route address is not valid base64url", e);
    }
    try {
        const std::string json_text(body.begin(), body.end());
        return json::parse_record_text(json_text, read_endpoint);
    } catch (const Error& e) {
        throw Error("route address is not a valid endpoint address", e);
    }
}

std::string format_route_address(const EndpointAddress& address) {
    // Sorting a copy makes the text independent of the order and repetitions in the caller's
    // value, even one built without normalise().
    EndpointAddress sorted = address;
    sorted.normalise();
    json::Value addrs = json::Value::array();
    for (const AddressEntry& e : sorted.entries) {
        json::Value entry = json::Value::object();
        if (e.kind == EntryKind::relay) {
            entry.add("Relay", json::Value::string(e.text));
        } else if (e.kind == EntryKind::ip) {
            // Only the text of a socket entry is written; its numeric fields serve the order, so
            // the two must agree.
            entry.add("Ip", json::Value::string(e.text));
        } else {
            json::Value custom = json::Value::object();
            custom.add("id", json::Value::from_u64(e.custom_id));
            json::Value data = json::Value::array();
            for (uint8_t b : e.custom_data) data.push(json::Value::from_u64(b));
            custom.add("data", std::move(data));
            entry.add("Custom", std::move(custom));
        }
        addrs.push(std::move(entry));
    }
    json::Value v = json::Value::object();
    v.add("id", json::Value::string(crypto::to_hex(sorted.id.data(), sorted.id.size())));
    v.add("addrs", std::move(addrs));
    return std::string(kRoutePrefix) + encode_base64url(json::compact(v));
}

std::optional<std::string> relay_only_route_address(std::string_view text) {
    EndpointAddress parsed = parse_route_address(text);
    std::erase_if(parsed.entries, [](const AddressEntry& e) { return e.kind != EntryKind::relay; });
    if (parsed.entries.empty()) return std::nullopt;
    // The address is written anew even when nothing was removed, so the result can differ from the
    // input: an id given in base32 comes back as hex.
    return format_route_address(parsed);
}

void check_route_record_address(std::string_view address) {
    // Tested first, so an oversized text is never decoded.
    if (address.size() > kMaxRouteAddressBytes) throw Error("route address too long");
    const EndpointAddress parsed = parse_route_address(address);
    // This test comes before the one for other kinds: an address with only a socket entry "names
    // no relay", while one with a relay and a socket entry "may name relays only".
    bool relay = std::any_of(parsed.entries.begin(), parsed.entries.end(),
                             [](const AddressEntry& e) { return e.kind == EntryKind::relay; });
    if (!relay) throw Error("route address names no relay");
    for (const AddressEntry& e : parsed.entries) {
        if (e.kind != EntryKind::relay) throw Error("route address may name relays only");
    }
}

std::string check_relay_address(std::string_view text) {
    // Surrounding whitespace does not count towards the limit, and the tests below see only the
    // trimmed part.
    std::string_view trimmed = model::trim_unicode_whitespace(text);
    if (trimmed.size() > kMaxRelayAddressBytes) {
        throw Error(
            bilingual("adres przekaźnika może mieć najwyżej 512 znaków", "a relay address may have at most 512 characters"));
    }
    // Runs before the parser so that a bare host name gets the message about the scheme, not the
    // general one.
    if (trimmed.substr(0, 8) != "https://" && trimmed.substr(0, 7) != "http://") {
        throw Error(bilingual("adres przekaźnika musi zaczynać się od https:// lub http://",
                              "a relay address must start with https:// or http://"));
    }
    std::optional<http::Url> url = http::parse_http_url(trimmed);
    // Both schemes always need a host, so a URL without one does not parse.
    if (!url) throw Error(bilingual("nieprawidłowy adres przekaźnika", "invalid relay address"));
    if (url->host.empty()) throw Error(bilingual("adres przekaźnika nie ma hosta", "the relay address has no host"));
    return url->href();
}

}  // namespace vantrel::store
