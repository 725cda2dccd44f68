/*
 * Builds one JSON value that describes this device, its logbook and its live connections. The
 * shared status is copied first, under its lock, into a local struct; the store is read
 * afterwards, mostly inside one transaction; the reply is put together last. Values for a data
 * folder without a store are prepared before the store is looked for, so the reply has the same
 * members either way, apart from the import note. The two entry points at the end run the same
 * builder and differ in where the notice count comes from.
 */
#include "requests/logbook/snapshot.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "crypto/keys.h"
#include "base/error.h"
#include "json/reader.h"
#include "logbooks/data_folder.h"
#include "logbooks/store_access.h"
#include "network/sync_records.h"
#include "programs/registry.h"
#include "projection/counts.h"
#include "projection/feed.h"
#include "projection/sync_support.h"
#include "requests/devices/addresses.h"
#include "requests/files/import_mark.h"
#include "store/device_keys.h"
#include "store/meta.h"
#include "store/operating.h"
#include "store/preferences.h"
#include "store/presets.h"
#include "store/settings.h"
#include "store/tables.h"
#include "wsjtx/settings.h"

namespace vantrel::requests {
namespace {

using json::Value;
using logbooks::DeviceSync;

// A missing text becomes null, so the member stays in the reply and a reader need not test for its
// presence.
Value opt_text(const std::optional<std::string>& text) { return text ? Value::string(*text) : Value::null(); }
Value opt_int(const std::optional<int64_t>& n) { return n ? Value::from_i64(*n) : Value::null(); }

// Serves both a result known only from this run and one merged with the stored acknowledgement.
Value sync_value(const DeviceSync& s) {
    Value v = Value::object();
    v.add("ok", Value::from_bool(s.ok));
    v.add("checked_at", Value::from_i64(s.checked_at));
    v.add("error", opt_text(s.error));
    v.add("confirmed_at", opt_int(s.confirmed_at));
    v.add("pending", Value::from_u64(s.pending));
    return v;
}

Value wsjtx_status_value(const logbooks::WsjtxStatus& s) {
    Value v = Value::object();
    v.add("listening", Value::from_bool(s.listening));
    v.add("client", opt_text(s.client));
    v.add("version", opt_text(s.version));
    v.add("heard_at", opt_int(s.heard_at));
    v.add("logged", Value::from_u64(s.logged));
    v.add("duplicates", Value::from_u64(s.duplicates));
    v.add("waiting", Value::from_u64(s.waiting));
    v.add("last", opt_text(s.last));
    v.add("error", opt_text(said(s.error)));
    return v;
}

Value rig_status_value(const logbooks::RigStatus& s) {
    Value v = Value::object();
    v.add("polling", Value::from_bool(s.polling));
    v.add("connected", Value::from_bool(s.connected));
    // Held unsigned, so the signed opt_int does not fit it.
    v.add("frequency_hz", s.frequency_hz ? Value::from_u64(*s.frequency_hz) : Value::null());
    v.add("rig_mode", opt_text(s.rig_mode));
    v.add("read_at", opt_int(s.read_at));
    v.add("error", opt_text(said(s.error)));
    v.add("address", opt_text(s.address));
    return v;
}

// The caller can later replace either half by name with set, which is how the defaults give way to
// stored settings and live status.
Value view_pair(Value preferences, Value status) {
    Value v = Value::object();
    v.add("preferences", std::move(preferences));
    v.add("status", std::move(status));
    return v;
}

Value counts_value(const projection::LogCounts& c) {
    Value v = Value::object();
    v.add("active", Value::from_i64(c.active));
    v.add("conflicts", Value::from_i64(c.conflicts));
    v.add("trash", Value::from_i64(c.trash));
    return v;
}

// What the snapshot copies out of the shared status while it holds the status lock.
struct LiveParts {
    std::optional<std::string> lan_address;
    std::optional<std::string> internet_address;
    std::optional<std::string> invite_address;
    Value discovery;
    Value pairing;
    std::optional<std::string> network_error;
    std::optional<std::string> connection_diagnostic;
    std::map<Uuid, DeviceSync> device_sync;
    // Not filled under the lock: snapshot_value sets it after the copy.
    bool relay_locked = false;
    uint64_t notice = 0;
};

// The time is passed in, so that the test for an open window and the seconds left are based on the
// same instant.
Value pairing_value(const logbooks::SharedStatus& s, logbooks::SteadyTime now) {
    // A deadline equal to now already counts as closed.
    const bool open = s.pairing_deadline && *s.pairing_deadline > now;
    Value v = Value::object();
    // Once the deadline has passed the code is shown as null, even if the status still holds it.
    v.add("code", open && s.pairing_code ? Value::string(*s.pairing_code) : Value::null());
    // Subtracted as signed numbers, since an unsigned difference would wrap. One attempt beyond
    // the limit gives -1, which is written as 0.
    const int attempts_left = static_cast<int>(logbooks::kMaxPairingAttempts) - static_cast<int>(s.pairing_attempts);
    v.add("attempts_remaining", Value::from_u64(attempts_left > 0 ? static_cast<uint64_t>(attempts_left) : 0));
    if (open) {
        // Whole seconds, cut off: 59.9 seconds left reads 59, and the last part of a second reads
        // 0 while the window is still open.
        const auto left = std::chrono::duration_cast<std::chrono::seconds>(*s.pairing_deadline - now).count();
        v.add("open_seconds", Value::from_i64(left));
    } else {
        v.add("open_seconds", Value::null());
    }
    // Does not depend on the deadline: a request that is present is shown even after the window
    // has closed.
    if (s.pairing_request) {
        Value pending = Value::object();
        pending.add("number", Value::string(s.pairing_request->check_code));
        pending.add("device", store::to_value(s.pairing_request->device));
        v.add("pending", std::move(pending));
    } else {
        v.add("pending", Value::null());
    }
    // Idle gives null, waiting for the host gives "authenticated", and any other stage gives
    // "connecting".
    if (s.pairing_run == logbooks::kPairingIdle) {
        v.add("asking", Value::null());
    } else {
        v.add("asking", Value::string(s.pairing_run == logbooks::kPairingWaitsForHost ? "authenticated" : "connecting"));
    }
    const std::optional<std::string> failed = said(s.pairing_result);
    // An empty text counts as no failure.
    v.add("failed", failed && !failed->empty() ? Value::string(*failed) : Value::null());
    return v;
}

// Copies by value, so the lock is free again before the slower work on the store begins and later
// changes to the status cannot alter what was copied.
LiveParts copy_live_parts(logbooks::DesktopState& state, logbooks::OwnNotice* own) {
    const logbooks::SteadyTime now = std::chrono::steady_clock::now();
    return state.status->with([&](logbooks::SharedStatus& s) {
        LiveParts live;
        // Read before the store: every change announced up to this count is in what follows.
        live.notice = own ? own->reply_count(s) : s.notices;
        live.lan_address = s.lan_address;
        live.internet_address = s.internet_address;
        if (s.discovery) {
            Value d = Value::object();
            d.add("last_seen", opt_int(s.discovery->last_seen));
            d.add("endpoint", Value::string(s.discovery->endpoint));
            d.add("announced", opt_text(s.discovery->announced));
            live.discovery = std::move(d);
        }
        live.pairing = pairing_value(s, now);
        live.network_error = said(s.network_error);
        live.connection_diagnostic = said(s.connection_diagnostic);
        live.device_sync = s.device_sync;
        // Works on the status that is already locked, so it agrees with the addresses copied
        // above.
        live.invite_address = default_invite_address(state, s);
        return live;
    });
}

// Adds up how many entries the other side has not confirmed. With local A at 10 and B at 4, and
// only A confirmed at 7, the result is 3 + 4 = 7. A device found only in the confirmed map adds
// nothing.
uint64_t count_unconfirmed(const projection::FrontierMap& local, const std::map<Uuid, uint64_t>& confirmed) {
    uint64_t pending = 0;
    for (const auto& [device, frontier] : local) {
        auto found = confirmed.find(device);
        const uint64_t seen = found == confirmed.end() ? 0 : found->second;
        // The test also keeps the unsigned subtraction from wrapping when the other side has
        // confirmed more than is known here.
        if (frontier.sequence > seen) pending += frontier.sequence - seen;
    }
    return pending;
}

// Gives one entry for each grant, in the order the grants are loaded, and joins the other tables
// to it by device id. A revoked or hidden device stays in the list and is only marked.
Value device_views(store::Connection& c, const std::map<Uuid, DeviceSync>& in_memory) {
    const std::vector<store::SignedGrant> grants = store::load_grants(c);
    std::set<Uuid> revoked;
    for (const store::SignedRevocation& r : store::load_revocations(c)) revoked.insert(r.body.device);
    const std::vector<network::Peer> peers = network::load_peers(c);
    const std::map<Uuid, std::string> routes = store::load_current_routes(c);
    // Read once and compared with what each device confirmed, so the pending numbers share one
    // base.
    const projection::FrontierMap local = projection::knowledge_vector(c);
    std::map<Uuid, network::PeerSync> acknowledged;
    for (network::PeerSync& row : network::load_peer_sync(c)) acknowledged.emplace(row.device, std::move(row));
    const std::set<Uuid> hidden = store::get_hidden_devices(c);
    Value list = Value::array();
    for (const store::SignedGrant& grant : grants) {
        const Uuid& id = grant.body.device.id;
        Value v = Value::object();
        v.add("device", store::to_value(grant.body.device));
        const auto peer = std::find_if(peers.begin(), peers.end(), [&](const network::Peer& p) { return p.device == id; });
        // Null when the device has a grant but no peer row.
        v.add("address", peer == peers.end() ? Value::null() : Value::string(peer->address));
        v.add("internet_route", Value::from_bool(routes.count(id) > 0));
        v.add("revoked", Value::from_bool(revoked.count(id) > 0));
        v.add("hidden", Value::from_bool(hidden.count(id) > 0));
        // The in-memory result of this run, merged with the durable acknowledgement.
        const auto result = in_memory.find(id);
        const auto row = acknowledged.find(id);
        // With no stored acknowledgement the device shows this run's result, or null when there
        // has been none.
        if (row == acknowledged.end()) {
            v.add("sync", result == in_memory.end() ? Value::null() : sync_value(result->second));
        } else {
            // The outcome, check time and error come from this run, or from the defaults when
            // there was no attempt; confirmed_at and pending are then replaced from the stored
            // row.
            DeviceSync merged = result == in_memory.end() ? DeviceSync{} : result->second;
            merged.confirmed_at = row->second.confirmed_at;
            std::map<Uuid, uint64_t> confirmed;
            // The key here is the device whose entries were confirmed, not the device this list
            // entry is about.
            for (const auto& [device, frontier] : row->second.confirmed.devices) confirmed[device] = frontier.sequence;
            // A removed device never synchronises again, so nothing waits for it; counting what it
            // did not confirm would differ between devices by what each received after its removal.
            merged.pending = revoked.count(id) ? 0 : count_unconfirmed(local, confirmed);
            v.add("sync", sync_value(merged));
        }
        list.push(std::move(v));
    }
    return list;
}

}  // namespace

namespace {

// The live parts are copied before the store is read, and that order matters for the notice count:
// a change announced while the store is being read may already show in the reply, but is not
// counted in it, so it is still seen as new.
Value snapshot_value(logbooks::DesktopState& state, logbooks::OwnNotice* own) {
    LiveParts live = copy_live_parts(state, own);
    live.relay_locked = state.relay_is_locked();

    // The default settings and status give both views their full shape even when there is no store
    // to read.
    Value wsjtx = view_pair(wsjtx::to_value(wsjtx::WsjtxSettings{}), wsjtx_status_value(logbooks::WsjtxStatus{}));
    Value rig = view_pair(store::to_value(store::RigSettings{}), rig_status_value(logbooks::RigStatus{}));
    logbooks::SyncPreferences sync_preferences;
    sync_preferences.version = 1;
    Value device = Value::null(), collection = Value::null(), fingerprint = Value::null(), relay = Value::null();
    Value operating = store::reply_value(store::Operating{});
    Value presets = Value::array(), programs = Value::array(), active_activity = Value::null();
    Value lookup = Value::null(), lookups = Value::array(), devices = Value::array();
    Value counts = counts_value({});
    Value import_note = Value::null();
    std::string logbook{logbooks::kDefaultLogbookName};
    bool can_invite = false, listener = false;

    std::error_code ec;
    const std::filesystem::path database = state.folder / logbooks::kStoreFile;
    (void)std::filesystem::status(database, ec);
    // A missing file, or a path that cannot be queried, skips the store and leaves the defaults
    // standing; the error code form is used so that neither case throws.
    if (!ec && std::filesystem::exists(database, ec) && !ec) {
        store::Store store = logbooks::open_logbook_store(state);
        // A sole preset becomes the active one when none is; its failure is no failure here.
        try {
            // Runs before the transaction below, so the operating state read there already
            // includes its effect.
            store::activate_sole_preset(store);
        } catch (const Error&) {
        }
        store::Connection& c = store.connection();
        // The reads up to the commit share this transaction, so settings, counts and devices
        // describe one state of the store.
        store::Transaction tx(c, store::Transaction::Begin::Deferred);
        const store::PublicIdentity identity = store::load_identity(c);
        device = store::to_value(identity.device);
        // A key holder that learnt of its own revocation refuses to invite, revoke and enroll.
        can_invite = identity.has_authority && !store::get_revocation(c, identity.device.id);
        // While this is false, collection and fingerprint stay null and the programs list stays
        // empty; require_context is not called.
        const bool has_context = logbooks::is_set_up(c);
        if (has_context) {
            const store::Context context = store::require_context(c);
            collection = store::to_value(context);
            fingerprint = Value::string(crypto::key_fingerprint(context.authority));
        }
        relay = opt_text(store::get_meta_text(c, store::meta_keys::relay));
        // Both stored entries are read together into one state, which supplies the operating data
        // here and the active activity further down.
        const store::OperatingState op =
            store::read_operating_state(store::get_json_text(c, store::Table::meta, store::meta_keys::operating),
                                        store::get_json_text(c, store::Table::meta, store::meta_keys::active_activity));
        operating = store::reply_value(op.operating);
        sync_preferences = logbooks::load_sync_preferences(c);
        // Read typed like the rig's: a stored entry missing members shows their defaults.
        if (std::optional<wsjtx::WsjtxSettings> settings = wsjtx::get_wsjtx_settings(c))
            wsjtx.set("preferences", wsjtx::to_value(*settings));
        wsjtx.set("status", wsjtx_status_value(state.wsjtx_status->copy()));
        if (std::optional<store::RigSettings> settings = store::get_rig_settings(c))
            rig.set("preferences", store::to_value(*settings));
        rig.set("status", rig_status_value(state.rig_status->copy()));
        for (const store::Preset& preset : store::load_presets(c)) {
            Value p = Value::object();
            p.add("id", Value::string(preset.id.str()));
            p.add("name", Value::string(preset.name));
            p.add("operating", store::reply_value(preset.operating));
            presets.push(std::move(p));
        }
        // With no activity the member stays null.
        if (op.activity) active_activity = store::reply_value(*op.activity);
        logbook = logbooks::get_logbook_name(c);
        listener = store::is_listener_log(store);
        for (const store::LookupAccount& account : store::load_lookup_accounts(c)) {
            Value a = Value::object();
            a.add("provider", Value::string(std::string(store::provider_name(account.provider))));
            a.add("username", Value::string(account.username));
            // The first account loaded is also given alone as "lookup". It is copied before the
            // next line moves it into the list.
            if (lookup.is_null()) lookup = a;
            lookups.push(std::move(a));
        }
        import_note = interrupted_import(state.folder, c);
        counts = counts_value(projection::read_counts(c).views);
        // Combines the results copied from the shared status at the start with the rows of this
        // transaction.
        devices = device_views(c, live.device_sync);
        tx.commit();
        // After the read: listing may move the older program list, which writes.
        if (has_context)
            for (const programs::Program& p : programs::load_programs(store)) programs.push(programs::program_to_value(p));
    }

    // The prepared values are moved into the reply, so none of them may be used again after its
    // line.
    Value v = Value::object();
    v.add("sync_preferences", logbooks::to_value(sync_preferences));
    v.add("wsjtx", std::move(wsjtx));
    v.add("rig", std::move(rig));
    v.add("data_path", Value::string(state.folder.string()));
    v.add("device", std::move(device));
    v.add("collection", std::move(collection));
    v.add("fingerprint", std::move(fingerprint));
    v.add("can_invite", Value::from_bool(can_invite));
    v.add("counts", std::move(counts));
    v.add("devices", std::move(devices));
    v.add("lan_address", opt_text(live.lan_address));
    v.add("internet_address", opt_text(live.internet_address));
    v.add("invite_address", opt_text(live.invite_address));
    v.add("discovery", std::move(live.discovery));
    v.add("relay", std::move(relay));
    v.add("relay_locked", Value::from_bool(live.relay_locked));
    v.add("network_error", opt_text(live.network_error));
    v.add("connection_diagnostic", opt_text(live.connection_diagnostic));
    v.add("operating", std::move(operating));
    v.add("presets", std::move(presets));
    v.add("programs", std::move(programs));
    v.add("active_activity", std::move(active_activity));
    v.add("pairing", std::move(live.pairing));
    v.add("logbook", Value::string(logbook));
    v.add("listener", Value::from_bool(listener));
    v.add("lookup", std::move(lookup));
    v.add("lookups", std::move(lookups));
    // The count taken at the start of the build, not the current one.
    v.add("notice", Value::from_u64(live.notice));
    // Only while an import an earlier run left unfinished is to be told.
    if (!import_note.is_null()) v.add("import_note", std::move(import_note));
    return v;
}

}  // namespace

// With no notice object the count is the shared one.
json::Value build_snapshot(logbooks::DesktopState& state) { return snapshot_value(state, nullptr); }

// Here the count comes from the caller's own notice object, asked under the status lock.
json::Value build_snapshot(logbooks::DesktopState& state, logbooks::OwnNotice& own) { return snapshot_value(state, &own); }

}  // namespace vantrel::requests
