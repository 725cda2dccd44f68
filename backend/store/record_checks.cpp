#include "store/record_checks.h"

#include <algorithm>
#include <utility>

#include "crypto/base64.h"
#include "crypto/hex.h"
#include "crypto/keys.h"
#include "crypto/sign.h"
#include "json/decode.h"
#include "json/error.h"
#include "json/time.h"
#include "json/writer.h"
#include "store/device_keys.h"
#include "store/meta.h"
#include "store/route_address.h"
#include "store/tables.h"

namespace vantrel::store {

// ---- Received records ----------------------------------------------------------------------

void check_revocation_record(const SignedRevocation& revocation, const Context& context) {
    crypto::verify_record(revocation, context.authority, crypto::tag::kRevocation);
    if (revocation.body.collection != context.collection) throw Error("wrong revocation collection");
}

void check_peer_link_record(const SignedPeerLink& link) {
    const PeerLinkRecord& r = link.body;
    if (r.format != kPeerLinkFormat) throw Error("unsupported link format");
    try {
        crypto::parse_public_key(r.identity);
    } catch (const Error& e) {
        throw Error("invalid peer identity key", e);
    }
    if (r.label.size() > 64) throw Error("label too long");
    const Timestamp linked = parse_rfc3339(r.linked_at);
    if (linked.offset_minutes != 0 || !linked.upper_z) throw Error("timestamps must end in Z");
}

void check_granted_signer(Connection& connection, std::string_view signer) {
    for (const SignedGrant& grant : load_grants(connection))
        if (grant.body.device.signing_key == signer) return;
    throw Error(std::string(kUnexpectedSignerMessage));
}

void verify_link_record(Connection& connection, const SignedPeerLink& link, const Context& context) {
    check_peer_link_record(link);
    if (link.body.collection != context.collection) throw Error("link belongs to another collection");
    check_granted_signer(connection, link.signer);
    verify_peer_link_signature(link, link.signer);
}

namespace {

// The stored grant's signing key of a record's writer: the one key its envelope may name.
// `unknown` and `wrong_signer` are the kind's messages.
std::string writer_key(Connection& connection, const Uuid& device, std::string_view signer, std::string_view unknown,
                       std::string_view wrong_signer) {
    std::optional<SignedGrant> grant = get_grant(connection, device);
    if (!grant) throw Error(std::string(unknown));
    // Byte for byte: a key in capitals names the same point but is not the text the grant holds.
    if (signer != grant->body.device.signing_key) throw Error(std::string(wrong_signer));
    return std::move(grant->body.device.signing_key);
}

}  // namespace

void verify_preset_record(Connection& connection, const SignedPreset& preset, const Context& context) {
    validate_preset_record(preset.body);
    if (preset.body.collection != context.collection) throw Error("preset belongs to another collection");
    const std::string key = writer_key(connection, preset.body.device, preset.signer,
                                       "preset from a device this collection does not know",
                                       "preset not signed by the device that claims to have written it");
    verify_preset_signature(preset, key);
}

void verify_setting_record(Connection& connection, const SignedSetting& setting, const Uuid& collection) {
    validate_setting_record(setting.body);
    if (setting.body.collection != collection) throw Error("setting belongs to another collection");
    const std::string key = writer_key(connection, setting.body.device, setting.signer,
                                       "setting from a device this collection does not know",
                                       "setting not signed by the device that claims to have written it");
    verify_setting_signature(setting, key);
}

void verify_route_record(Connection& connection, const SignedRoute& route, const Uuid& collection) {
    check_relay_route_address(route.body.address);
    if (!is_rfc3339(route.body.updated_at)) throw Error("invalid route timestamp");
    if (route.body.collection != collection) throw Error("route belongs to another collection");
    const std::string key = writer_key(connection, route.body.device, route.signer,
                                       "route from a device this collection does not know",
                                       "route not signed by the device it describes");
    verify_route_signature(route, key);
}

// ---- Shared by the writers -----------------------------------------------------------------

void check_own_standing(Store& store) {
    const SignedGrant grant = load_own_grant(store);
    const PublicIdentity identity = load_identity(store.connection());
    check_device_standing(store, grant, identity.device.transport_key);
}

namespace {

// Versions of every standing count: revoking a device must not undo what it set before.
template <class Body>
std::vector<StoredVersion<Body>> versions_of(std::vector<crypto::Signed<Body>> records) {
    std::vector<StoredVersion<Body>> out;
    out.reserve(records.size());
    for (crypto::Signed<Body>& record : records) out.push_back(stored_version(std::move(record)));
    return out;
}

}  // namespace

std::vector<StoredVersion<PresetRecord>> preset_versions(Connection& connection) {
    return versions_of(load_preset_records(connection));
}
std::vector<StoredVersion<SettingRecord>> setting_versions(Connection& connection) {
    return versions_of(load_setting_records(connection));
}
std::vector<StoredVersion<RouteRecord>> route_versions(Connection& connection) {
    return versions_of(load_route_records(connection));
}

std::string next_version_time(int64_t now_millis, const std::vector<std::string_view>& earlier) {
    int64_t t = now_millis;
    for (std::string_view text : earlier) {
        if (!is_rfc3339(text)) continue;
        // The instant cut to whole milliseconds, plus one, is strictly later than the instant.
        const int64_t at = parse_rfc3339(text).millis();
        if (at >= t) t = at + 1;
    }
    return format_utc_millis(t);
}

// ---- Route addresses -----------------------------------------------------------------------

namespace {

constexpr std::string_view kRoutePrefix = "route:";

enum class EntryKind : uint8_t { relay, ip, custom };

struct AddressEntry {
    EntryKind kind = EntryKind::relay;
    std::string text;  // relay URL or socket address
    uint64_t custom_id = 0;
    std::vector<uint8_t> custom_data;
};

struct EndpointAddress {
    std::string id_hex;  // 64 lower-case hex characters
    std::vector<AddressEntry> entries;
};

std::vector<uint8_t> decode_base64url(std::string_view text) {
    std::string standard;
    standard.reserve(text.size() + 3);
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) standard += c;
        else if (c == '-') standard += '+';
        else if (c == '_') standard += '/';
        else throw Error("Invalid symbol " + std::to_string(static_cast<unsigned char>(c)) + ", offset " +
                         std::to_string(i) + ".");
    }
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
std::optional<std::string> base32_key_hex(std::string_view text) {
    if (text.size() != 52) return std::nullopt;
    std::vector<uint8_t> bytes;
    uint32_t buffer = 0;
    int bits = 0;
    for (char c : text) {
        int v;
        if (c >= 'A' && c <= 'Z') v = c - 'A';
        else if (c >= 'a' && c <= 'z') v = c - 'a';
        else if (c >= '2' && c <= '7') v = c - '2' + 26;
        else return std::nullopt;
        buffer = (buffer << 5) | static_cast<uint32_t>(v);
        bits += 5;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<uint8_t>(buffer >> bits));
            buffer &= (1u << bits) - 1;
        }
    }
    if (buffer != 0) return std::nullopt;  // unused trailing bits must be zero
    return crypto::to_hex(bytes);
}

