#pragma once
// The logbook's synchronisation preferences, kept as the meta row "sync_preferences".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/decode.h"
#include "json/value.h"
#include "store/sqlite.h"

namespace vantrel::logbooks {

inline constexpr std::string_view kSyncPreferencesKey = "sync_preferences";

struct SyncPreferences {
    bool enabled = true;
    bool start_on_launch = false;
    bool lan = true;
    bool internet = false;
    uint64_t retry_seconds = 300;
    uint8_t version = 0;
    bool operator==(const SyncPreferences&) const = default;
};

// Members in declared order: {"enabled","start_on_launch","lan","internet","retry_seconds","version"}.
json::Value to_value(const SyncPreferences& preferences);
// The stored row's text: the compact form of to_value.
std::string write_sync_preferences(const SyncPreferences& preferences);
// "struct SyncPreferences": every member may be left out and takes its default; undeclared
// keys are refused. The stored row and the request's preferences read alike.
const json::Record<SyncPreferences>& sync_preferences_record();

// The stored row, or none when absent; a row that does not read fails with the reader's error.
std::optional<SyncPreferences> get_sync_preferences(store::Connection& connection);
// The stored preferences as the program uses them: the defaults where none are stored, and a
// version 0 row read as it was meant (no separate LAN choice then).
SyncPreferences load_sync_preferences(store::Connection& connection);
// Stores the preferences as the current version's row.
void put_sync_preferences(store::Connection& connection, SyncPreferences preferences);
// A computer that reached the log over the Internet (an invitation pasted on it) syncs that way
// from then on: its Internet route is turned on, the other choices kept.
void use_internet_route(store::Connection& connection);

// What the background synchronisation makes of the stored preferences.
struct SyncPlan {
    bool enabled = true;
    bool lan = true;
    bool internet = false;
    uint64_t retry_seconds = 300;  // clamped to 60..3600
};
// None stored: enabled, LAN only, every 300 s. Version 0 rows predate the route choice: LAN is
// on, and the Internet only when both "start_on_launch" and "internet" are.
SyncPlan plan_background_sync(const std::optional<SyncPreferences>& stored);

inline constexpr uint64_t kMinRetrySeconds = 60;
inline constexpr uint64_t kMaxRetrySeconds = 3600;

}  // namespace vantrel::logbooks
