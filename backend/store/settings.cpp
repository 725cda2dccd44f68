/*
 * Stores settings and device routes as signed versions and reads back the current one. Both
 * writers follow the same path: read the stored versions, pick a time against the earlier ones,
 * build and validate a record, sign it, check the row limit, then insert. Reads load the versions
 * and let the current_* helpers choose among them, so an update adds a version instead of editing
 * a value in place. The logbook name and listener flag are thin layers over the generic setting
 * calls.
 */
#include "store/settings.h"

#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/language.h"
#include "base/time.h"
#include "model/text.h"
#include "store/device_keys.h"
#include "store/meta.h"
#include "store/record_checks.h"
#include "store/tables.h"
#include "store/versioned.h"

namespace vantrel::store {

namespace {

int64_t count_rows(Connection& connection, std::string_view count_sql) {
    Statement query = connection.prepare(count_sql);
    // The result of the step can be ignored: a bare count(*) yields one row even for an empty
    // table.
    query.step();
    return query.integer(0);
}

// Unicode scalar values of well-formed UTF-8: every byte that is not a continuation byte.
size_t char_count(std::string_view text) {
    size_t n = 0;
    // Continuation bytes have the form 10xxxxxx. "ą" is C4 85: C4 masks to C0 and counts, 85 masks
    // to 80 and does not, giving 1.
    for (unsigned char c : text) n += (c & 0xC0) != 0x80;
    return n;
}

}  // namespace

void put_setting(Store& store, std::string_view key, std::string_view value) {
    put_setting_at(store, key, value, now_unix_millis());
}

void put_setting_at(Store& store, std::string_view key, std::string_view value, int64_t now_millis) {
    check_own_standing(store);
    const DeviceKeys keys = load_device_keys(store);
    Connection& connection = store.connection();

    const std::vector<StoredVersion<SettingRecord>> versions = setting_versions(connection);
    // These views point into `versions`, which must stay alive and unchanged until the new time
    // has been chosen.
    std::vector<std::string_view> earlier;
    for (const StoredVersion<SettingRecord>& v : versions)
        if (v.record.body.key == key) earlier.push_back(v.record.body.updated_at);
    std::string updated_at = next_version_time(now_millis, earlier);

    const Context context = require_context(connection);
    SettingRecord record{context.collection, std::string(key), keys.device.id, std::move(updated_at), std::string(value)};
    // Validation comes before signing, so a record that fails it is neither signed nor stored.
    validate_setting_record(record);
    const SignedSetting signed_record = sign_setting(std::move(record), keys.signing_secret.view());

    // The limit covers versions of all keys together: with 4095 rows one more is accepted, with
    // 4096 the write is refused.
    if (count_rows(connection, "SELECT count(*) FROM settings") > static_cast<int64_t>(kMaxSettingRows) - 1)
        throw Error("too many setting versions in this collection");
    put_setting_record(connection, record_id(signed_record), signed_record);
}

std::optional<std::string> get_setting(Connection& connection, std::string_view key) {
    std::optional<StoredVersion<SettingRecord>> current = current_setting(setting_versions(connection), key);
    if (!current) return std::nullopt;
    return std::move(current->record.body.value);
}

std::map<std::string, std::string> load_program_settings(Store& store, std::string_view prefix) {
    std::map<std::string, std::string> out;
    for (auto& [key, version] : current_settings(setting_versions(store.connection()), prefix))
        out.emplace(key, std::move(version.record.body.value));
    return out;
}

std::string get_logbook_name(Store& store) {
    // Presence decides here, not content: a stored empty name would still win over the older
    // `meta` entry.
    if (std::optional<std::string> name = get_setting(store, setting_keys::logbook_name)) return std::move(*name);
    if (std::optional<std::string> old = get_meta_text(store.connection(), meta_keys::logbook_name)) return std::move(*old);
    // No name given (a logbook restored from its kit, before its first sync): said in the
    // interface's language when read.
    return bilingual(std::string(kDefaultLogbookName), std::string(kDefaultLogbookNameEnglish));
}

// A missing setting compares unequal, so the answer is false unless the stored value is exactly
// "yes".
bool is_listener_log(Store& store) { return get_setting(store, setting_keys::listener) == "yes"; }

void rename_logbook(Store& store, std::string_view name) {
    const std::string_view trimmed = model::trim_unicode_whitespace(name);
    if (trimmed.empty()) throw Error(bilingual("podaj nazwę dziennika", "enter a log name"));
    // Counted after trimming and in characters, not bytes: 64 times "ą" passes although it takes
    // 128 bytes.
    if (char_count(trimmed) > kMaxLogbookNameChars)
        throw Error(bilingual("nazwa dziennika jest za długa", "the log name is too long"));
    put_setting(store, setting_keys::logbook_name, trimmed);
}

bool put_route(Store& store, std::string_view address) { return put_route_at(store, address, now_unix_millis()); }

bool put_route_at(Store& store, std::string_view address, int64_t now_millis) {
    const std::optional<std::string> relay_only = relay_only_route_address(address);
    if (!relay_only) return false;

    const DeviceKeys keys = load_device_keys(store);
    Connection& connection = store.connection();
    const std::map<Uuid, std::string> current = load_current_routes(connection);
    // Compares the reduced address, so a change that leaves the relay part alone adds no row.
    // Returning here also skips the standing check, which runs only when a new version is to be
    // written.
    if (auto it = current.find(keys.device.id); it != current.end() && it->second == *relay_only) return false;

    check_device_standing(store, load_own_grant(store), keys.device.transport_key);
    const Context context = require_context(connection);

    const std::vector<StoredVersion<RouteRecord>> versions = route_versions(connection);
    std::vector<std::string_view> earlier;
    // Only this device's own versions affect the new time; other devices' routes are timed
    // independently.
    for (const StoredVersion<RouteRecord>& v : versions)
        if (v.record.body.device == keys.device.id) earlier.push_back(v.record.body.updated_at);

    RouteRecord record{context.collection, keys.device.id, next_version_time(now_millis, earlier), *relay_only};
    validate_route_record(record);
    const SignedRoute signed_record = sign_route(std::move(record), keys.signing_secret.view());

    if (count_rows(connection, "SELECT count(*) FROM routes") > static_cast<int64_t>(kMaxRouteRows) - 1)
        throw Error("too many route versions in this collection");
    // The id is computed from the signed record, so signing has to come first.
    put_route_record(connection, record_id(signed_record), signed_record);
    return true;
}

std::map<Uuid, std::string> load_current_routes(Connection& connection) {
    std::map<Uuid, std::string> out;
    for (auto& [device, version] : current_routes(route_versions(connection)))
        out.emplace(device, std::move(version.record.body.address));
    return out;
}

}  // namespace vantrel::store
