// A seeded simulation of several devices of one collection: they edit, delete, restore, resolve
// and erase contacts (and now and then a device holding the collection's key revokes another:
// besides the founder, some devices hold it as a recovery kit gives it; two key holders may
// revoke one device unbeknown to each other, and a key holder may be revoked itself, going on
// until it learns of it and refusing to revoke from then on) while deltas travel
// between them in random order, duplicated, shuffled, cut short and held back by partitions: a
// pair of devices that cannot reach each other, or the devices split into islands that work
// apart for a while and join again one by one in random order. At the end every partition
// heals and every device exchanges with every other;
// then all of them must hold the same events, views and state hash, every contact that was
// created validly and never validly erased must be there, no view may show an event that is not
// valid, every event of a device nobody revoked must count whatever it is built on, every
// contact such a device created must be shown on every device unless an erasure that counts
// took it, and a rebuild of each device from its own log must give what its incremental path
// gave.
//
//   vantrel-converge [--seed N | --seeds K [--first N]] [--devices D] [--ops O] [--revoke-twice] [--quiet]
//
// Revoking a device that another key holder has revoked unbeknown to the first is part of every
// run; --revoke-twice, which once turned it on, is still taken so that older replay lines run.
//
// The seed is also read from VANTREL_CONVERGENCE_SEED. A failing seed is printed with the
// command line that replays it.
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "crypto/memory_storage.h"
#include "base/error.h"
#include "model/qso.h"
#include "projection/erase.h"
#include "projection/local_changes.h"
#include "projection/port.h"
#include "projection/rebuild.h"
#include "projection/sync_support.h"
#include "store/bundle.h"
#include "store/collection.h"
#include "store/device_keys.h"
#include "store/membership.h"
#include "store/meta.h"
#include "store/store.h"
#include "store/sqlite.h"
#include "store/tables.h"

namespace fs = std::filesystem;
using namespace vantrel;

namespace {

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Settings {
    uint64_t first_seed = 1;
    uint64_t seeds = 1;
    int devices = 4;
    int ops = 300;
    bool quiet = false;
    // Two key holders may revoke one device, each unaware of the other's revocation.
    bool revoke_twice = true;
};

struct Stats {
    uint64_t ops = 0, refused = 0, deliveries = 0, events = 0, revocations = 0, purges = 0, conflicts = 0;
    uint64_t administrators = 0, splits = 0;
    // Revocations of a device revoked already elsewhere, of a key holder, and revocations that a
    // key holder which knew it was revoked itself refused.
    uint64_t second_revocations = 0, key_holders_revoked = 0, removed_refusals = 0;
    // Events of devices nobody revoked built on a removed device's change that does not count.
    uint64_t built_on_removed = 0;
};

// The texts a random operation may meet on a device whose picture of the log is behind: none of
// them is a fault.
bool expected_refusal(const std::string& message) {
    static const std::set<std::string> known = {
        std::string(store::kDeviceRevokedMessage),  std::string(projection::kIncompleteTrashMessage),
        std::string(projection::kErasedQsoMessage), std::string(projection::kOneAtATimeMessage),
        "cannot revoke current administrator",      "unknown device",
    };
    return known.count(message) > 0 || message == store::removed_device_message();
}

struct Device {
    fs::path dir;
    store::Store store;
    projection::Projection projection;
    Uuid id;

    store::Connection& c() { return store.connection(); }
};

class Simulation {
public:
    // With `key_holders`, up to two devices besides the founder hold the collection's key.
    Simulation(uint64_t seed, const Settings& settings, const fs::path& root, bool key_holders = true)
        : random_(seed), settings_(settings), root_(root) {
        devices_.reserve(static_cast<size_t>(settings.devices));
        devices_.push_back(make_device("dev0", true));
        administrators_.insert(0);
        // Up to two more devices hold the collection's key, as a device restored from a recovery
        // kit does; at least one device holds none.
        const size_t total = static_cast<size_t>(settings.devices);
        const size_t extra = key_holders ? std::min<size_t>(random_() % 3, total - 2) : 0;
        std::set<size_t> restored;
        while (restored.size() < extra) restored.insert(1 + random_() % (total - 1));
        for (int i = 1; i < settings.devices; ++i) {
            const std::string name = "dev" + std::to_string(i);
            if (restored.count(static_cast<size_t>(i))) {
                devices_.push_back(make_administrator(name));
                administrators_.insert(static_cast<size_t>(i));
                continue;
            }
            devices_.push_back(make_device(name, false));
            Device& newcomer = *devices_.back();
            const std::vector<store::SignedGrant> grants =
                store::enroll_peer(admin().store, store::load_identity(newcomer.c()).device, std::nullopt);
            store::save_join(newcomer.store, store::load_context(admin().c()), grants);
        }
        stats_.administrators = administrators_.size();
        // Everyone starts from the administrator's grants.
        for (size_t i = 1; i < devices_.size(); ++i) deliver(0, i, Delivery{});
    }

