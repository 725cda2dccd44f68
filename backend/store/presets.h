#pragma once
// Presets (named operating contexts that every device of a collection shares, kept as signed
// versions in `presets`) and this device's operating state in `meta`: the context in force
// (`operating`), the active preset (`active_activity`) and the contest serial each preset had
// when the operator last switched away from it (`preset_serials`).
//
// Every writer that reads and then changes these entries does so in one BEGIN IMMEDIATE
// transaction, so a concurrent writer waits instead of having its change overwritten.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/uuid.h"
#include "json/value.h"
#include "store/operating.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "store/versioned.h"

namespace vantrel::store {

inline constexpr size_t kMaxPresets = 128;
inline constexpr size_t kMaxPresetRows = 8192;
inline constexpr std::string_view kPresetNotFoundMessage = "prepared settings not found";

// The current state of one preset.
struct Preset {
    Uuid id;
    std::string name;
    Operating operating;
    bool operator==(const Preset&) const = default;
};

// {"id","name","operating"} with the operating context in its reply form.
json::Value reply_value(const Preset& preset);

// A new preset (fresh id) named by the trimmed name.
void save_preset(Store& store, std::string_view name, const Operating& operating);
// A new version of a current preset; when it is the active one the operating state follows.
void update_preset(Store& store, const Uuid& id, std::string_view name, const Operating& operating);
// A deleting version of a current preset; an active one stops being active.
void delete_preset(Store& store, const Uuid& id);
// Makes a current preset the active one, keeping the serial of the one it replaces.
void activate_preset(Store& store, const Uuid& id);
// Activates the only current preset when none is active; true when it did.
bool activate_sole_preset(Store& store);

// The current presets, by name bytes and then id.
std::vector<Preset> load_presets(Connection& connection);
inline std::vector<Preset> load_presets(Store& store) { return load_presets(store.connection()); }

// Stores the entry screen's (or the rig poller's) operating context, its grid letter-cased.
void save_operating(Store& store, const Operating& operating);
// The same checks and write on the store's connection, inside the caller's open transaction.
void save_operating_in_transaction(Store& store, const Operating& operating);
// Reads the stored context, lets `change` edit it and stores it through the same checks, all in
// one BEGIN IMMEDIATE transaction: a context written by another writer in between is never
// overwritten with an older copy. For every writer that changes only part of the context.
void change_operating(Store& store, const std::function<void(Operating&)>& change);
// Loads the stored context, lets `change` edit it and, when `change` answers true, stores it as
// save_operating does; all in one BEGIN IMMEDIATE transaction, so a writer in between waits
// instead of being undone. Answers whether it stored.
bool update_operating(Store& store, const std::function<bool(Operating&)>& change);
// The stored context, or the empty one.
Operating load_operating(Connection& connection);
inline Operating load_operating(Store& store) { return load_operating(store.connection()); }
std::optional<Activity> get_active_activity(Connection& connection);
inline std::optional<Activity> get_active_activity(Store& store) { return get_active_activity(store.connection()); }
// `preset_serials`, empty when absent.
std::map<Uuid, uint32_t> load_preset_serials(Connection& connection);

// Writes one version on the store's connection inside the caller's transaction.
void store_preset_version(Store& store, const Uuid& id, std::string_view name, const Operating& operating, bool deleted);

// A callsign or operator with a dash belongs in a listener's logbook only.
void check_listener_call(Store& store, const Operating& operating);

// Fills empty choice lists from the equipment texts and sets the texts to the first choices.
void normalize_choices(Operating& operating);

}  // namespace vantrel::store
