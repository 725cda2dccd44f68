/*
 * Turns a Profile into JSON and back, fills the gaps of one profile from another, and keeps
 * profiles in the meta table as versioned cache entries. One table of text members, kFillable,
 * drives both the writer and the record reader, so a key cannot be known to one and missing from
 * the other. Merging and caching both work on that JSON form. Reading errors become a plain answer
 * in the merge, the cache and the age check (the first profile, no entry, not fresh), while
 * read_profile lets them through.
 */
#include <chrono>

#include "base/error.h"
#include "json/reader.h"
#include "base/time.h"
#include "json/writer.h"
#include "lookup/lookup.h"
#include "model/text.h"
#include "store/meta.h"

namespace vantrel::lookup {
namespace {

constexpr json::Presence R = json::Presence::Required;
constexpr json::Presence A = json::Presence::Absent;

using TextMember = std::string Profile::*;
// Ties a JSON key to the member it fills, so that one loop over p.*member can serve all these
// strings.
struct TextField {
    std::string_view key;
    TextMember member;
};
// The eleven fields a second service may fill.
constexpr TextField kFillable[] = {
    {"name", &Profile::name},       {"qth", &Profile::qth},           {"gridsquare", &Profile::gridsquare},
    {"country", &Profile::country}, {"dxcc", &Profile::dxcc},         {"email", &Profile::email},
    {"cq_zone", &Profile::cq_zone}, {"itu_zone", &Profile::itu_zone}, {"state", &Profile::state},
    {"county", &Profile::county},   {"iota", &Profile::iota},
};

bool blank(std::string_view text) { return model::trim_unicode_whitespace(text).empty(); }

struct CachedProfile {
    uint32_t version = 0;
    Profile profile;
};

// The version may be absent: it then stays 0, and load_cached_profile turns the entry away like
// one of another version.
const json::Record<CachedProfile>& cached_record() {
    static const json::Record<CachedProfile> rec{
        "CachedProfile",
        {json::field("version", &CachedProfile::version, json::rule::u32(), A, A),
         json::field("profile", &CachedProfile::profile, json::record_rule(profile_record()))},
        true};
    return rec;
}

}  // namespace

json::Value to_value(const Profile& p) {
    json::Value v = json::Value::object();
    v.add("call", json::Value::string(p.call));
    for (const TextField& f : kFillable) v.add(std::string(f.key), json::Value::string(p.*f.member));
    v.add("incomplete", json::Value::from_bool(p.incomplete));
    v.add("provider", json::Value::string(p.provider));
    v.add("observed_at", json::Value::string(p.observed_at));
    return v;
}

const json::Record<Profile>& profile_record() {
    static const json::Record<Profile> rec = [] {
        json::Record<Profile> r{"Profile", {}, true};
        // The call, provider and observed_at must be present, while the fillable fields and the
        // incomplete flag may be left out.
        r.fields.push_back(json::field("call", &Profile::call, json::rule::text(), R, R));
        for (const TextField& f : kFillable) r.fields.push_back(json::field(f.key, f.member, json::rule::text(), A, A));
        r.fields.push_back(json::field("incomplete", &Profile::incomplete, json::rule::boolean(), A, A));
        r.fields.push_back(json::field("provider", &Profile::provider, json::rule::text(), R, R));
        r.fields.push_back(json::field("observed_at", &Profile::observed_at, json::rule::text(), R, R));
        return r;
    }();
    return rec;
}

Profile read_profile(const json::Value& value) { return json::read_record(json::Decoder::buffered(), value, profile_record()); }

// Takes the first profile by value because it is also the answer whenever the merge cannot be
// done. A blank name "  " is replaced by "Jan", but "Ann" stays "Ann".
Profile merge_profiles(Profile first, const Profile& second) {
    try {
        json::Value merged = to_value(first);
        const json::Value other = to_value(second);
        if (!merged.is_object() || !other.is_object()) return first;
        bool copied = false;
        for (const json::Member& m : other.members) {
            // These three say whose record it is and when it was seen, so the first profile's
            // values stay even where they differ.
            if (m.key == "call" || m.key == "provider" || m.key == "observed_at") continue;
            // The incomplete flag is a boolean and drops out here, so the first profile keeps its
            // own.
            if (!m.value.is_string() || blank(m.value.str)) continue;
            json::Value* mine = merged.find(m.key);
            if (mine && !(mine->is_string() && blank(mine->str))) continue;
            if (mine) *mine = m.value;
            else merged.add(m.key, m.value);
            copied = true;
        }
        // Both services are named only if something was really copied, as in "qrz.com +
        // hamqth.com".
        if (copied) merged.set("provider", json::Value::string(first.provider + " + " + second.provider));
        return read_profile(merged);
    } catch (const Error&) {
        return first;
    }
}

// Storing and loading must both build the key here: " sp1abc " and "SP1ABC" then reach the same
// entry.
std::string cache_key(std::string_view call) {
    return std::string(store::meta_keys::lookup_cache_prefix) + unicode_upper(model::trim_unicode_whitespace(call));
}

void store_cached_profile(store::Connection& connection, const Profile& profile) {
    json::Value v = json::Value::object();
    // This number must match the check in load_cached_profile. An entry with any other version
    // counts as absent.
    v.add("version", json::Value::from_u64(2));
    v.add("profile", to_value(profile));
    store::put_meta(connection, cache_key(profile.call), v);
}

std::optional<Profile> load_cached_profile(store::Connection& connection, std::string_view call) {
    const std::optional<std::string> text = store::get_json_text(connection, store::Table::meta, cache_key(call));
    if (!text) return std::nullopt;
    try {
        CachedProfile entry = json::parse_record_text(*text, cached_record());
        if (entry.version != 2) return std::nullopt;
        return std::move(entry.profile);
    } catch (const Error&) {
        return std::nullopt;  // a damaged entry is as good as none; the next answer replaces it
    }
}

// A time in the future gives a negative age and so counts as fresh. An age of exactly
// kFreshSeconds is already stale.
bool is_fresh(std::string_view observed_at, int64_t now_unix_seconds, uint32_t now_nanos) {
    Timestamp at;
    try {
        at = parse_rfc3339(observed_at);
    } catch (const Error&) {
        return false;
    }
    // Age in nanoseconds, without overflow for any readable year.
    const __int128 now = static_cast<__int128>(now_unix_seconds) * 1'000'000'000 + now_nanos;
    // Nanoseconds in an int64_t end in the year 2262, so both sides are widened before they are
    // multiplied.
    const __int128 then = static_cast<__int128>(at.seconds) * 1'000'000'000 + at.nanos;
    return now - then < static_cast<__int128>(kFreshSeconds) * 1'000'000'000;
}

}  // namespace vantrel::lookup