    Stats run() {
        std::uniform_int_distribution<int> percent(0, 99);
        for (int step = 0; step < settings_.ops; ++step) {
            step_ = step;
            try {
                maybe_partition(step);
                const int roll = percent(random_);
                if (roll < 55) {
                    operate(pick_device());
                } else {
                    const size_t from = pick_device(), to = pick_device();
                    if (from != to && !partitioned(from, to)) deliver(from, to, random_delivery());
                }
            } catch (const Failure& f) {
                throw Failure("step " + std::to_string(step) + ": " + f.what());
            }
        }
        step_ = settings_.ops;
        heal();
        check();
        return stats_;
    }

    // The fixed case: A creates X; B deletes and erases it; the administrator, who never heard
    // of B's changes, revokes B. C learns of the erasure first, the administrator of the
    // revocation; after they synchronise, both hold X and its history.
    Stats run_erasure_then_revocation() {
        if (devices_.size() < 3) throw Failure("the fixed case needs three devices");
        Device& a = admin();
        Device& b = at(1);
        const Uuid x = projection::append_events(a.store, {contact("DL1ERASE")}, {}, a.projection).at(0);
        contacts_.push_back(x);
        deliver(0, 1, Delivery{});
        deliver(0, 2, Delivery{});
        projection::apply_qso_change(b.store, x, store::Change::deletion(), heads(b, x), b.projection);
        projection::purge(b.store, {{x, heads(b, x)}}, b.projection);
        deliver(1, 2, Delivery{});  // C: the erasure first
        if (store::get_view_row(at(2).c(), x)) throw Failure("the erasure did not reach the third device");
        store::revoke_device(a.store, b.id, a.projection);
        ++stats_.revocations;
        deliver(0, 2, Delivery{});  // then the revocation
        deliver(1, 0, Delivery{});  // the administrator: the erasure after the revocation
        heal();
        check();
        for (auto& d : devices_)
            if (!store::get_view_row(d->c(), x)) throw Failure("X is missing on " + d->dir.filename().string());
        return stats_;
    }

    // The fixed case: E creates X; the administrator A revokes D while D is apart; D moves X to
    // the trash; C takes D's change and erases X, E takes C's erasure, and only then does C hear
    // of the revocation. C's erasure was built on a change that no longer counts, yet it took
    // X's content: it counts, and X is erased everywhere by it.
    Stats run_erasure_on_revoked_change() {
        if (devices_.size() < 4) throw Failure("the fixed case needs four devices");
        Device& c = at(1);
        Device& d = at(2);
        Device& e = at(3);
        const Uuid x = projection::append_events(e.store, {contact("DL1GONE")}, {}, e.projection).at(0);
        contacts_.push_back(x);
        for (size_t to : {0, 1, 2}) deliver(3, to, Delivery{});
        store::revoke_device(admin().store, d.id, admin().projection);
        ++stats_.revocations;
        projection::apply_qso_change(d.store, x, store::Change::deletion(), heads(d, x), d.projection);
        deliver(2, 1, Delivery{});  // C takes D's change
        projection::purge(c.store, {{x, heads(c, x)}}, c.projection);
        ++stats_.purges;
        deliver(1, 3, Delivery{});  // E takes the erasure
        deliver(0, 1, Delivery{});  // C hears of the revocation
        heal();
        check();
        for (auto& device : devices_) {
            const std::string name = device->dir.filename().string();
            if (store::get_view_row(device->c(), x)) throw Failure("X shows on " + name);
            const auto counted = rows(*device, "SELECT stored_uuid(device_id) FROM nodes WHERE stored_uuid(entity_id)='" +
                                                   x.str() + "' AND kind='purge' AND valid=1 AND refused=0");
            if (counted != std::vector<std::string>{c.id.str()}) throw Failure("C's erasure of X does not count on " + name);
        }
        return stats_;
    }

    // The fixed case: E creates X and hands it to D alone; D moves X to the trash and erases it,
    // and E takes the erasure, X's content then gone from both. The administrator, who never
    // heard of X nor of D's changes, revokes D, keeping none of them. D's erasure no longer
    // counts, and X comes back on every device from the copy E kept apart.
    Stats run_erasure_undone_by_a_later_revocation() {
        if (devices_.size() < 3) throw Failure("the fixed case needs three devices");
        Device& d = at(1);
        Device& e = at(2);
        const Uuid x = projection::append_events(e.store, {contact("DL1BACK")}, {}, e.projection).at(0);
        contacts_.push_back(x);
        deliver(2, 1, Delivery{});
        projection::apply_qso_change(d.store, x, store::Change::deletion(), heads(d, x), d.projection);
        projection::purge(d.store, {{x, heads(d, x)}}, d.projection);
        ++stats_.purges;
        deliver(1, 2, Delivery{});
        if (store::get_view_row(e.c(), x)) throw Failure("the erasure did not reach E");
        const store::SignedRevocation r = store::revoke_device(admin().store, d.id, admin().projection);
        if (r.body.through_sequence != 0) throw Failure("the administrator knew of D's changes");
        ++stats_.revocations;
        revoked_.insert(1);
        heal();
        check();
        for (auto& device : devices_)
            if (!store::get_view_row(device->c(), x)) throw Failure("X is missing on " + device->dir.filename().string());
        return stats_;
    }

private:
    struct Delivery {
        bool shuffle = false;
        bool twice = false;
        std::optional<size_t> cut;  // batches kept; the last kept one cut to a prefix of its events
    };

