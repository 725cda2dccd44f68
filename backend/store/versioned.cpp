/*
 * Turns versioned records into text and back, signs and verifies them, picks the current version
 * out of many, and checks record contents. Each record kind has one field table, built on first
 * use, that its writer and its readers share, so a member changes in both directions at once.
 * Selection groups versions by preset id, setting key or device and keeps the greatest under the
 * same comparison that compare_versions uses, so input order matters only between versions that
 * compare equal. The signers and readers here do not call the check functions; a caller runs those
 * itself.
 */
#include "store/versioned.h"

#include <algorithm>

#include "base/error.h"
#include "base/time.h"
#include "json/writer.h"
#include "model/text.h"
#include "store/operating.h"
#include "store/route_address.h"

namespace vantrel::store {
namespace {

using json::Value;

// Text that fails the format check never reaches the parser. The empty result is a rank of its
// own, which compare_ranked places below every real instant.
std::optional<Timestamp> instant_of(std::string_view text) {
    if (!is_rfc3339(text)) return std::nullopt;
    return parse_rfc3339(text);
}

// A version with its instant read once, for choosing among many.
struct Ranked {
    // The key holds views into the StoredVersion it came from, so a Ranked must not outlive that
    // version or see its strings change.
    VersionKey key;
    std::optional<Timestamp> instant;
};

std::strong_ordering compare_ranked(const Ranked& a, const Ranked& b) {
    // Mixed pairs are settled before any text is compared, or the order could run in a circle.
    // Take A "2024-01-01T12:00:00+02:00" (10:00 UTC), B "2024-01-01T11:00:00Z" and C
    // "2024-01-01T11:30", which does not parse. A is before B by instant, but by text B is before
    // C and C before A.
    if (a.instant.has_value() != b.instant.has_value())
        return a.instant.has_value() ? std::strong_ordering::greater : std::strong_ordering::less;
    if (a.instant) {
        // Equal instants fall through to the device even when their texts differ, as with
        // "10:00:00Z" and "12:00:00+02:00" on the same day.
        if (auto c = *a.instant <=> *b.instant; c != 0) return c;
    } else if (auto c = a.key.updated_at.compare(b.key.updated_at); c != 0) {
        return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    if (auto c = a.key.device <=> b.key.device; c != 0) return c;
    // The last tie-break. Two versions come out equal only when time, device and record id all
    // agree, so distinct ids always have a definite winner. compare promises only the sign of its
    // result, hence the mapping.
    const int c = a.key.record_id.compare(b.key.record_id);
    return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

template <class Body>
Ranked ranked(const StoredVersion<Body>& v) {
    // The key views the strings of `v`, not of a copy, so `v` has to be an object that outlives
    // the result.
    VersionKey key = version_key(v);
    return Ranked{key, instant_of(key.updated_at)};
}

// The greatest version of each group, by the group key that `group_of` gives.
template <class Body, class GroupOf>
auto current_by(const std::vector<StoredVersion<Body>>& versions, GroupOf group_of) {
    using Group = std::decay_t<decltype(group_of(versions.front().record.body))>;
    // Holds pointers into `versions`, so losing versions are never copied. The vector must not
    // change while this map is in use.
    std::map<Group, std::pair<const StoredVersion<Body>*, Ranked>> best;
    for (const StoredVersion<Body>& v : versions) {
        // Each timestamp is parsed here once; the best entry so far keeps its parsed instant for
        // later comparisons.
        Ranked r = ranked(v);
        auto [it, inserted] = best.try_emplace(group_of(v.record.body), &v, r);
        // Only a strictly greater version replaces the held one, so of two that compare equal the
        // earlier in the vector stays.
        if (!inserted && compare_ranked(r, it->second.second) > 0) it->second = {&v, r};
    }
    // The result owns copies and does not depend on the input afterwards. Being a std::map, it
    // also gives callers ascending group order.
    std::map<Group, StoredVersion<Body>> out;
    for (auto& [group, entry] : best) out.emplace(group, *entry.first);
    return out;
}

// Counts Unicode scalar values of well-formed UTF-8 (every byte that is not a continuation).
size_t scalar_count(std::string_view s) {
    size_t n = 0;
    // Continuation bytes have the form 10xxxxxx. For "é" (C3 A9), C3 & C0 is C0 and counts, A9 &
    // C0 is 80 and does not, giving 1.
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

// U+0000..U+001F and U+007F..U+009F; the latter C1 range is C2 80..C2 9F in UTF-8.
bool has_control_character(std::string_view s) {
    for (size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c == 0x7F) return true;
        // A byte in 80..9F counts only after C2, since it also ends ordinary characters: C2 85 is
        // U+0085 and is found, while C4 80 is the letter "Ā" and passes. The bound keeps a C2 at
        // the very end from reading past the text.
        if (c == 0xC2 && i + 1 < s.size()) {
            const auto d = static_cast<unsigned char>(s[i + 1]);
            if (d >= 0x80 && d <= 0x9F) return true;
        }
    }
    return false;
}

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

bool blank(std::string_view s) { return model::trim_unicode_whitespace(s).empty(); }

}  // namespace

// ---- Written forms -------------------------------------------------------------------------

Value to_value(const PresetRecord& r) { return json::write_record(preset_record(), r); }
Value to_value(const SettingRecord& r) { return json::write_record(setting_record(), r); }
Value to_value(const RouteRecord& r) { return json::write_record(route_record(), r); }
Value to_value(const PeerLinkRecord& r) { return json::write_record(peer_link_record(), r); }
Value to_value(const PeerLink& r) { return json::write_record(peer_link_row_record(), r); }
Value to_value(const Activity& a) { return json::write_record(activity_record(), a); }

std::string compact_text(const PresetRecord& r) { return json::compact(to_value(r)); }
std::string compact_text(const SettingRecord& r) { return json::compact(to_value(r)); }
std::string compact_text(const RouteRecord& r) { return json::compact(to_value(r)); }
std::string compact_text(const PeerLinkRecord& r) { return json::compact(to_value(r)); }
std::string compact_text(const PeerLink& r) { return json::compact(to_value(r)); }
std::string compact_text(const Activity& a) { return json::compact(to_value(a)); }
// Canonical text sorts the keys, so unlike compact text it does not depend on the order of the
// field table.
std::string canonical_text(const PresetRecord& r) { return json::canonical(to_value(r)); }
std::string canonical_text(const SettingRecord& r) { return json::canonical(to_value(r)); }
std::string canonical_text(const RouteRecord& r) { return json::canonical(to_value(r)); }
std::string canonical_text(const PeerLinkRecord& r) { return json::canonical(to_value(r)); }

// "id" < "name": the declared order is already the reply order.
Value reply_value(const Activity& a) { return to_value(a); }

// ---- Readers -------------------------------------------------------------------------------

const json::Record<PresetRecord>& preset_record() {
    // The order of these fields is the order of the written members and the positions of the array
    // form, so moving one changes both. `operating` has no plain rule and brings its own reader
    // and writer, which must stay a matching pair.
    static const json::Record<PresetRecord> rec{
        "PresetRecord",
        {
            json::field("collection", &PresetRecord::collection, json::rule::uuid()),
            json::field("id", &PresetRecord::id, json::rule::uuid()),
            json::field("device", &PresetRecord::device, json::rule::uuid()),
            json::field("updated_at", &PresetRecord::updated_at, json::rule::text()),
            json::field("deleted", &PresetRecord::deleted, json::rule::boolean()),
            json::field("name", &PresetRecord::name, json::rule::text()),
            json::field("operating", &PresetRecord::operating, read_operating_json,
                        [](const model::Operating& o) { return to_value(o); }),
        },
    };
    return rec;
}

const json::Record<SettingRecord>& setting_record() {
    static const json::Record<SettingRecord> rec{
        "SettingRecord",
        {
            json::field("collection", &SettingRecord::collection, json::rule::uuid()),
            json::field("key", &SettingRecord::key, json::rule::text()),
            json::field("device", &SettingRecord::device, json::rule::uuid()),
            json::field("updated_at", &SettingRecord::updated_at, json::rule::text()),
            json::field("value", &SettingRecord::value, json::rule::text()),
        },
    };
    return rec;
}

const json::Record<RouteRecord>& route_record() {
    // There is no separate id: `device` is both the writer and the group that current_routes
    // selects by.
    static const json::Record<RouteRecord> rec{
        "RouteRecord",
        {
            json::field("collection", &RouteRecord::collection, json::rule::uuid()),
            json::field("device", &RouteRecord::device, json::rule::uuid()),
            json::field("updated_at", &RouteRecord::updated_at, json::rule::text()),
            json::field("address", &RouteRecord::address, json::rule::text()),
        },
    };
    return rec;
}

const json::Record<PeerLinkRecord>& peer_link_record() {
    static const json::Record<PeerLinkRecord> rec{
        "PeerLinkRecord",
        {
            json::field("format", &PeerLinkRecord::format, json::rule::text()),
            json::field("collection", &PeerLinkRecord::collection, json::rule::uuid()),
            json::field("identity", &PeerLinkRecord::identity, json::rule::text()),
            json::field("label", &PeerLinkRecord::label, json::rule::text()),
            json::field("linked_at", &PeerLinkRecord::linked_at, json::rule::text()),
        },
    };
    return rec;
}

const json::Record<PeerLink>& peer_link_row_record() {
    static const json::Record<PeerLink> rec{
        "PeerLink",
        {
            json::field("identity", &PeerLink::identity, json::rule::text()),
            json::field("label", &PeerLink::label, json::rule::text()),
            json::field("linked_at", &PeerLink::linked_at, json::rule::text()),
        },
    };
    return rec;
}

const json::Record<Activity>& activity_record() {
    // The final `true` is what sets this table apart from the others here, which refuse unknown
    // keys.
    static const json::Record<Activity> rec{
        "Activity",
        {
            json::field("id", &Activity::id, json::rule::uuid()),
            json::field("name", &Activity::name, json::rule::text()),
        },
        true,  // keys it does not know are skipped
    };
    return rec;
}

// The parsers apply only the field rules. `updated_at` is plain text to them, so a malformed
// timestamp is read here and refused by check_preset_record.
PresetRecord parse_preset_record(std::string_view t) { return json::parse_record_text(t, preset_record()); }
SettingRecord parse_setting_record(std::string_view t) { return json::parse_record_text(t, setting_record()); }
RouteRecord parse_route_record(std::string_view t) { return json::parse_record_text(t, route_record()); }
PeerLinkRecord parse_peer_link_record(std::string_view t) { return json::parse_record_text(t, peer_link_record()); }
PeerLink parse_peer_link(std::string_view t) { return json::parse_record_text(t, peer_link_row_record()); }
Activity parse_activity(std::string_view t) { return json::parse_record_text(t, activity_record()); }

PresetRecord read_preset_record_content(const Value& v) {
    return json::read_record(json::Decoder::buffered(), v, preset_record());
}
SettingRecord read_setting_record_content(const Value& v) {
    return json::read_record(json::Decoder::buffered(), v, setting_record());
}
RouteRecord read_route_record_content(const Value& v) { return json::read_record(json::Decoder::buffered(), v, route_record()); }

// ---- Signed versions -----------------------------------------------------------------------

SignedPreset read_signed_preset_json(std::string_view t) { return crypto::read_signed_json(t, preset_record()); }
SignedSetting read_signed_setting_json(std::string_view t) { return crypto::read_signed_json(t, setting_record()); }
SignedRoute read_signed_route_json(std::string_view t) { return crypto::read_signed_json(t, route_record()); }
SignedPeerLink read_signed_peer_link_json(std::string_view t) { return crypto::read_signed_json(t, peer_link_record()); }

// The tag binds the signature to the record kind. verify_preset_signature passes the same one, and
// the two must change together, or presets signed here would no longer verify.
SignedPreset sign_preset(PresetRecord record, std::string_view secret) {
    return crypto::sign_record(std::move(record), secret, crypto::tag::kPreset);
}
SignedSetting sign_setting(SettingRecord record, std::string_view secret) {
    return crypto::sign_record(std::move(record), secret, crypto::tag::kSetting);
}
SignedRoute sign_route(RouteRecord record, std::string_view secret) {
    return crypto::sign_record(std::move(record), secret, crypto::tag::kRoute);
}

void verify_preset_signature(const SignedPreset& e, std::string_view expected) {
    crypto::verify_record(e, expected, crypto::tag::kPreset);
}
void verify_setting_signature(const SignedSetting& e, std::string_view expected) {
    crypto::verify_record(e, expected, crypto::tag::kSetting);
}
void verify_route_signature(const SignedRoute& e, std::string_view expected) {
    crypto::verify_record(e, expected, crypto::tag::kRoute);
}
void verify_peer_link_signature(const SignedPeerLink& e, std::string_view expected) {
    crypto::verify_record(e, expected, crypto::tag::kPeerLink);
}

// ---- Version order -------------------------------------------------------------------------

std::strong_ordering compare_versions(const VersionKey& a, const VersionKey& b) {
    // Parses both timestamps on every call. current_by avoids that cost by ranking each version
    // once.
    return compare_ranked(Ranked{a, instant_of(a.updated_at)}, Ranked{b, instant_of(b.updated_at)});
}

std::vector<StoredVersion<PresetRecord>> current_presets(const std::vector<StoredVersion<PresetRecord>>& versions) {
    std::vector<StoredVersion<PresetRecord>> out;
    // Deletion is tested after the choice, not before. With a live version at 10:00 and a deleting
    // one at 11:00, the deleting one wins and the preset is left out; filtering first would bring
    // the 10:00 version back. The temporary map lives until the loop ends, so its versions can be
    // moved out.
    for (auto& [id, version] : current_by(versions, [](const PresetRecord& r) { return r.id; }))
        if (!version.record.body.deleted) out.push_back(std::move(version));
    return out;
}

std::optional<StoredVersion<SettingRecord>> current_setting(const std::vector<StoredVersion<SettingRecord>>& versions,
                                                            std::string_view key) {
    // Filtering by key first leaves at most one group, so begin() below is the only entry.
    std::vector<StoredVersion<SettingRecord>> of_key;
    for (const auto& v : versions)
        if (v.record.body.key == key) of_key.push_back(v);
    auto current = current_by(of_key, [](const SettingRecord& r) { return r.key; });
    if (current.empty()) return std::nullopt;
    return std::move(current.begin()->second);
}

std::map<std::string, StoredVersion<SettingRecord>> current_settings(const std::vector<StoredVersion<SettingRecord>>& versions,
                                                                     std::string_view prefix) {
    // A key shorter than the prefix compares unequal and is left out; an empty prefix takes every
    // key. "program:" takes "program:ab" but neither "prog" nor "listener".
    std::vector<StoredVersion<SettingRecord>> matching;
    for (const auto& v : versions)
        if (v.record.body.key.compare(0, prefix.size(), prefix) == 0) matching.push_back(v);
    return current_by(matching, [](const SettingRecord& r) { return r.key; });
}

std::map<Uuid, StoredVersion<RouteRecord>> current_routes(const std::vector<StoredVersion<RouteRecord>>& versions) {
    // Within a group all devices are the same, so after the instant the record id decides.
    return current_by(versions, [](const RouteRecord& r) { return r.device; });
}

// ---- Checks --------------------------------------------------------------------------------

bool is_program_setting_key(std::string_view key) {
    constexpr std::string_view kPrefix = "program:";
    constexpr size_t kDigest = 64;
    constexpr size_t kMaxCode = 32;
    if (key.substr(0, kPrefix.size()) != kPrefix) return false;
    key.remove_prefix(kPrefix.size());
    // Must come before the loop and the separator test, which read indexes 0 to 64. An accepted
    // key is 73 to 105 bytes long: 8 + 64 + 1, plus a code of 0 to 32.
    if (key.size() < kDigest + 1) return false;
    for (size_t i = 0; i < kDigest; ++i)
        if (!is_lower_hex(key[i])) return false;
    if (key[kDigest] != ':') return false;
    const std::string_view code = key.substr(kDigest + 1);
    if (code.size() > kMaxCode) return false;
    // True for an empty code, so a key may end at its second colon.
    return std::all_of(code.begin(), code.end(),
                       [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/'; });
}

void check_preset_record(const PresetRecord& r) {
    // The limit is in bytes, unlike the setting value's: 32 two-byte letters fill it.
    if (blank(r.name) || r.name.size() > 64 || has_control_character(r.name)) throw Error("invalid preset name");
    if (r.updated_at.size() > 32 || !is_rfc3339(r.updated_at)) throw Error("invalid preset timestamp");
    model::validate_operating(r.operating);
}

void check_setting_record(const SettingRecord& r) {
    const bool program = is_program_setting_key(r.key);
    // Unknown keys are refused before their value is looked at, so a new setting has to be added
    // here first.
    if (!program && r.key != "listener" && r.key != "logbook_name") throw Error("unknown logbook setting");
    // Counts characters, not bytes: 64 times "é" is 128 bytes and still passes. For "logbook_name"
    // this is the whole value rule.
    bool valid = !blank(r.value) && scalar_count(r.value) <= 64;
    // Setting records have no deleted flag. "removed" is an ordinary value, and current_setting
    // returns such a version like any other.
    if (program) valid = valid && (r.value == "on" || r.value == "off" || r.value == "removed");
    if (r.key == "listener") valid = valid && r.value == "yes";
    if (!valid) throw Error("invalid logbook setting value");
    if (!is_rfc3339(r.updated_at)) throw Error("invalid setting timestamp");
}

void check_route_record(const RouteRecord& r) {
    // Runs first, so a record with both a bad address and a bad timestamp reports the address.
    check_route_record_address(r.address);
    if (!is_rfc3339(r.updated_at)) throw Error("invalid route timestamp");
}

}  // namespace vantrel::store
