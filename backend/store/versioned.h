#pragma once
// The versioned collection records (presets, settings, routes), peer links, the active
// activity, the order that picks the current version, and the checks a version passes before it
// is signed or taken from a peer.
//
// Every version is kept as its signed envelope; the stored text is the envelope's canonical
// text and the version's record id is the SHA-256 of that text.
#include <compare>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/sign.h"
#include "crypto/signed.h"
#include "json/decode.h"
#include "base/uuid.h"
#include "json/value.h"
#include "model/operating_rules.h"

namespace vantrel::store {

struct PresetRecord {
    Uuid collection;
    Uuid id;      // the same in every version of one preset
    Uuid device;  // the writer of this version, whose signing key signs it
    std::string updated_at;
    bool deleted = false;  // a deleting version repeats the name and context it follows
    std::string name;
    model::Operating operating;
    bool operator==(const PresetRecord&) const = default;
};

struct SettingRecord {
    Uuid collection;
    std::string key;
    Uuid device;
    std::string updated_at;
    std::string value;
    bool operator==(const SettingRecord&) const = default;
};

struct RouteRecord {
    Uuid collection;
    Uuid device;  // the device whose route this is, and its writer
    std::string updated_at;
    std::string address;  // relay entries only
    bool operator==(const RouteRecord&) const = default;
};

// The signed link of another station's identity into the collection (table `links`).
struct PeerLinkRecord {
    std::string format;
    Uuid collection;
    std::string identity;
    std::string label;
    std::string linked_at;
    bool operator==(const PeerLinkRecord&) const = default;
};

// A row of `peer_links` (not signed).
struct PeerLink {
    std::string identity;
    std::string label;
    std::string linked_at;
    bool operator==(const PeerLink&) const = default;
};

// The preset last activated (meta entry `active_activity`).
struct Activity {
    Uuid id;
    std::string name;
    bool operator==(const Activity&) const = default;
};

// ---- Written forms -------------------------------------------------------------------------

// Members in declared order; `json::compact` of it is the compact text, `json::canonical` the
// canonical text. These are also what the signed envelopes write as their bodies.
json::Value to_value(const PresetRecord& r);
json::Value to_value(const SettingRecord& r);
json::Value to_value(const RouteRecord& r);
json::Value to_value(const PeerLinkRecord& r);
json::Value to_value(const PeerLink& r);
json::Value to_value(const Activity& a);

std::string compact_text(const PresetRecord& r);
std::string compact_text(const SettingRecord& r);
std::string compact_text(const RouteRecord& r);
std::string compact_text(const PeerLinkRecord& r);
std::string compact_text(const PeerLink& r);
std::string compact_text(const Activity& a);
std::string canonical_text(const PresetRecord& r);
std::string canonical_text(const SettingRecord& r);
std::string canonical_text(const RouteRecord& r);
std::string canonical_text(const PeerLinkRecord& r);

// The reply form of the activity: members in ascending key order.
json::Value reply_value(const Activity& a);

// ---- Readers -------------------------------------------------------------------------------
// Object or array form; every member required; undeclared keys refused except in `Activity`,
// which skips them. `parse_*` read a whole text, `read_*_content` a value buffered from a larger
// message (messages without positions).

const json::Record<PresetRecord>& preset_record();
const json::Record<SettingRecord>& setting_record();
const json::Record<RouteRecord>& route_record();
const json::Record<PeerLinkRecord>& peer_link_record();
const json::Record<PeerLink>& peer_link_row_record();
const json::Record<Activity>& activity_record();

PresetRecord parse_preset_record(std::string_view text);
SettingRecord parse_setting_record(std::string_view text);
RouteRecord parse_route_record(std::string_view text);
PeerLinkRecord parse_peer_link_record(std::string_view text);
PeerLink parse_peer_link(std::string_view text);
Activity parse_activity(std::string_view text);

PresetRecord read_preset_record_content(const json::Value& v);
SettingRecord read_setting_record_content(const json::Value& v);
RouteRecord read_route_record_content(const json::Value& v);

// ---- Signed versions -----------------------------------------------------------------------

using SignedPreset = crypto::Signed<PresetRecord>;
using SignedSetting = crypto::Signed<SettingRecord>;
using SignedRoute = crypto::Signed<RouteRecord>;
using SignedPeerLink = crypto::Signed<PeerLinkRecord>;

// Whole stored texts (a row's `json`).
SignedPreset read_signed_preset_json(std::string_view text);
SignedSetting read_signed_setting_json(std::string_view text);
SignedRoute read_signed_route_json(std::string_view text);
SignedPeerLink read_signed_peer_link_json(std::string_view text);

// The stored text of a version: the canonical text of its envelope.
template <class Body>
std::string stored_text(const crypto::Signed<Body>& envelope) {
    return crypto::write_signed_canonical(envelope);
}
// The record id: SHA-256 of the stored text, 64 lower-case hex characters.
template <class Body>
std::string record_id(const crypto::Signed<Body>& envelope) {
    return crypto::signed_digest(envelope);
}

// Signing with the device's signing secret (64 hex characters), each under its kind's tag.
SignedPreset sign_preset(PresetRecord record, std::string_view signing_secret_hex);
SignedSetting sign_setting(SettingRecord record, std::string_view signing_secret_hex);
SignedRoute sign_route(RouteRecord record, std::string_view signing_secret_hex);
// Verification against the key the caller expects (the writer's grant); throws the signature error.
void verify_preset_signature(const SignedPreset& envelope, std::string_view expected_signer);
void verify_setting_signature(const SignedSetting& envelope, std::string_view expected_signer);
void verify_route_signature(const SignedRoute& envelope, std::string_view expected_signer);
void verify_peer_link_signature(const SignedPeerLink& envelope, std::string_view expected_signer);

// ---- Version order -------------------------------------------------------------------------

// What decides between two versions of one preset, setting key or device route.
struct VersionKey {
    std::string_view updated_at;
    Uuid device;
    std::string_view record_id;
};

// `updated_at` by the instant it names (so a text without a fraction or with another offset
// takes its true place); a text that does not parse comes before every one that does, and such
// texts order among themselves byte by byte. Then the device's 16 bytes, then the record id text.
std::strong_ordering compare_versions(const VersionKey& a, const VersionKey& b);

// One version as the store holds it.
template <class Body>
struct StoredVersion {
    std::string id;  // record_id(record)
    crypto::Signed<Body> record;
    bool operator==(const StoredVersion&) const = default;
};

template <class Body>
StoredVersion<Body> stored_version(crypto::Signed<Body> record) {
    std::string id = record_id(record);
    return StoredVersion<Body>{std::move(id), std::move(record)};
}

template <class Body>
VersionKey version_key(const StoredVersion<Body>& v) {
    return VersionKey{v.record.body.updated_at, v.record.body.device, v.id};
}

// The current version of every preset that exists (its current version not deleted), in
// ascending preset id order.
std::vector<StoredVersion<PresetRecord>> current_presets(const std::vector<StoredVersion<PresetRecord>>& versions);
// The current version of one setting key, or none when the key has no version.
std::optional<StoredVersion<SettingRecord>> current_setting(const std::vector<StoredVersion<SettingRecord>>& versions,
                                                            std::string_view key);
// The current version of every key that begins with `prefix`, by key.
std::map<std::string, StoredVersion<SettingRecord>> current_settings(const std::vector<StoredVersion<SettingRecord>>& versions,
                                                                     std::string_view prefix);
// The current route version of every device, by device.
std::map<Uuid, StoredVersion<RouteRecord>> current_routes(const std::vector<StoredVersion<RouteRecord>>& versions);

// ---- Checks --------------------------------------------------------------------------------
// Each throws vantrel::Error with the message of the first rule broken.

// Name non-blank after trimming, at most 64 bytes, no U+0000..U+001F or U+007F..U+009F
// ("invalid preset name"); `updated_at` at most 32 bytes and RFC 3339 ("invalid preset
// timestamp"); then the operating context's rules, whose message passes unchanged.
void check_preset_record(const PresetRecord& record);
// Key ("unknown logbook setting"), value ("invalid logbook setting value"), then `updated_at`
// ("invalid setting timestamp").
void check_setting_record(const SettingRecord& record);
// The address (route_address.h), then `updated_at` ("invalid route timestamp").
void check_route_record(const RouteRecord& record);

// The names the store's own code uses for the same checks.
inline void validate_preset_record(const PresetRecord& record) { check_preset_record(record); }
inline void validate_setting_record(const SettingRecord& record) { check_setting_record(record); }
inline void validate_route_record(const RouteRecord& record) { check_route_record(record); }

// "program:", 64 lower-case hex digits, ":" and 0..32 characters of A-Z, 0-9 and "/".
bool is_program_setting_key(std::string_view key);

}  // namespace vantrel::store