    std::unique_ptr<Device> make_device(const std::string& name, bool founder) {
        return open_device(name, store::create_profile(root_ / name, name, founder, storage_));
    }

    // A device of this collection that holds its key, its own grant signed with it.
    std::unique_ptr<Device> make_administrator(const std::string& name) {
        store::CollectionSeed seed{store::load_context(admin().c()).collection,
                                   std::move(*store::load_device_keys(admin().store).authority_secret)};
        return open_device(name, store::create_store(root_ / name, name, std::move(seed), storage_));
    }

    std::unique_ptr<Device> open_device(const std::string& name, store::Store s) {
        const fs::path dir = root_ / name;
        const Uuid id = store::load_identity(s.connection()).device.id;
        // Throw-away logbooks: waiting for the disk on every commit would only slow the run.
        s.connection().exec("PRAGMA synchronous=OFF");
        return std::unique_ptr<Device>(new Device{dir, std::move(s), {}, id});
    }

    Device& admin() { return *devices_.front(); }
    size_t index_of(const Uuid& device) const {
        for (size_t i = 0; i < devices_.size(); ++i)
            if (devices_[i]->id == device) return i;
        return devices_.size();
    }
    Device& at(size_t i) { return *devices_[i]; }

    size_t pick_device() { return std::uniform_int_distribution<size_t>(0, devices_.size() - 1)(random_); }

    model::Qso contact(const std::string& call) {
        static const char* bands[] = {"20m", "40m", "2m", "80m"};
        static const char* modes[] = {"CW", "SSB", "FT8"};
        model::Qso q;
        q.station_callsign = "SP1ABC";
        q.operator_ = "SP1ABC";
        q.call = call;
        q.start_utc = "2026-12-15T03:04:05Z";
        q.band = bands[random_() % 4];
        q.mode = modes[random_() % 3];
        q.comment = "note " + std::to_string(random_() % 1000);
        return q;
    }

    std::vector<std::string> heads(Device& d, const Uuid& id) {
        std::vector<std::string> out;
        if (auto view = store::get_view_row(d.c(), id))
            for (const store::Variant& v : view->variants) out.push_back(v.head);
        return out;
    }

    void operate(size_t index) {
        Device& d = at(index);
        ++stats_.ops;
        // Contacts are picked by the order the simulation created them, never by their random
        // ids or digests, so that a seed makes the same choices on every run.
        std::vector<store::QsoView> views;
        for (const Uuid& id : contacts_)
            if (std::optional<store::QsoView> view = store::get_view_row(d.c(), id)) views.push_back(std::move(*view));
        const int roll = std::uniform_int_distribution<int>(0, 99)(random_);
        try {
            // A key holder that has not heard of a revocation made elsewhere revokes more often,
            // so that two revocations of one device meet in every few runs.
            if (roll >= 88 && administrators_.count(index) && !unheard_revocations(index).empty()) {
                revoke_from(index);
                return;
            }
            if (views.empty() || roll < 30) {
                const model::Qso q = contact("DL" + std::to_string(random_() % 100000));
                contacts_.push_back(projection::append_events(d.store, {q}, {}, d.projection).at(0));
                return;
            }
            const store::QsoView& view = views[random_() % views.size()];
            std::vector<std::string> selected;
            for (const store::Variant& v : view.variants) selected.push_back(v.head);
            if (roll < 97 && view.conflict) ++stats_.conflicts;
            if (roll < 60) {
                // A correction, or the resolution of a conflict when there are several heads.
                model::Qso corrected = contact("SP" + std::to_string(roll));
                projection::apply_qso_change(d.store, view.id,
                                             view.deleted ? store::Change::restore(corrected) : store::Change::put(corrected),
                                             selected, d.projection);
            } else if (roll < 75) {
                if (view.deleted) {
                    projection::apply_qso_change(d.store, view.id, store::Change::restore(contact("OK1RE")), selected,
                                                 d.projection);
                } else {
                    projection::apply_qso_change(d.store, view.id, store::Change::deletion(), selected, d.projection);
                }
            } else if (roll < 97) {
                if (!view.deleted || view.conflict) {
                    projection::apply_qso_change(d.store, view.id, store::Change::deletion(), selected, d.projection);
                } else {
                    projection::purge(d.store, {{view.id, selected}}, d.projection);
                    ++stats_.purges;
                }
            } else if (administrators_.count(index)) {
                revoke_from(index);
            }
        } catch (const Error& e) {
            if (!expected_refusal(e.message()))
                throw Failure("operation on " + d.dir.filename().string() + " failed: " + e.message());
            ++stats_.refused;
        }
    }

