/*
 * Keeps named presets as signed version records and, in `meta`, the operating context in force,
 * the active activity and the serial number reached under each preset. Saving, editing and
 * deleting check this device's standing, open an immediate transaction, read the current presets
 * in it and add a new version through store_preset_version. Activating copies a preset into the
 * context in force without writing a version. The operating writers at the end change only that
 * context and leave the presets alone.
 */
#include "store/presets.h"

#include <algorithm>
#include <utility>

#include "json/decode.h"
#include "base/error.h"
#include "base/language.h"
#include "base/time.h"
#include "model/text.h"
#include "store/device_keys.h"
#include "store/meta.h"
#include "store/record_checks.h"
#include "store/settings.h"
#include "store/tables.h"

namespace vantrel::store {

namespace {

constexpr std::string_view kInvalidNameMessage = "invalid preset name";

// The name rules of a version, applied before a transaction is opened.
void check_preset_name(std::string_view trimmed) {
    bool control = false;
    for (size_t i = 0; i < trimmed.size(); ++i) {
        const auto c = static_cast<unsigned char>(trimmed[i]);
        if (c < 0x20 || c == 0x7F) control = true;
        // U+0080..U+009F are C2 80..C2 9F.
        if (c == 0xC2 && i + 1 < trimmed.size()) {
            // The second byte decides: C2 85 is a control character and is refused, while C2 A0,
            // the no-break space, passes.
            const auto d = static_cast<unsigned char>(trimmed[i + 1]);
            if (d >= 0x80 && d <= 0x9F) control = true;
        }
    }
    // The limit counts UTF-8 bytes, not letters: 33 letters of two bytes each make 66 and are
    // refused.
    if (trimmed.empty() || trimmed.size() > 64 || control) throw Error(std::string(kInvalidNameMessage));
}

std::optional<Preset> find_preset(const std::vector<Preset>& presets, const Uuid& id) {
    for (const Preset& p : presets)
        if (p.id == id) return p;
    return std::nullopt;
}

void put_operating(Connection& connection, const Operating& operating) {
    put_meta(connection, meta_keys::operating, to_value(operating));
}

void put_activity(Connection& connection, const Activity& activity) {
    put_meta(connection, meta_keys::active_activity, to_value(activity));
}

void put_preset_serials(Connection& connection, const std::map<Uuid, uint32_t>& serials) {
    // Ascending UUID bytes are ascending canonical UUID texts.
    json::Value v = json::Value::object();
    // Each serial is stored under its preset's UUID text, the form read_serials parses back.
    for (const auto& [id, serial] : serials) v.add(id.str(), json::Value::from_u64(serial));
    put_meta(connection, meta_keys::preset_serials, v);
}

std::map<Uuid, uint32_t> read_serials(const json::Decoder& d, const json::Value& v) {
    d.check(v);
    if (!v.is_object()) d.invalid_type(v, "a map");
    std::map<Uuid, uint32_t> out;
    for (const json::Member& m : v.members) {
        if (!m.key_valid) d.syntax_error();
        Uuid id;
        // An empty reason means the key parsed and `id` is filled; otherwise the error is placed
        // at the end of the key.
        const std::string reason = Uuid::parse_error(m.key, &id);
        if (!reason.empty()) d.fail_at("UUID parsing failed: " + reason, m.key_end);
        d.check(m.value);
        out[id] = d.u32(m.value);
    }
    // Checked after the members, so a fault in one that was read is reported before the cut-off
    // end of the text.
    if (v.truncated) d.syntax_error();
    return out;
}

}  // namespace

json::Value reply_value(const Preset& preset) {
    json::Value v = json::Value::object();
    v.add("id", json::Value::string(preset.id.str()));
    v.add("name", json::Value::string(preset.name));
    v.add("operating", reply_value(preset.operating));
    return v;
}

// ---- Reads ---------------------------------------------------------------------------------

std::vector<Preset> load_presets(Connection& connection) {
    std::vector<Preset> out;
    for (StoredVersion<PresetRecord>& v : current_presets(preset_versions(connection))) {
        PresetRecord& r = v.record.body;
        out.push_back(Preset{r.id, std::move(r.name), std::move(r.operating)});
    }
    // Names compare by bytes, so "B" comes before "a". Equal names fall back to the id, which
    // keeps their order the same on every load.
    std::stable_sort(out.begin(), out.end(), [](const Preset& a, const Preset& b) {
        if (const int c = a.name.compare(b.name); c != 0) return c < 0;
        return a.id < b.id;
    });
    return out;
}

Operating load_operating(Connection& connection) {
    std::optional<Operating> stored =
        get_json(connection, Table::meta, meta_keys::operating, [](std::string_view text) { return parse_operating(text); });
    // A device that has stored no context yet starts from the empty one.
    return stored ? std::move(*stored) : Operating{};
}

std::optional<Activity> get_active_activity(Connection& connection) {
    return get_json(connection, Table::meta, meta_keys::active_activity, activity_record());
}

std::map<Uuid, uint32_t> load_preset_serials(Connection& connection) {
    std::optional<std::map<Uuid, uint32_t>> stored =
        get_json(connection, Table::meta, meta_keys::preset_serials,
                 [](std::string_view text) { return json::parse_record_text(text, read_serials); });
    return stored ? std::move(*stored) : std::map<Uuid, uint32_t>{};
}

// ---- Helpers -------------------------------------------------------------------------------

void check_listener_call(Store& store, const Operating& operating) {
    // A dash in either the station's or the operator's call is enough to require the listener
    // setting to be exactly "yes".
    const bool dash =
        operating.station_callsign.find('-') != std::string::npos || operating.operator_.find('-') != std::string::npos;
    if (!dash) return;
    if (get_setting(store, setting_keys::listener) == "yes") return;
    throw Error(bilingual("Znak z myślnikiem to numer nasłuchowca — pasuje tylko do dziennika nasłuchowca.",
                          "A call with a dash is a listener's number — it belongs in a listener's logbook only."));
}

void normalize_choices(Operating& operating) {
    // A filled list wins over the single text, which is split only when the list is empty. With
    // rig_choices {A, B} and my_rig C, the list stays and my_rig becomes A; with both empty,
    // my_rig stays empty.
    if (operating.rig_choices.empty()) operating.rig_choices = model::split_choice_list(operating.my_rig);
    if (operating.antenna_choices.empty()) operating.antenna_choices = model::split_choice_list(operating.my_antenna);
    operating.my_rig = operating.rig_choices.empty() ? std::string() : operating.rig_choices.front();
    operating.my_antenna = operating.antenna_choices.empty() ? std::string() : operating.antenna_choices.front();
}

// ---- Writers -------------------------------------------------------------------------------

void store_preset_version(Store& store, const Uuid& id, std::string_view name, const Operating& operating, bool deleted) {
    // Opens no transaction itself: the row count and the insert below hold together only inside
    // the caller's, which the writers here provide.
    const DeviceKeys keys = load_device_keys(store);
    Connection& connection = store.connection();
    const Context context = require_context(connection);

    // These views point into the records of `versions`, so that vector must stay alive and
    // unchanged until the new time has been chosen.
    std::vector<std::string_view> earlier;
    const std::vector<StoredVersion<PresetRecord>> versions = preset_versions(connection);
    for (const StoredVersion<PresetRecord>& v : versions)
        if (v.record.body.id == id) earlier.push_back(v.record.body.updated_at);

    PresetRecord record{context.collection,
                        id,
                        keys.device.id,
                        next_version_time(now_unix_millis(), earlier),
                        deleted,
                        std::string(model::trim_unicode_whitespace(name)),
                        operating};
    // The record is complete and checked before it is signed; changing a field after signing would
    // leave a signature over other content.
    validate_preset_record(record);
    const SignedPreset signed_record = sign_preset(std::move(record), keys.signing_secret.view());

    Statement count = connection.prepare("SELECT count(*) FROM presets");
    count.step();
    // Counts the versions of all presets together. One row below the limit still passes and fills
    // the last place; at the limit even a deletion is refused, since it adds a row too.
    if (count.integer(0) > static_cast<int64_t>(kMaxPresetRows) - 1) throw Error("too many preset versions in this collection");
    put_preset_record(connection, record_id(signed_record), signed_record);
}

void save_preset(Store& store, std::string_view name, const Operating& operating) {
    check_own_standing(store);
    if (operating.station_callsign.empty()) throw Error("preset needs a station callsign");
    check_listener_call(store, operating);
    in_transaction(store.connection(), Transaction::Begin::Immediate, [&](Connection& c) {
        // Counted under the write lock, so two savers cannot both see 127 presets and both add
        // one.
        if (load_presets(c).size() >= kMaxPresets) throw Error("at most 128 presets");
        store_preset_version(store, Uuid::random_v4(), name, operating, false);
    });
}

void update_preset(Store& store, const Uuid& id, std::string_view name, const Operating& operating) {
    check_own_standing(store);
    // Counted as sent: an edit names the profile exactly as it will be shown, so padding that
    // trimming would hide is refused rather than dropped.
    const std::string_view trimmed = model::trim_unicode_whitespace(name);
    if (trimmed.empty()) throw Error(std::string(kInvalidNameMessage));
    // Runs on the untrimmed name: 63 bytes and two trailing spaces make 65 and fail, although the
    // trimmed name would fit. A trailing tab fails as a control character. Padding within the
    // limits is trimmed before storing.
    check_preset_name(name);
    model::validate_operating(operating);
    if (operating.station_callsign.empty()) throw Error("prepared settings need a station callsign");
    check_listener_call(store, operating);
    in_transaction(store.connection(), Transaction::Begin::Immediate, [&](Connection& c) {
        if (!find_preset(load_presets(c), id)) throw Error(std::string(kPresetNotFoundMessage));
        store_preset_version(store, id, trimmed, operating, false);
        const std::optional<Activity> active = get_active_activity(c);
        if (active && active->id == id) {
            // Editing the active preset replaces the context in force at once, with the serial,
            // band, mode and frequency of the edit; nothing is carried over as it is on
            // activation.
            Operating in_force = operating;
            normalize_choices(in_force);
            put_operating(c, in_force);
            put_activity(c, Activity{id, std::string(trimmed)});
        }
    });
}

void delete_preset(Store& store, const Uuid& id) {
    check_own_standing(store);
    in_transaction(store.connection(), Transaction::Begin::Immediate, [&](Connection& c) {
        const std::optional<Preset> current = find_preset(load_presets(c), id);
        if (!current) throw Error(std::string(kPresetNotFoundMessage));
        // A deletion is one more signed version, marked deleted and repeating the last name and
        // settings.
        store_preset_version(store, id, current->name, current->operating, true);
        const std::optional<Activity> active = get_active_activity(c);
        // Only the link to the preset goes; the operating context and the preset's remembered
        // serial stay as they are.
        if (active && active->id == id) delete_meta(c, meta_keys::active_activity);
    });
}

void activate_preset(Store& store, const Uuid& id) {
    check_own_standing(store);
    in_transaction(store.connection(), Transaction::Begin::Immediate, [&](Connection& c) {
        const std::vector<Preset> presets = load_presets(c);
        const Operating current = load_operating(c);
        std::map<Uuid, uint32_t> serials = load_preset_serials(c);
        // The running serial lives in the context, so it is put away under the outgoing preset
        // before the context is replaced. If A stands at 57 when B is activated, 57 is kept for A
        // and returns with it.
        if (const std::optional<Activity> active = get_active_activity(c)) serials[active->id] = current.serial;

        const std::optional<Preset> preset = find_preset(presets, id);
        if (!preset) throw Error(std::string(kPresetNotFoundMessage));

        Operating next = preset->operating;
        normalize_choices(next);
        // Looked up after the outgoing serial was noted, so activating the already active preset
        // keeps its running number. A preset without an entry starts from the serial in its own
        // settings.
        if (auto it = serials.find(id); it != serials.end()) next.serial = it->second;
        // What the radio is set to outlives the switch, but only when both band and mode are
        // known. The four fields move as a group, so an empty submode or absent frequency also
        // replaces the preset's.
        if (!current.band.empty() && !current.mode.empty()) {
            next.band = current.band;
            next.mode = current.mode;
            next.submode = current.submode;
            next.frequency_hz = current.frequency_hz;
        }
        put_operating(c, next);
        put_activity(c, Activity{id, preset->name});
        put_preset_serials(c, serials);
    });
}

bool activate_sole_preset(Store& store) {
    if (get_active_activity(store)) return false;
    const std::vector<Preset> presets = load_presets(store);
    if (presets.size() != 1) return false;
    // The checks above run outside a transaction; activate_preset looks the preset up again inside
    // its own and throws if it has gone by then.
    activate_preset(store, presets.front().id);
    return true;
}

namespace {

// The grid is trimmed and letter-cased first and the rules run on what will be stored, so a
// locator typed with spaces around it is taken rather than refused.
Operating checked_for_storing(const Operating& operating) {
    Operating stored = operating;
    stored.my_gridsquare = model::locator_case(operating.my_gridsquare);
    model::validate_operating(stored);
    return stored;
}

}  // namespace

void save_operating(Store& store, const Operating& operating) {
    const Operating stored = checked_for_storing(operating);
    in_transaction(store.connection(), Transaction::Begin::Immediate, [&](Connection& c) {
        // The listener setting is read in the same transaction as the write, so it cannot change
        // between the two.
        check_listener_call(store, stored);
        put_operating(c, stored);
    });
}

void save_operating_in_transaction(Store& store, const Operating& operating) {
    // For callers that combine this write with others: it joins their transaction and refuses to
    // run without one, where save_operating opens its own.
    if (!store.connection().in_transaction()) throw Error("the operating context is written inside a transaction");
    const Operating stored = checked_for_storing(operating);
    check_listener_call(store, stored);
    put_operating(store.connection(), stored);
}

bool update_operating(Store& store, const std::function<bool(Operating&)>& change) {
    return in_transaction(store.connection(), Transaction::Begin::Immediate, [&](Connection& c) {
        // Load, change and save share one immediate transaction, so no other writer's update is
        // lost in between. When `change` returns false its edits are dropped with this local copy
        // and nothing is written.
        Operating operating = load_operating(c);
        if (!change(operating)) return false;
        save_operating_in_transaction(store, operating);
        return true;
    });
}

void change_operating(Store& store, const std::function<void(Operating&)>& change) {
    // Always answers true, so the context is validated and written even when `change` altered
    // nothing.
    update_operating(store, [&](Operating& operating) {
        change(operating);
        return true;
    });
}

}  // namespace vantrel::store
