/*
 * Decides whether a signed record may be accepted, and gives writers what they need to add a
 * version of their own. The preset, setting and route checks run alike: the body's form, its
 * collection, the writer's stored grant, and last the signature under the key from that grant.
 * Revocations are held against the collection's authority instead, and peer links against the
 * signer they name once a grant is found to hold that key. A failed test throws.
 */
#include "store/record_checks.h"

#include <algorithm>
#include <utility>

#include "crypto/base64.h"
#include "crypto/hex.h"
#include "crypto/keys.h"
#include "crypto/sign.h"
#include "json/decode.h"
#include "base/error.h"
#include "base/time.h"
#include "json/writer.h"
#include "store/device_keys.h"
#include "store/meta.h"
#include "store/route_address.h"
#include "store/tables.h"

namespace vantrel::store {

// ---- Received records ----------------------------------------------------------------------

void check_revocation_record(const SignedRevocation& revocation, const Context& context) {
    // The key comes from the caller's context and not from the record, so a revocation cannot
    // choose the key it is checked with.
    crypto::verify_record(revocation, context.authority, crypto::tag::kRevocation);
    if (revocation.body.collection != context.collection) throw Error("wrong revocation collection");
}

// Looks at the body alone: neither the signature nor the collection is tested here, which
// `verify_link_record` adds.
void check_peer_link_record(const SignedPeerLink& link) {
    const PeerLinkRecord& r = link.body;
    if (r.format != kPeerLinkFormat) throw Error("unsupported link format");
    try {
        // Parsed only for the exception a malformed key raises; the result is dropped.
        crypto::parse_public_key(r.identity);
    } catch (const Error& e) {
        throw Error("invalid peer identity key", e);
    }
    // Counts bytes, not characters, so a label outside ASCII reaches the limit with fewer than 64
    // letters.
    if (r.label.size() > 64) throw Error("label too long");
    const Timestamp linked = parse_rfc3339(r.linked_at);
    // A zero offset alone is not enough: the time must also be written with the capital Z.
    if (linked.offset_minutes != 0 || !linked.upper_z) throw Error("timestamps must end in Z");
}

// A key held by any one of the stored grants passes, whichever device it belongs to. With no
// grants stored, every signer is refused.
void check_granted_signer(Connection& connection, std::string_view signer) {
    for (const SignedGrant& grant : load_grants(connection))
        if (grant.body.device.signing_key == signer) return;
    throw Error(std::string(kUnexpectedSignerMessage));
}

// The signature is checked with the key the link itself names, which proves nothing until that key
// is known to be a granted one. The grant test therefore has to stay in front of it.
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
    // The grant is looked up by the device the body claims, so a granted device cannot sign a
    // record in another one's name.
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
    const std::string key =
        writer_key(connection, preset.body.device, preset.signer, "preset from a device this collection does not know",
                   "preset not signed by the device that claims to have written it");
    // Uses the key returned from the grant, which the line above has found equal to the signer
    // named in the envelope.
    verify_preset_signature(preset, key);
}

void verify_setting_record(Connection& connection, const SignedSetting& setting, const Uuid& collection) {
    validate_setting_record(setting.body);
    if (setting.body.collection != collection) throw Error("setting belongs to another collection");
    const std::string key =
        writer_key(connection, setting.body.device, setting.signer, "setting from a device this collection does not know",
                   "setting not signed by the device that claims to have written it");
    verify_setting_signature(setting, key);
}

void verify_route_record(Connection& connection, const SignedRoute& route, const Uuid& collection) {
    check_relay_route_address(route.body.address);
    if (!is_rfc3339(route.body.updated_at)) throw Error("invalid route timestamp");
    if (route.body.collection != collection) throw Error("route belongs to another collection");
    const std::string key =
        writer_key(connection, route.body.device, route.signer, "route from a device this collection does not know",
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
    // Gives one version for each record in the order loaded; nothing is merged or filtered, and no
    // grant or revocation is consulted.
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

// Gives a time no earlier than now and strictly later than each readable earlier one, even when
// this device's clock runs behind. With now at 5000 ms and earlier versions at 4200 and 7000.4 ms,
// the second is cut to 7000 and the result is 7001. The order of the list does not matter.
std::string next_version_time(int64_t now_millis, const std::vector<std::string_view>& earlier) {
    int64_t t = now_millis;
    for (std::string_view text : earlier) {
        // An unreadable timestamp is passed over, so it cannot keep a new version from being
        // written.
        if (!is_rfc3339(text)) continue;
        // The instant cut to whole milliseconds, plus one, is strictly later than the instant.
        const int64_t at = parse_rfc3339(text).millis();
        // Equality counts as too late as well: an earlier version in the same millisecond would
        // otherwise tie with the new one or, by its cut fraction, still be ahead of it.
        if (at >= t) t = at + 1;
    }
    return format_utc_millis(t);
}

// ---- Route addresses -----------------------------------------------------------------------

void check_relay_route_address(std::string_view address) { check_route_record_address(address); }

}  // namespace vantrel::store