    // The revoked devices whose revocation has not reached device `index`.
    std::vector<size_t> unheard_revocations(size_t index) {
        std::vector<size_t> out;
        for (size_t k : revoked_)
            if (k != index && !knows_revocation(at(index), k)) out.push_back(k);
        return out;
    }

    bool knows_revocation(Device& d, size_t device) {
        return !rows(d, "SELECT id FROM revocations WHERE id='" + at(device).id.str() + "'").empty();
    }

    // Any other device not revoked yet, so long as two devices stay unrevoked, or one that
    // another key holder revoked unbeknown to this one; now and then another key holder, so that
    // revoked key holders are met too.
    void revoke_from(size_t index) {
        Device& d = at(index);
        size_t victim = (index + 1 + random_() % (devices_.size() - 1)) % devices_.size();
        std::vector<size_t> holders;
        for (size_t k : administrators_)
            if (k != index) holders.push_back(k);
        if (!holders.empty() && random_() % 3 == 0) victim = holders[random_() % holders.size()];
        const std::vector<size_t> unheard = unheard_revocations(index);
        if (!unheard.empty() && random_() % 2 == 0) victim = unheard[random_() % unheard.size()];
        const bool again = revoked_.count(victim) > 0;
        if (knows_revocation(d, victim) || !(again ? settings_.revoke_twice : revoked_.size() + 2 < devices_.size())) return;
        try {
            const store::SignedRevocation r = store::revoke_device(d.store, at(victim).id, d.projection);
            if (std::getenv("VANTREL_CONVERGENCE_TRACE"))
                std::fprintf(stderr, "step %d: dev%zu revokes dev%zu through sequence %llu\n", step_, index, victim,
                             static_cast<unsigned long long>(r.body.through_sequence));
        } catch (const Error& e) {
            if (e.message() == store::removed_device_message()) ++stats_.removed_refusals;
            throw;
        }
        if (again) ++stats_.second_revocations;
        else if (administrators_.count(victim)) ++stats_.key_holders_revoked;
        revoked_.insert(victim);
        ++stats_.revocations;
    }

    Delivery random_delivery() {
        Delivery out;
        const int roll = std::uniform_int_distribution<int>(0, 99)(random_);
        out.shuffle = roll % 2 == 0;
        out.twice = roll < 10;
        if (roll >= 80) out.cut = static_cast<size_t>(random_() % 3);
        return out;
    }

    // One direction of a synchronisation, as the session would carry it: `to`'s knowledge, then
    // `from`'s delta batch by batch, each applied as a received bundle.
    void deliver(size_t from_index, size_t to_index, const Delivery& how) {
        Device& from = at(from_index);
        Device& to = at(to_index);
        ++stats_.deliveries;
        projection::Inventory inventory;
        inventory.events.devices = projection::knowledge_vector(to.c());
        projection::DeltaPlan plan = projection::collect_delta(from.c(), inventory);
        size_t batch_number = 0;
        for (;;) {
            projection::DeltaBatch batch = projection::load_events_json(plan, from.c());
            // The plan's order follows digests after a rebuild; cuts and shuffles start from an
            // order of the simulation's own (author, sequence) so that a seed replays exactly.
            std::sort(batch.bundle.events.begin(), batch.bundle.events.end(),
                      [&](const store::SignedEvent& x, const store::SignedEvent& y) {
                          return std::pair(index_of(x.body.device_id), x.body.sequence) <
                                 std::pair(index_of(y.body.device_id), y.body.sequence);
                      });
            const bool last = how.cut && batch_number == *how.cut;
            if (last && !batch.bundle.events.empty()) batch.bundle.events.resize(random_() % batch.bundle.events.size());
            if (how.shuffle) std::shuffle(batch.bundle.events.begin(), batch.bundle.events.end(), random_);
            stats_.events += batch.bundle.events.size();
            try {
                store::Bundle copy = batch.bundle;
                store::apply_bundle(to.store, std::move(copy), to.projection, store::Progress{});
                if (how.twice) store::apply_bundle(to.store, std::move(batch.bundle), to.projection, store::Progress{});
            } catch (const Error& e) {
                // A session cut short may leave out the event a revocation's frontier names; the
                // whole-log check then refuses the batch (nothing of it stays) and asks for a
                // complete sync, which a later delivery is.
                if (how.cut && e.message().find("retry complete sync") != std::string::npos) {
                    ++stats_.refused;
                    return;
                }
                if (std::getenv("VANTREL_CONVERGENCE_TRACE")) {
                    for (const store::SignedEvent& ev : batch.bundle.events)
                        std::fprintf(stderr, "  event of dev%zu seq %llu kind %d\n", index_of(ev.body.device_id),
                                     static_cast<unsigned long long>(ev.body.sequence), static_cast<int>(ev.body.payload.kind));
                    for (const store::SignedRevocation& r : batch.bundle.revocations)
                        std::fprintf(stderr, "  revocation of dev%zu through %llu\n", index_of(r.body.device),
                                     static_cast<unsigned long long>(r.body.through_sequence));
                    for (size_t i = 0; i < devices_.size(); ++i)
                        std::fprintf(stderr, "  dev%zu is %s\n", i, devices_[i]->id.str().c_str());
                    for (const auto& row : rows(to,
                                                "SELECT stored_uuid(device_id), sequence, stub, valid FROM nodes ORDER BY "
                                                "stored_uuid(device_id), sequence"))
                        std::fprintf(stderr, "  to has %s\n", row.c_str());
                }
                throw Failure("a delivery from " + from.dir.filename().string() + " to " + to.dir.filename().string() +
                              " failed: " + e.message());
            }
            if (last || !batch.more) return;
            ++batch_number;
        }
    }

