/*
 * Converts the synchronisation choices between a struct, a JSON row in the meta table and the plan
 * the background sync follows. Writing goes through to_value and reading through the record, so
 * the two must name the same members. load_sync_preferences and plan_background_sync each
 * interpret a version 0 row on their own, and a change to what such a row means has to be made in
 * both.
 */
#include "logbooks/sync_preferences.h"

#include <algorithm>

#include "json/writer.h"
#include "store/meta.h"

namespace vantrel::logbooks {

json::Value to_value(const SyncPreferences& p) {
    json::Value v = json::Value::object();
    v.add("enabled", json::Value::from_bool(p.enabled));
    v.add("start_on_launch", json::Value::from_bool(p.start_on_launch));
    v.add("lan", json::Value::from_bool(p.lan));
    v.add("internet", json::Value::from_bool(p.internet));
    v.add("retry_seconds", json::Value::from_u64(p.retry_seconds));
    v.add("version", json::Value::from_u64(p.version));
    return v;
}

std::string write_sync_preferences(const SyncPreferences& preferences) { return json::compact(to_value(preferences)); }

// The record is a function-local static, built on the first call and then shared by reference. It
// sets no range for retry_seconds: 5 reads as 5, and only plan_background_sync limits it.
const json::Record<SyncPreferences>& sync_preferences_record() {
    using P = SyncPreferences;
    // Rows written before a member existed leave it out; it then takes its default.
    constexpr auto absent = json::Presence::Absent;
    static const json::Record<P> record{
        "SyncPreferences",
        {
            json::field("enabled", &P::enabled, json::rule::boolean(), absent, absent),
            json::field("start_on_launch", &P::start_on_launch, json::rule::boolean(), absent, absent),
            json::field("lan", &P::lan, json::rule::boolean(), absent, absent),
            json::field("internet", &P::internet, json::rule::boolean(), absent, absent),
            json::field("retry_seconds", &P::retry_seconds, json::rule::u64(), absent, absent),
            json::field("version", &P::version, json::rule::u8(), absent, absent),
        },
    };
    return record;
}

std::optional<SyncPreferences> get_sync_preferences(store::Connection& connection) {
    return store::get_json(connection, store::Table::meta, kSyncPreferencesKey, sync_preferences_record());
}

SyncPreferences load_sync_preferences(store::Connection& connection) {
    const std::optional<SyncPreferences> stored = get_sync_preferences(connection);
    SyncPreferences out;
    out.version = 1;
    if (!stored) return out;
    // Every version other than 0 is returned as stored, its version number included.
    if (stored->version != 0) return *stored;
    out.enabled = stored->enabled;
    out.retry_seconds = stored->retry_seconds;
    // Version 0 needed both flags for the Internet, so they are folded into one here and
    // start_on_launch stays at its default. For example, internet true with start_on_launch false
    // loads as internet false, and lan stays true whatever the row says.
    out.internet = stored->internet && stored->start_on_launch;
    return out;
}

void put_sync_preferences(store::Connection& connection, SyncPreferences preferences) {
    // Left at version 0, the row would have its lan choice ignored on the next read.
    preferences.version = 1;
    store::put_meta(connection, kSyncPreferencesKey, write_sync_preferences(preferences));
}

void use_internet_route(store::Connection& connection) {
    SyncPreferences preferences = load_sync_preferences(connection);
    // Nothing is written when the route is already on, so a version 0 row with both flags set
    // keeps its version.
    if (preferences.internet) return;
    preferences.internet = true;
    put_sync_preferences(connection, preferences);
}

SyncPlan plan_background_sync(const std::optional<SyncPreferences>& stored) {
    SyncPlan plan;
    if (stored) {
        plan.enabled = stored->enabled;
        if (stored->version != 0) {
            plan.lan = stored->lan;
            plan.internet = stored->internet;
        } else {
            plan.lan = true;
            plan.internet = stored->start_on_launch && stored->internet;
        }
        plan.retry_seconds = stored->retry_seconds;
    }
    // The limits apply to the default as well as to stored values: 10 becomes 60, 100000 becomes
    // 3600 and 300 stays.
    plan.retry_seconds = std::clamp(plan.retry_seconds, kMinRetrySeconds, kMaxRetrySeconds);
    return plan;
}

}  // namespace vantrel::logbooks
