/*
 * Turns the WSJT-X settings into JSON and back, and keeps them as one meta entry: writes go
 * through to_value, reads through parse_wsjtx_settings and its record. The key names in both must
 * match, since the record refuses undeclared keys.
 */
#include "wsjtx/settings.h"

#include "store/meta.h"

namespace vantrel::wsjtx {

json::Value to_value(const WsjtxSettings& s) {
    json::Value v = json::Value::object();
    v.add("enabled", json::Value::from_bool(s.enabled));
    v.add("port", json::Value::from_u64(s.port));
    v.add("multicast", json::Value::string(s.multicast));
    return v;
}

const json::Record<WsjtxSettings>& wsjtx_settings_record() {
    // A key missing from the text leaves the struct's own default, so "{}" gives port 2237.
    constexpr json::Presence A = json::Presence::Absent;
    // Built on the first call; later calls return the same object.
    static const json::Record<WsjtxSettings> rec{
        "Preferences",
        {
            json::field("enabled", &WsjtxSettings::enabled, json::rule::boolean(), A, A),
            json::field("port", &WsjtxSettings::port, json::rule::u16(), A, A),
            json::field("multicast", &WsjtxSettings::multicast, json::rule::text(), A, A),
        },
    };
    return rec;
}

WsjtxSettings parse_wsjtx_settings(std::string_view text) { return json::parse_record_text(text, wsjtx_settings_record()); }

std::optional<WsjtxSettings> get_wsjtx_settings(store::Connection& connection) {
    return store::get_json(connection, store::Table::meta, store::meta_keys::wsjtx, parse_wsjtx_settings);
}

// Defaults are written out too, so changing one later does not alter settings already saved.
void put_wsjtx_settings(store::Connection& connection, const WsjtxSettings& settings) {
    store::put_meta(connection, store::meta_keys::wsjtx, to_value(settings));
}

}  // namespace vantrel::wsjtx