std::string read_endpoint_id(const json::Decoder& d, const json::Value& v) {
    const std::string text = d.text(v);
    if (text.size() == 64) {
        const bool lower_hex = std::all_of(text.begin(), text.end(), [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        });
        if (lower_hex) return text;
    } else if (std::optional<std::string> hex = base32_key_hex(text)) {
        return *hex;
    }
    d.invalid_value(v, "an endpoint id");
}

AddressEntry read_entry(const json::Decoder& d, const json::Value& v) {
    d.check(v);
    if (!v.is_object() || v.members.size() != 1) d.invalid_type(v, "an address entry");
    const json::Member& m = v.members.front();
    d.check(m.value);
    AddressEntry entry;
    if (m.key == "Relay") {
        entry.kind = EntryKind::relay;
        entry.text = d.text(m.value);
    } else if (m.key == "Ip") {
        entry.kind = EntryKind::ip;
        entry.text = d.text(m.value);
    } else if (m.key == "Custom") {
        entry.kind = EntryKind::custom;
        const json::Value* id = m.value.find("id");
        const json::Value* data = m.value.find("data");
        if (!m.value.is_object() || !id || !data) d.invalid_type(m.value, "a custom address");
        entry.custom_id = d.u64(*id);
        for (const json::Value& b : d.sequence(*data)) entry.custom_data.push_back(d.u8(b));
    } else {
        d.fail_at("unknown variant `" + m.key + "`, expected one of `Relay`, `Ip`, `Custom`", m.key_end);
    }
    return entry;
}

EndpointAddress read_endpoint(const json::Decoder& d, const json::Value& v) {
    d.check(v);
    EndpointAddress out;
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
        if (v.truncated) d.syntax_error();
        if (!id) d.fail_at("missing field `id`", v.end);
        if (!addrs) d.fail_at("missing field `addrs`", v.end);
    } else if (v.is_array()) {
        if (v.items.size() != 2) d.invalid_length(v.items.size(), "struct EndpointAddress with 2 elements", v.end);
        id = &v.items[0];
        addrs = &v.items[1];
    } else {
        d.invalid_type(v, "struct EndpointAddress");
    }
    d.check(*id);
    out.id_hex = read_endpoint_id(d, *id);
    for (const json::Value& item : d.sequence(*addrs)) out.entries.push_back(read_entry(d, item));
    return out;
}

EndpointAddress parse_route_address(std::string_view text) {
    if (text.substr(0, kRoutePrefix.size()) != kRoutePrefix) throw Error("not a route address");
    std::vector<uint8_t> body;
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

// Relays in the set's order (by URL bytes), each once.
std::vector<std::string> relays_of(const EndpointAddress& address) {
    std::vector<std::string> relays;
    for (const AddressEntry& e : address.entries)
        if (e.kind == EntryKind::relay) relays.push_back(e.text);
    std::sort(relays.begin(), relays.end());
    relays.erase(std::unique(relays.begin(), relays.end()), relays.end());
    return relays;
}

std::string format_relay_address(const std::string& id_hex, const std::vector<std::string>& relays) {
    json::Value addrs = json::Value::array();
    for (const std::string& relay : relays) {
        json::Value entry = json::Value::object();
        entry.add("Relay", json::Value::string(relay));
        addrs.push(std::move(entry));
    }
    json::Value v = json::Value::object();
    v.add("id", json::Value::string(id_hex));
    v.add("addrs", std::move(addrs));
    return std::string(kRoutePrefix) + encode_base64url(json::compact(v));
}

}  // namespace

void check_relay_route_address(std::string_view address) {
    check_route_record_address(address);
    const EndpointAddress parsed = parse_route_address(address);
    if (relays_of(parsed).empty()) throw Error("route address names no relay");
    for (const AddressEntry& e : parsed.entries)
        if (e.kind != EntryKind::relay) throw Error("route address may name relays only");
}

std::optional<std::string> relay_only_route_address(std::string_view address) {
    const EndpointAddress parsed = parse_route_address(address);
    const std::vector<std::string> relays = relays_of(parsed);
    if (relays.empty()) return std::nullopt;
    return format_relay_address(parsed.id_hex, relays);
}

}  // namespace vantrel::store