    void maybe_partition(int step) {
        if (!island_of_.empty() && step >= next_join_) join_islands(step);
        if (step % 50 != 0) return;
        partition_.clear();
        const uint64_t roll = random_() % 10;
        if (roll < 4) {
            const size_t a = pick_device(), b = pick_device();
            if (a != b) partition_.insert({std::min(a, b), std::max(a, b)});
        } else if (roll < 7 && island_of_.empty()) {
            split(step);
        }
    }

    // Two to four islands, none empty, for 40 to 140 steps before the first two join.
    void split(int step) {
        const size_t count = 2 + random_() % std::min<size_t>(3, devices_.size() - 1);
        std::vector<size_t> order(devices_.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::shuffle(order.begin(), order.end(), random_);
        island_of_.assign(devices_.size(), 0);
        for (size_t i = 0; i < order.size(); ++i) island_of_[order[i]] = i < count ? i : static_cast<size_t>(random_() % count);
        islands_ = count;
        next_join_ = step + 40 + static_cast<int>(random_() % 100);
        ++stats_.splits;
    }

    // Two islands, picked at random, become one; the next pair joins 5 to 40 steps later.
    void join_islands(int step) {
        const size_t a = random_() % islands_;
        size_t b = random_() % (islands_ - 1);
        if (b >= a) ++b;
        for (size_t& island : island_of_) {
            if (island == std::max(a, b)) island = std::min(a, b);
            else if (island == islands_ - 1) island = std::max(a, b);
        }
        if (--islands_ == 1) {
            island_of_.clear();
            islands_ = 0;
            return;
        }
        next_join_ = step + 5 + static_cast<int>(random_() % 36);
    }

    bool partitioned(size_t a, size_t b) const {
        if (!island_of_.empty() && island_of_[a] != island_of_[b]) return true;
        return partition_.count({std::min(a, b), std::max(a, b)}) > 0;
    }

    std::string state_hash(Device& d) { return store::compute_state_hash(d.store, d.projection); }

    void heal() {
        partition_.clear();
        island_of_.clear();
        islands_ = 0;
        for (int round = 0; round < 8; ++round) {
            for (size_t i = 0; i < devices_.size(); ++i)
                for (size_t j = 0; j < devices_.size(); ++j)
                    if (i != j) deliver(i, j, Delivery{});
            // A removed device that knows it keeps its own later work shown apart, so its state
            // differs by that; the log itself must still be the same everywhere.
            std::set<std::string> hashes;
            std::set<std::vector<std::string>> logs;
            for (auto& d : devices_) {
                if (!removed(*d)) hashes.insert(state_hash(*d));
                logs.insert(rows(*d, "SELECT hex(id) FROM events ORDER BY id"));
            }
            if (std::getenv("VANTREL_CONVERGENCE_TRACE")) {
                for (auto& d : devices_)
                    std::fprintf(stderr, "round %d %s: %s events %zu views %zu stubs %zu\n", round, d->dir.filename().c_str(),
                                 state_hash(*d).substr(0, 8).c_str(), rows(*d, "SELECT hex(id) FROM events").size(),
                                 rows(*d, "SELECT id FROM views").size(),
                                 rows(*d, "SELECT hex(digest) FROM nodes WHERE stub=1").size());
            }
            if (hashes.size() == 1 && logs.size() == 1 && round > 0) return;
        }
        throw Failure("the devices did not come into step after 8 rounds of exchanges");
    }

    std::vector<std::string> rows(Device& d, const std::string& sql) {
        std::vector<std::string> out;
        store::Statement st = d.c().prepare(sql);
        while (st.step()) {
            std::string row;
            for (int i = 0; i < sqlite3_column_count(st.raw()); ++i) {
                if (i) row += "|";
                if (st.is_null(i)) row += "NULL";
                else if (sqlite3_column_type(st.raw(), i) == SQLITE_INTEGER) row += std::to_string(st.integer(i));
                else row += st.text(i);
            }
            out.push_back(std::move(row));
        }
        return out;
    }

    // Whether the device holds its own removal.
    bool removed(Device& d) { return knows_revocation(d, index_of(d.id)); }

    void check() {
        size_t reference = 0;
        while (removed(at(reference))) ++reference;  // two devices are never revoked
        Device& first = at(reference);
        const std::string hash = state_hash(first);
        // How often a device in good standing built on a removed device's change that does not
        // count: the mix must keep revocations crossing edits and erasures.
        stats_.built_on_removed += rows(first,
                                        // A node's parents are its parents' digests one after another.
                                        "WITH RECURSIVE p(digest, parent, rest) AS ("
                                        "SELECT digest, NULL, parents FROM nodes "
                                        "WHERE stored_uuid(device_id) NOT IN (SELECT id FROM revocations) "
                                        "UNION ALL SELECT digest, substr(rest, 1, 32), substr(rest, 33) FROM p "
                                        "WHERE length(rest) >= 32) "
                                        "SELECT DISTINCT hex(p.digest) FROM p JOIN nodes q ON q.digest = p.parent "
                                        "WHERE q.valid=0")
                                       .size();
        const auto events = rows(first, "SELECT hex(id) FROM events ORDER BY id");
        const auto views = rows(first, "SELECT id, stored_text(json) FROM views ORDER BY id");
        for (auto& device : devices_) {
            Device& d = *device;
            const std::string name = d.dir.filename().string();
            const bool gone = removed(d);
            if (rows(d, "SELECT hex(id) FROM events ORDER BY id") != events) throw Failure("events of " + name + " differ");
            if (!gone) {
                if (state_hash(d) != hash) throw Failure("state hash of " + name + " differs");
                if (rows(d, "SELECT id, stored_text(json) FROM views ORDER BY id") != views)
                    throw Failure("views of " + name + " differ");
            } else {
                // A removed device shows what the others show, but where its own later work
                // stands: such a view says it is not shared, and every contact that work touched
                // is shown, unless an erasure that counts took it.
                std::map<std::string, std::string> own;
                for (const std::string& row : rows(d, "SELECT id || '|' || stored_text(json) FROM views"))
                    own.emplace(row.substr(0, 36), row.substr(37));
                for (const std::string& row : views) {
                    const auto found = own.find(row.substr(0, 36));
                    if (found == own.end()) throw Failure("a contact the others show is missing on removed " + name);
                    if (found->second != row.substr(37) && found->second.find("\"unshared\":true") == std::string::npos)
                        throw Failure("a view of removed " + name + " differs without saying it is not shared");
                }
                if (!rows(d,
                          "SELECT v.id FROM views v WHERE json_extract(stored_text(v.json), '$.unshared') IS 1 AND NOT EXISTS "
                          "(SELECT 1 FROM json_each(stored_text(v.json), '$.variants') h JOIN nodes n "
                          "ON lower(hex(n.digest)) = json_extract(h.value, '$.head') WHERE n.valid=0 AND "
                          "stored_uuid(n.device_id)='" +
                              d.id.str() + "')")
                         .empty())
                    throw Failure("a view of removed " + name + " says it is not shared but shows no work of its own");
                if (!rows(d,
                          "SELECT DISTINCT stored_uuid(n.entity_id) FROM nodes n WHERE n.valid=0 AND n.stub=0 AND n.kind != "
                          "'purge' "
                          "AND stored_uuid(n.device_id)='" +
                              d.id.str() +
                              "' AND NOT EXISTS (SELECT 1 FROM nodes p WHERE p.entity_id=n.entity_id AND p.kind='purge' "
                              "AND p.valid=1 AND p.refused=0) "
                              "AND NOT EXISTS (SELECT 1 FROM views v WHERE v.id=stored_uuid(n.entity_id))")
                         .empty())
                    throw Failure("work removed " + name + " did before it heard of its removal is not shown on it");
            }
            // No view shows an event that is not valid (a revoked device's later work among them),
            // but a removed device's own, shown there alone.
            if (!rows(d,
                      "SELECT v.id FROM views v, json_each(stored_text(v.json), '$.variants') h "
                      "LEFT JOIN nodes n ON lower(hex(n.digest)) = json_extract(h.value, '$.head') "
                      "WHERE n.valid IS NOT 1 AND NOT (stored_uuid(n.device_id) IS '" +
                          d.id.str() + "' AND json_extract(stored_text(v.json), '$.unshared') IS 1)")
                     .empty())
                throw Failure("a view of " + name + " shows an event that is not valid");
            // Every contact created validly and never validly erased is there, unless part of its
            // history is gone from every device (an erasure undone by a revocation after the last
            // copy went): a stub is never shown.
            const auto missing = rows(d,
                                      "SELECT DISTINCT stored_uuid(c.entity_id) FROM nodes c WHERE c.creation=1 AND c.valid=1 "
                                      "AND NOT EXISTS (SELECT 1 FROM nodes g WHERE g.entity_id=c.entity_id AND g.stub=1) "
                                      "AND NOT EXISTS (SELECT 1 FROM nodes p WHERE p.entity_id=c.entity_id AND p.kind='purge' "
                                      "AND p.valid=1 AND p.refused=0) "
                                      "AND NOT EXISTS (SELECT 1 FROM views v WHERE v.id=stored_uuid(c.entity_id))");
            if (!missing.empty()) {
                if (std::getenv("VANTREL_CONVERGENCE_TRACE"))
                    for (const auto& row : rows(d,
                                                "SELECT stored_uuid(device_id), sequence, kind, stub, valid, refused, creation "
                                                "FROM nodes WHERE stored_uuid(entity_id)='" +
                                                    missing.front() + "' ORDER BY ord"))
                        std::fprintf(stderr, "  missing contact's node %s\n", row.c_str());
                throw Failure("a contact that was never validly erased is missing on " + name);
            }
            // A device nobody revoked keeps its work: each of its events counts, whatever it is
            // built on, and every contact it created is shown on every device unless an erasure
            // that counts took it.
            const auto passed_over = rows(d,
                                          "SELECT hex(n.digest) FROM nodes n WHERE n.valid=0 "
                                          "AND stored_uuid(n.device_id) NOT IN (SELECT id FROM revocations)");
            if (!passed_over.empty()) throw Failure("an event of a device nobody revoked does not count on " + name);
            const auto hidden = rows(d,
                                     "SELECT DISTINCT stored_uuid(c.entity_id) FROM nodes c WHERE c.creation=1 "
                                     "AND stored_uuid(c.device_id) NOT IN (SELECT id FROM revocations) "
                                     "AND NOT EXISTS (SELECT 1 FROM nodes p WHERE p.entity_id=c.entity_id AND p.kind='purge' "
                                     "AND p.valid=1 AND p.refused=0) "
                                     "AND NOT EXISTS (SELECT 1 FROM views v WHERE v.id=stored_uuid(c.entity_id))");
            if (!hidden.empty()) {
                if (std::getenv("VANTREL_CONVERGENCE_TRACE"))
                    for (const auto& row : rows(d,
                                                "SELECT stored_uuid(device_id), sequence, kind, stub, valid, refused, creation "
                                                "FROM nodes WHERE stored_uuid(entity_id)='" +
                                                    hidden.front() + "' ORDER BY ord"))
                        std::fprintf(stderr, "  hidden contact's node %s\n", row.c_str());
                throw Failure("a contact of a device nobody revoked is not shown on " + name);
            }
            // The whole log, checked and derived again, gives what the incremental path gave.
            const auto own_views = rows(d, "SELECT id, stored_text(json) FROM views ORDER BY id");
            const auto own_nodes = rows(d, "SELECT hex(digest), valid, stub, refused FROM nodes ORDER BY digest");
            store::in_transaction(d.c(), store::Transaction::Begin::Immediate, [&](store::Connection& c) {
                return projection::rebuild_projection(c, store::load_context(c), store::Progress{});
            });
            if (rows(d, "SELECT id, stored_text(json) FROM views ORDER BY id") != own_views)
                throw Failure("a rebuild of " + name + " gives other views");
            if (rows(d, "SELECT hex(digest), valid, stub, refused FROM nodes ORDER BY digest") != own_nodes)
                throw Failure("a rebuild of " + name + " gives another graph");
            if (!gone && state_hash(d) != hash) throw Failure("a rebuild of " + name + " gives another state hash");
        }
    }

    std::mt19937_64 random_;
    Settings settings_;
    fs::path root_;
    std::shared_ptr<crypto::MemoryStorage> storage_ = std::make_shared<crypto::MemoryStorage>();
    std::vector<std::unique_ptr<Device>> devices_;
    std::set<size_t> administrators_;  // devices holding the collection's key
    std::set<size_t> revoked_;
    std::vector<Uuid> contacts_;  // in the order the simulation created them
    std::set<std::pair<size_t, size_t>> partition_;
    std::vector<size_t> island_of_;  // each device's island while the devices are split; else empty
    size_t islands_ = 0;
    int next_join_ = 0;
    int step_ = 0;
    Stats stats_;
};

// In $TMPDIR when it is set (a memory file system spares long runs the disk), else /tmp.
fs::path temporary_root() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/vantrel-converge-XXXXXX";
    const char* made = mkdtemp(pattern.data());
    if (!made) throw std::runtime_error("mkdtemp failed");
    return made;
}

uint64_t number(const char* text, const char* what) {
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (!end || *end || end == text) throw std::runtime_error(std::string("not a number for ") + what + ": " + text);
    return value;
}

}  // namespace

