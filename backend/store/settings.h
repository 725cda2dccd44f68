#pragma once
// Collection settings (the logbook's name, the listener flag, award-program states) and the
// routes that devices publish, each kept as signed versions in `settings` and `routes`; the
// value of a key, or a device's address, is its newest version.
//
// Neither writer opens a transaction: each statement commits by itself unless the caller holds
// one on the store's connection.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/uuid.h"
#include "store/sqlite.h"
#include "store/store.h"

namespace vantrel::store {

inline constexpr size_t kMaxSettingRows = 4096;
inline constexpr size_t kMaxRouteRows = 4096;
inline constexpr size_t kMaxLogbookNameChars = 64;
inline constexpr std::string_view kDefaultLogbookName = "Osobisty";
inline constexpr std::string_view kDefaultLogbookNameEnglish = "Personal";

namespace setting_keys {
inline constexpr std::string_view logbook_name = "logbook_name";
inline constexpr std::string_view listener = "listener";
inline constexpr std::string_view program_prefix = "program:";
}  // namespace setting_keys

// Signs and stores a new version of `key` (value unchanged) written by this device, timed by
// the clock unless a stored version of the key is as late or later.
void put_setting(Store& store, std::string_view key, std::string_view value);
// The same with the clock read given (Unix milliseconds).
void put_setting_at(Store& store, std::string_view key, std::string_view value, int64_t now_millis);

// The value of the newest version of `key`, or none when the key has no version.
std::optional<std::string> get_setting(Connection& connection, std::string_view key);
inline std::optional<std::string> get_setting(Store& store, std::string_view key) { return get_setting(store.connection(), key); }

// Key to current value for every key that begins with `prefix`, in key byte order.
std::map<std::string, std::string> load_program_settings(Store& store, std::string_view prefix);

// The setting "logbook_name", else the name earlier versions kept in `meta`, else "Osobisty".
std::string get_logbook_name(Store& store);
bool is_listener_log(Store& store);

// Trims the name and stores it as "logbook_name"; a blank or over-long name gets the
// interface-language message.
void rename_logbook(Store& store, std::string_view name);

// Publishes this device's route address reduced to its relays: true when a new version was
// stored, false when there is no relay or the current version already has that text.
bool put_route(Store& store, std::string_view address);
bool put_route_at(Store& store, std::string_view address, int64_t now_millis);

// Every device's current address, by device id.
std::map<Uuid, std::string> load_current_routes(Connection& connection);
inline std::map<Uuid, std::string> load_current_routes(Store& store) { return load_current_routes(store.connection()); }

}  // namespace vantrel::store