int main(int argc, char** argv) {
    Settings settings;
    try {
        if (const char* seed = std::getenv("VANTREL_CONVERGENCE_SEED")) settings.first_seed = number(seed, "the seed");
        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i];
            auto value = [&](const char* what) {
                if (i + 1 >= argc) throw std::runtime_error(arg + " needs a value");
                return number(argv[++i], what);
            };
            if (arg == "--seed") {
                settings.first_seed = value("--seed");
                settings.seeds = 1;
            } else if (arg == "--seeds") {
                settings.seeds = value("--seeds");
            } else if (arg == "--first") {
                settings.first_seed = value("--first");
            } else if (arg == "--devices") {
                settings.devices = static_cast<int>(value("--devices"));
            } else if (arg == "--ops") {
                settings.ops = static_cast<int>(value("--ops"));
            } else if (arg == "--quiet") {
                settings.quiet = true;
            } else if (arg == "--revoke-twice") {
                settings.revoke_twice = true;
            } else {
                throw std::runtime_error("unknown argument " + arg);
            }
        }
        if (settings.devices < 3 || settings.devices > 16) throw std::runtime_error("--devices must be 3..16");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vantrel-converge: %s\n", e.what());
        return 2;
    }

    const auto start = std::chrono::steady_clock::now();
    Stats total;
    uint64_t failed = 0, passed = 0;
    auto add = [&](const Stats& s) {
        total.ops += s.ops;
        total.refused += s.refused;
        total.deliveries += s.deliveries;
        total.events += s.events;
        total.revocations += s.revocations;
        total.purges += s.purges;
        total.conflicts += s.conflicts;
        total.administrators += s.administrators;
        total.splits += s.splits;
        total.second_revocations += s.second_revocations;
        total.key_holders_revoked += s.key_holders_revoked;
        total.removed_refusals += s.removed_refusals;
        total.built_on_removed += s.built_on_removed;
    };
    auto attempt = [&](const std::string& label, const std::string& replay, auto&& body) {
        const fs::path root = temporary_root();
        try {
            const Stats s = body(root);
            add(s);
            ++passed;
            if (!settings.quiet)
                std::printf(
                    "%s: converged (%llu operations, %llu refused, %llu deliveries, %llu purges, %llu "
                    "revocations by %llu key holders, %llu splits into islands)\n",
                    label.c_str(), static_cast<unsigned long long>(s.ops), static_cast<unsigned long long>(s.refused),
                    static_cast<unsigned long long>(s.deliveries), static_cast<unsigned long long>(s.purges),
                    static_cast<unsigned long long>(s.revocations), static_cast<unsigned long long>(s.administrators),
                    static_cast<unsigned long long>(s.splits));
        } catch (const std::exception& e) {
            ++failed;
            std::printf("%s: FAILED: %s\n  replay: %s\n", label.c_str(), e.what(), replay.c_str());
        }
        std::error_code ec;
        fs::remove_all(root, ec);
    };

    attempt("fixed case: erasure, then revocation", "vantrel-converge",
            [&](const fs::path& root) { return Simulation(0, settings, root, false).run_erasure_then_revocation(); });
    attempt("fixed case: erasure undone by a later revocation", "vantrel-converge", [&](const fs::path& root) {
        return Simulation(0, settings, root, false).run_erasure_undone_by_a_later_revocation();
    });
    if (settings.devices >= 4)
        attempt("fixed case: erasure built on a revoked device's change", "vantrel-converge",
                [&](const fs::path& root) { return Simulation(0, settings, root, false).run_erasure_on_revoked_change(); });
    for (uint64_t seed = settings.first_seed; seed < settings.first_seed + settings.seeds; ++seed) {
        const std::string replay = "vantrel-converge --seed " + std::to_string(seed) + " --devices " +
                                   std::to_string(settings.devices) + " --ops " + std::to_string(settings.ops);
        attempt("seed " + std::to_string(seed), replay,
                [&](const fs::path& root) { return Simulation(seed, settings, root).run(); });
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf(
        "%llu seeds × %d devices × %d operations: %llu deliveries carrying %llu events, %llu conflicts met, "
        "%llu purges, %llu revocations (%llu of a device revoked elsewhere already, %llu of key holders, %llu "
        "refused by a key holder that knew it was revoked), %llu splits into islands, %llu changes of devices in good "
        "standing built on a removed device's change that does not count, in %.1f s\n",
        static_cast<unsigned long long>(settings.seeds), settings.devices, settings.ops,
        static_cast<unsigned long long>(total.deliveries), static_cast<unsigned long long>(total.events),
        static_cast<unsigned long long>(total.conflicts), static_cast<unsigned long long>(total.purges),
        static_cast<unsigned long long>(total.revocations), static_cast<unsigned long long>(total.second_revocations),
        static_cast<unsigned long long>(total.key_holders_revoked), static_cast<unsigned long long>(total.removed_refusals),
        static_cast<unsigned long long>(total.splits), static_cast<unsigned long long>(total.built_on_removed), seconds);
    std::printf("%llu passed, %llu failed\n", static_cast<unsigned long long>(passed), static_cast<unsigned long long>(failed));
    return failed == 0 ? 0 : 1;
}
