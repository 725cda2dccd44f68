#include "network/sync.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <thread>

#include "claim/bundle_checks.h"
#include "crypto/sign.h"
#include "crypto/signed.h"
#include "base/error.h"
#include "base/language.h"
#include "json/writer.h"
#include "projection/parallel.h"
#include "projection/sync_support.h"
#include "store/bundle.h"
#include "store/checkpoint.h"
#include "store/device_keys.h"
#include "store/meta.h"
#include "store/parallel_pass.h"
#include "store/sqlite.h"
#include "store/sqlite_error.h"
#include "store/tables.h"
#include "store/write_turn.h"
#include "base/time.h"

namespace vantrel::network {
namespace {

bool hex64(std::string_view text) {
    if (text.size() != 64) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

size_t carried_text_bytes(const std::vector<store::SignedEvent>& events) {
    size_t total = 0;
    for (const store::SignedEvent& e : events) total += crypto::write_signed_compact(e).size();
    return total;
}

}  // namespace

std::string peer_busy_text() {
    return bilingual("drugi komputer importuje dziennik; spróbuj ponownie za chwilę",
                     "the other computer is importing a log; try again in a moment");
}

std::string own_busy_text() {
    return bilingual("ten dziennik jest zajęty zapisem (na przykład importem); spróbuj ponownie za chwilę",
                     "this logbook is busy writing (an import, say); try again in a moment");
}

std::string peer_disk_full_text() {
    // What it stored before the disk filled stays there; the next synchronisation sends the rest.
    return bilingual(
        "na drugim urządzeniu brakuje miejsca na dysku, więc nie zapisało ono wszystkiego, co mu wysłano — zwolnij na "
        "nim miejsce i zsynchronizuj ponownie",
        "the other device's disk is full, so it could not store all that was sent to it — free some space on it and "
        "synchronise again");
}

std::string removed_device_text() {
    return bilingual(
        "ten komputer został usunięty z urządzeń dziennika i nie może do niego dołączyć ponownie; zapisane tu "
        "łączności zostają na tym komputerze",
        "this computer was removed from the logbook's devices and cannot join it again; the contacts kept "
        "here stay on this computer");
}

bool is_disk_full(const std::exception& failure) {
    if (const auto* sqlite = dynamic_cast<const store::SqliteError*>(&failure))
        if (store::classify_store_failure(*sqlite) == store::StoreFailure::DiskFull) return true;
    // A failure wrapped on its way up keeps only SQLite's text.
    const auto* error = dynamic_cast<const Error*>(&failure);
    const std::string text = error ? error->chain() : failure.what();
    return text.find("database or disk is full") != std::string::npos;
}

std::optional<std::string> own_store_failure_text(const std::exception& failure) {
    store::StoreFailure kind = store::StoreFailure::Other;
    if (const auto* sqlite = dynamic_cast<const store::SqliteError*>(&failure)) kind = store::classify_store_failure(*sqlite);
    if (kind == store::StoreFailure::Other && is_disk_full(failure)) kind = store::StoreFailure::DiskFull;
    // Each batch is stored in a transaction of its own: what came before the failure stays.
    switch (kind) {
        case store::StoreFailure::DiskFull:
            return bilingual(
                "na dysku tego komputera brakuje miejsca, więc nie zapisał on wszystkiego, co przysłało drugie "
                "urządzenie; to, co już zapisał, zostaje — zwolnij miejsce na tym komputerze i zsynchronizuj ponownie",
                "this computer's disk is full, so it could not store all that the other device sent; what it stored "
                "stays — free some space on this computer and synchronise again");
        case store::StoreFailure::ReadOnly:
            return bilingual(
                "ten komputer nie może zapisywać w folderze swojego dziennika (jest tylko do odczytu albo brak do niego "
                "dostępu), więc nie przyjął tego, co przysłało drugie urządzenie — nadaj programowi prawo zapisu i "
                "zsynchronizuj ponownie",
                "this computer cannot write in its logbook's folder (it is read-only or out of reach), so it did not "
                "take what the other device sent — give the program write access and synchronise again");
        case store::StoreFailure::Damaged:
            return bilingual(
                "plik dziennika na tym komputerze jest uszkodzony, więc wymiana się przerwała — zachowaj kopię pliku i "
                "przywróć dziennik z kopii zapasowej albo dołącz ten komputer ponownie",
                "this computer's logbook file is damaged, so the exchange stopped — keep a copy of the file and restore "
                "the logbook from a backup or join this computer again");
        case store::StoreFailure::DiskError:
            return bilingual(
                "dysk tego komputera nie odczytał albo nie zapisał pliku dziennika, więc wymiana się przerwała — "
                "sprawdź dysk i zsynchronizuj ponownie",
                "this computer's disk failed to read or write the logbook file, so the exchange stopped — check the "
                "disk and synchronise again");
        case store::StoreFailure::Other: break;
    }
    return std::nullopt;
}

std::string same_rules_differ_text() {
    return bilingual(
        "oba urządzenia mają te same wpisy i liczą stan dziennika według tych samych reguł, a mimo to wychodzi im "
        "inny stan, więc ponowna synchronizacja tego nie zmieni",
        "both devices hold the same records and count the logbook's state by the same rules, yet their states "
        "differ, so synchronising again will not mend it");
}

std::chrono::milliseconds sync_write_wait() { return session_times().step / 2; }

namespace {

std::string peer_error_text(const ErrorMessage& error) {
    if (error.message == kLogbookBusyText) return peer_busy_text();
    if (error.message == kDiskFullText) return peer_disk_full_text();
    if (error.message == store::kDeviceRevokedMessage) return removed_device_text();
    return "peer: " + error.message;
}

}  // namespace

Message read_message(Session& session) {
    Message m = decode_message(read_message_text(session));
    if (const auto* error = std::get_if<ErrorMessage>(&m)) throw Error(peer_error_text(*error));
    return m;
}

std::optional<std::string> pending_peer_error(Session& session) {
    try {
        const Message m = decode_message(read_message_text(session));
        if (const auto* error = std::get_if<ErrorMessage>(&m)) return peer_error_text(*error);
    } catch (const std::exception&) {
        // Nothing readable came: the failure of the write is the one to tell.
    }
    return std::nullopt;
}

void write_message(Session& session, const Message& message) { write_message_text(session, encode_message(message)); }

projection::KnowledgeVector local_knowledge_vector(store::Connection& connection) {
    projection::KnowledgeVector v;
    v.devices = projection::knowledge_vector(connection);
    projection::check_knowledge_vector(v);
    return v;
}

projection::Inventory build_inventory(store::Connection& c) {
    using store::SignedTable;
    projection::Inventory out;
    out.events = local_knowledge_vector(c);
    out.packs = store::load_ids(c, SignedTable::packs);
    out.links = store::load_ids(c, SignedTable::links);
    out.presets = store::load_ids(c, SignedTable::presets);
    out.settings = store::load_ids(c, SignedTable::settings);
    out.routes = store::load_ids(c, SignedTable::routes);
    out.claims = store::load_ids(c, SignedTable::claims);
    out.peer_claims = store::load_ids(c, SignedTable::peer_claims);
    out.proofs = store::load_ids(c, SignedTable::proofs);
    return out;
}

void check_inventory(const projection::Inventory& inv) {
    projection::check_knowledge_vector(inv.events);
    // An inventory names at most what one bundle may carry.
    namespace L = store::bundle_limits;
    if (inv.packs.size() > L::packs || inv.links.size() > L::links || inv.presets.size() > L::presets ||
        inv.settings.size() > L::settings || inv.routes.size() > L::routes || inv.claims.size() > L::claims ||
        inv.peer_claims.size() > L::peer_claims || inv.proofs.size() > L::proofs)
        throw Error("inventory too large");
    for (const store::IdSet* set :
         {&inv.packs, &inv.links, &inv.presets, &inv.settings, &inv.routes, &inv.claims, &inv.peer_claims, &inv.proofs})
        for (const std::string& id : *set)
            if (!hex64(id)) throw Error("invalid inventory hash");
}

void send_deltas(Session& session, store::Store& store, const projection::Inventory& peer) {
    send_planned_deltas(session, store, projection::collect_delta(store.connection(), peer));
}

namespace {

// This side's batches written to the peer on a thread of their own while the session's thread
// reads the next from the store and encodes it, so that neither the store nor the encoding waits
// for the wire. At most one text waits while one is written. Only this thread touches the
// session until it is joined; the store stays with the session's thread.
class DeltaWriter {
public:
    explicit DeltaWriter(Session& session) : session_(session), thread_([this] { run(); }) {}
    ~DeltaWriter() {
        {
            const std::lock_guard<std::mutex> hold(lock_);
            closing_ = true;
            // Abandoned: the batch not yet begun is not sent.
            queued_.reset();
        }
        changed_.notify_all();
        if (thread_.joinable()) thread_.join();
    }
    DeltaWriter(const DeltaWriter&) = delete;
    DeltaWriter& operator=(const DeltaWriter&) = delete;

    // Queues the next message's text once the one queued before is being written; the failure
    // of an earlier write instead, once the writing has ended.
    void send(std::string text) {
        {
            std::unique_lock<std::mutex> hold(lock_);
            changed_.wait(hold, [&] { return !queued_ || failure_; });
            if (failure_) std::rethrow_exception(failure_);
            queued_ = std::move(text);
        }
        changed_.notify_all();
    }

    // Waits until every text queued is written and joins the thread; a write's failure.
    void finish() {
        {
            const std::lock_guard<std::mutex> hold(lock_);
            closing_ = true;
        }
        changed_.notify_all();
        thread_.join();
        if (failure_) std::rethrow_exception(failure_);
    }

private:
    void run() {
        for (;;) {
            std::string text;
            {
                std::unique_lock<std::mutex> hold(lock_);
                changed_.wait(hold, [&] { return queued_ || closing_; });
                if (!queued_) return;
                text = std::move(*queued_);
                queued_.reset();
            }
            // The session's thread may read and encode the next batch from here on.
            changed_.notify_all();
            try {
                write_message_text(session_, text);
                extend_session_deadline(session_);
            } catch (...) {
                {
                    const std::lock_guard<std::mutex> hold(lock_);
                    failure_ = std::current_exception();
                    queued_.reset();
                }
                changed_.notify_all();
                return;
            }
        }
    }

    Session& session_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::optional<std::string> queued_;
    std::exception_ptr failure_;
    bool closing_ = false;
    std::thread thread_;  // last: it starts once the rest is in place
};

}  // namespace

void send_planned_deltas(Session& session, store::Store& store, projection::DeltaPlan plan) {
    // A WSJT-X contact is committed without a flush of its own while its spool holds it; before
    // any event leaves this computer it is on disk here, so that a power cut cannot make this
    // device sign another event under a number a peer already holds.
    store::flush_write_ahead_file(store.connection());
    DeltaWriter writer(session);
    for (;;) {
        projection::DeltaBatch batch = projection::load_events_json(plan, store.connection());
        const bool more = batch.more;
        writer.send(encode_message(Delta{std::move(batch.bundle), more}));
        if (!more) break;
    }
    writer.finish();
}

namespace {

// The signing keys of the devices this side knows as a receive begins.
using SigningKeys = std::map<Uuid, std::string>;

// A batch as read: its records, and its events given their stored texts and digests with their
// signatures checked where the author's key is known. None when some event's text could not be
// made: the events are then left in the bundle, to fail in its transaction with the words they
// always did.
struct ReadBatch {
    store::Bundle bundle;
    std::optional<std::vector<store::PreparedEvent>> prepared;
    bool more = false;
};

std::optional<std::vector<store::PreparedEvent>> prepare_received(std::vector<store::SignedEvent>& events,
                                                                  const SigningKeys& keys) {
    const size_t n = events.size();
    std::vector<store::PreparedEvent> prepared(n);
    for (size_t i = 0; i < n; ++i) prepared[i].event = std::move(events[i]);
    events.clear();
    std::vector<char> failed(n, 0);
    store::run_chunks(n, store::plan_pass(n, store::available_processors()),
                      [&](size_t begin, size_t end) {
                          for (size_t i = begin; i < end; ++i) {
                              store::PreparedEvent& p = prepared[i];
                              try {
                                  projection::EventText text = projection::digest_prepare_item(p.event);
                                  p.json = std::move(text.json);
                                  p.digest = text.digest;
                              } catch (const std::exception&) {
                                  failed[i] = 1;
                                  continue;
                              }
                              const auto key = keys.find(p.event.body.device_id);
                              if (key == keys.end()) continue;
                              try {
                                  crypto::verify_record(p.event, key->second, crypto::tag::kEvent);
                                  p.checked_signing_key = key->second;
                              } catch (const std::exception&) {
                                  // The transaction checks it again and tells why it fails.
                              }
                          }
                      },
                      {});
    if (std::find(failed.begin(), failed.end(), 1) == failed.end()) return prepared;
    for (store::PreparedEvent& p : prepared) events.push_back(std::move(p.event));
    return std::nullopt;
}

// The peer's batches read, decoded and prepared on a thread of their own while the session's
// thread applies the one before, so that neither the wire nor the decoding nor the signatures
// wait for the store. At most one batch waits to be applied and one more is being read. Only
// this thread touches the session until it is joined; the store stays with the session's thread.
class DeltaReader {
public:
    DeltaReader(Session& session, SigningKeys keys) : session_(session), keys_(std::move(keys)), thread_([this] { run(); }) {}
    ~DeltaReader() { stop(); }
    DeltaReader(const DeltaReader&) = delete;
    DeltaReader& operator=(const DeltaReader&) = delete;

    // The next batch in the order the peer sent it; once those before it are taken, the failure
    // that ended the reading ("expected peer delta" for another message).
    ReadBatch next() {
        std::unique_lock<std::mutex> hold(lock_);
        changed_.wait(hold, [&] { return ready_ || failure_ || finished_; });
        if (ready_) {
            ReadBatch batch = std::move(*ready_);
            ready_.reset();
            hold.unlock();
            changed_.notify_all();
            return batch;
        }
        if (failure_) std::rethrow_exception(failure_);
        throw Error("expected peer delta");
    }

    // Ends the reading and joins it. A read still waiting is cut only when the batches are
    // abandoned (a failure here): after the last one nothing is read, and the session goes on.
    void stop() noexcept {
        bool cut = false;
        {
            const std::lock_guard<std::mutex> hold(lock_);
            stopping_ = true;
            cut = reading_;
        }
        changed_.notify_all();
        if (cut) session_.transport->stop_reading();
        if (thread_.joinable()) thread_.join();
    }

private:
    void run() {
        try {
            for (;;) {
                {
                    const std::lock_guard<std::mutex> hold(lock_);
                    if (stopping_) break;
                    reading_ = true;
                }
                Message m = read_message(session_);
                {
                    const std::lock_guard<std::mutex> hold(lock_);
                    reading_ = false;
                }
                auto* delta = std::get_if<Delta>(&m);
                if (!delta) throw Error("expected peer delta");
                extend_session_deadline(session_);
                ReadBatch batch;
                batch.more = delta->more;
                batch.bundle = std::move(delta->bundle);
                batch.prepared = prepare_received(batch.bundle.events, keys_);
                const bool more = batch.more;
                {
                    std::unique_lock<std::mutex> hold(lock_);
                    changed_.wait(hold, [&] { return !ready_ || stopping_; });
                    if (stopping_) break;
                    ready_ = std::move(batch);
                }
                changed_.notify_all();
                if (!more) break;
            }
        } catch (...) {
            const std::lock_guard<std::mutex> hold(lock_);
            reading_ = false;
            failure_ = std::current_exception();
        }
        {
            const std::lock_guard<std::mutex> hold(lock_);
            finished_ = true;
        }
        changed_.notify_all();
    }

    Session& session_;
    const SigningKeys keys_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::optional<ReadBatch> ready_;
    std::exception_ptr failure_;
    bool reading_ = false;
    bool stopping_ = false;
    bool finished_ = false;
    std::thread thread_;  // last: it starts once the rest is in place
};

}  // namespace

void receive_deltas(Session& session, store::Store& store, store::ProjectionPort& projection) {
    SigningKeys keys;
    for (const store::SignedGrant& g : store::load_grants(store.connection())) keys[g.body.device.id] = g.body.device.signing_key;
    std::vector<store::SignedEvent> carried;
    size_t received = 0;
    DeltaReader reader(session, std::move(keys));
    for (;;) {
        ReadBatch batch = reader.next();
        received += batch.prepared ? batch.prepared->size() : batch.bundle.events.size();
        store::AppliedBundle applied;
        if (batch.prepared) {
            // Events held back from earlier batches go first, as they came.
            std::vector<store::PreparedEvent> events;
            events.reserve(carried.size() + batch.prepared->size());
            for (store::SignedEvent& e : carried) events.push_back(store::prepare_event(std::move(e)));
            carried.clear();
            for (store::PreparedEvent& p : *batch.prepared) events.push_back(std::move(p));
            batch.prepared.reset();
            applied = store::apply_prepared_bundle(store, std::move(batch.bundle), std::move(events), projection,
                                                   store::Progress{}, claim::record_checks());
        } else {
            store::Bundle bundle = std::move(batch.bundle);
            if (!carried.empty()) {
                for (store::SignedEvent& e : bundle.events) carried.push_back(std::move(e));
                bundle.events = std::move(carried);
                carried.clear();
            }
            applied = store::apply_bundle(store, std::move(bundle), projection, store::Progress{}, claim::record_checks());
        }
        carried = std::move(applied.deferred);
        // A peer could otherwise make this side hold any amount of events that never fit.
        if (!carried.empty() && carried_text_bytes(carried) > kMaxCarriedEventBytes)
            throw Error(std::string(store::kMissingPreviousMessage));
        if (!batch.more) break;
    }
    if (!carried.empty()) throw Error(std::string(store::kMissingPreviousMessage));
    // SQLite's own checkpoints leave the log as large as its size limit; after a large sync it is
    // emptied, as after an import. Housekeeping: it never fails the sync.
    if (received >= kCheckpointAfterEvents) store::try_checkpoint_wal(store.connection());
}

uint64_t count_known_events(const projection::KnowledgeVector& vector, const projection::KnowledgeVector& other) {
    uint64_t total = 0;
    for (const auto& [device, frontier] : vector.devices) {
        const auto it = other.devices.find(device);
        const uint64_t known = it == other.devices.end() ? 0 : it->second.sequence;
        if (frontier.sequence > known) total += frontier.sequence - known;
    }
    return total;
}

void record_peer_sync(store::Store& store, const Uuid& device, std::string_view state_hash) {
    PeerSync row;
    row.device = device;
    row.state_hash = std::string(state_hash);
    row.confirmed_at = now_unix_seconds();
    row.confirmed = local_knowledge_vector(store.connection());
    store::Statement st = store.connection().prepare(
        "INSERT INTO peer_sync(id,json) VALUES (?,?) ON CONFLICT(id) DO UPDATE SET json=excluded.json");
    st.bind_text(1, device.str());
    st.bind_text(2, peer_sync_to_json(row));
    st.step();
}

namespace {

bool same_inventory(const projection::Inventory& a, const projection::Inventory& b) {
    return a.events == b.events && a.packs == b.packs && a.links == b.links && a.presets == b.presets &&
           a.settings == b.settings && a.routes == b.routes && a.claims == b.claims && a.peer_claims == b.peer_claims &&
           a.proofs == b.proofs;
}

// The two hashes differ when the answering side stored something of its own while the exchange
// ran (its user logging contacts): the next exchange carries that too.
class AcknowledgementDiffers : public Error {
public:
    AcknowledgementDiffers() : Error("peer acknowledgement differs from local durable state; retry synchronization") {}
};

// A build from before hellos may still count by this build's rules: its differing hash is put
// down to its age only when no retry can be the cure (`last_attempt`) or nothing moved.
std::string exchange_on_session(store::Store& store, Session& session, const store::SignedGrant& peer_grant,
                                const std::string& own_key, const Uuid& peer_device, bool last_attempt);

std::string exchange_once(store::Store& store, const SyncAttempt& peer, Dialer& dialer, bool last_attempt) {
    store::Connection& c = store.connection();
    const std::optional<store::SignedGrant> peer_grant = store::get_grant(c, peer.device);
    if (!peer_grant) throw Error("peer grant unavailable");
    store::check_device_standing(store, *peer_grant, peer_grant->body.device.transport_key);
    const store::DeviceKeys keys = store::load_device_keys(store);
    const std::string own_key = keys.device.transport_key;
    store::check_device_standing(store, store::load_own_grant(store), own_key);

    std::unique_ptr<Transport> transport;
    try {
        transport = dialer.dial(peer.address);
    } catch (const Error& e) {
        throw describe_dial_failure(e, peer.address, dialer.kind());
    } catch (const std::exception& e) {
        throw describe_dial_failure(Error(e.what()), peer.address, dialer.kind());
    }
    Session session = noise_initiate(std::move(transport), keys.transport_secret.view(), peer_grant->body.device.transport_key);
    return exchange_on_session(store, session, *peer_grant, own_key, peer.device, last_attempt);
}

std::string exchange_on_session(store::Store& store, Session& session, const store::SignedGrant& peer_grant,
                                const std::string& own_key, const Uuid& peer_device, bool last_attempt) {
    projection::Projection projection;
    store::Connection& c = store.connection();
    write_message(session, SyncMessage{std::string(kProtocolTag), store::load_own_grant(store), build_inventory(c)});
    Message answer = read_message(session);
    if (auto* revoked = std::get_if<Revoked>(&answer)) {
        accept_own_revocation(store, revoked->revocation);
        throw Error(std::string(store::kDeviceRevokedMessage));
    }
    auto* inventory = std::get_if<InventoryMessage>(&answer);
    if (!inventory) throw Error("expected peer inventory");
    check_inventory(inventory->inventory);
    if (!inventory->metadata.events.empty() || !inventory->metadata.packs.empty()) throw Error("invalid inventory metadata");
    store::import_bundle(store, inventory->metadata, projection, claim::record_checks());
    store::check_device_standing(store, peer_grant, session.peer_key);
    store::check_device_standing(store, store::load_own_grant(store), own_key);

    extend_session_deadline(session);
    try {
        send_deltas(session, store, inventory->inventory);
    } catch (const Error&) {
        // A peer that failed to store a batch says why and closes while this side still writes:
        // its reason is waiting to be read behind the broken write.
        if (std::optional<std::string> reason = pending_peer_error(session)) throw Error(*reason);
        throw;
    }
    receive_deltas(session, store, projection);
    // The hash and what it covers in one turn, so that a contact logged here meanwhile counts in
    // neither.
    std::string own_hash;
    bool same_records = false;
    {
        const store::WriteTurn turn(c.write_turns());
        own_hash = store::compute_state_hash(store, projection);
        same_records = same_inventory(build_inventory(c), inventory->inventory) &&
                       store::load_grants(c).size() == inventory->metadata.grants.size() &&
                       store::load_revocations(c).size() == inventory->metadata.revocations.size();
    }
    write_message(session, Ack{own_hash});
    Message last = read_message(session);
    const auto* ack = std::get_if<Ack>(&last);
    if (!ack) throw Error("expected durable peer acknowledgement");
    if (ack->state_hash != own_hash) {
        // Builds that count by other rules never agree: their versions are the cause to tell.
        if (peer_rules(session.peer_build) != kStateRules && (session.peer_build || same_records || last_attempt))
            throw Error(other_build_text(session.peer_build));
        // Nothing moved either way and the peer wrote nothing meanwhile (it would have come in its
        // deltas): the two sides derive one set of records differently, which no retry mends.
        if (same_records) throw Error(same_rules_differ_text());
        throw AcknowledgementDiffers();
    }
    record_peer_sync(store, peer_device, own_hash);
    return own_hash;
}

}  // namespace

std::string sync_with_peer(store::Store& store, const SyncAttempt& peer, Dialer& dialer) {
    // This side's writes wait for the logbook's other writers, but not past the peer's patience.
    const store::WriteWaitLimit limit(sync_write_wait());
    for (size_t attempt = 1;; ++attempt) {
        try {
            return exchange_once(store, peer, dialer, attempt == kSyncExchangeAttempts);
        } catch (const AcknowledgementDiffers&) {
            if (attempt == kSyncExchangeAttempts) throw;
        } catch (const store::StoreBusy&) {
            throw Error(own_busy_text());
        } catch (const std::exception& e) {
            if (std::optional<std::string> text = own_store_failure_text(e)) throw Error(*text);
            throw;
        }
    }
}

namespace {

// The introduction on the dialling side; `introduced` is set once the peer's grant is taken.
std::string introduce_once(store::Store& store, std::string_view address, Dialer& dialer, const std::optional<Uuid>& expected,
                           std::optional<Uuid>& introduced) {
    const store::Context context = store::require_context(store);
    const store::DeviceKeys keys = store::load_device_keys(store);
    const std::string own_key = keys.device.transport_key;
    const store::SignedGrant own_grant = store::load_own_grant(store);
    store::check_device_standing(store, own_grant, own_key);

    std::unique_ptr<Transport> transport;
    try {
        transport = dialer.dial(address);
    } catch (const Error& e) {
        throw describe_dial_failure(e, address, dialer.kind());
    } catch (const std::exception& e) {
        throw describe_dial_failure(Error(e.what()), address, dialer.kind());
    }
    // Whoever answers is unknown yet: the handshake proves its key, its grant below says whose.
    Session session = noise_initiate(std::move(transport), keys.transport_secret.view(), std::nullopt);
    write_message(session, Introduce{std::string(kProtocolTag), own_grant});
    Message answer = read_message(session);
    if (auto* revoked = std::get_if<Revoked>(&answer)) {
        accept_own_revocation(store, revoked->revocation);
        throw Error(std::string(store::kDeviceRevokedMessage));
    }
    auto* peer = std::get_if<Introduced>(&answer);
    if (!peer) throw Error("expected peer introduction");
    const store::SignedGrant& grant = peer->grant;
    store::verify_grant(grant, context);
    if (grant.body.device.transport_key != session.peer_key) throw Error("transport key does not match device grant");
    const Uuid device = grant.body.device.id;
    if (device == own_grant.body.device.id) throw Error(std::string(kOwnAddressMessage));
    if (expected && device != *expected) throw Error("peer answers as another device than the one announced");
    store::check_device_standing(store, grant, session.peer_key);
    {
        projection::Projection projection;
        store::Bundle bundle;
        bundle.grants.push_back(grant);
        store::import_bundle(store, bundle, projection, claim::record_checks());
    }
    introduced = device;
    // Retries follow as with a known peer, so this is never the last attempt.
    return exchange_on_session(store, session, grant, own_key, device, false);
}

}  // namespace

IntroducedSync sync_with_address(store::Store& store, std::string_view address, Dialer& dialer,
                                 const std::optional<Uuid>& expected) {
    check_peer_address(address);
    const store::WriteWaitLimit limit(sync_write_wait());
    std::optional<Uuid> introduced;
    try {
        try {
            std::string hash = introduce_once(store, address, dialer, expected, introduced);
            return IntroducedSync{*introduced, std::move(hash)};
        } catch (const AcknowledgementDiffers&) {
            // The peer's grant is stored by now: the retries are those of a known peer.
            if (!introduced) throw;
        }
        for (size_t attempt = 2;; ++attempt) {
            try {
                std::string hash = exchange_once(store, SyncAttempt{std::string(address), *introduced}, dialer,
                                                 attempt == kSyncExchangeAttempts);
                return IntroducedSync{*introduced, std::move(hash)};
            } catch (const AcknowledgementDiffers&) {
                if (attempt == kSyncExchangeAttempts) throw;
            }
        }
    } catch (const store::StoreBusy&) {
        throw Error(own_busy_text());
    }
}

namespace {

// A dialler is admitted as a device of this collection: the collection's authority signed its
// grant, for the key it proved, and it stands. A revoked one is told so, and false returned.
bool admit_dialler(store::Store& store, Session& session, const store::SignedGrant& grant) {
    store::verify_grant(grant, store::require_context(store));
    if (grant.body.device.transport_key != session.peer_key) throw Error("transport key does not match device grant");
    if (std::optional<store::SignedRevocation> revocation = store::get_revocation(store.connection(), grant.body.device.id)) {
        write_message(session, Revoked{std::move(*revocation)});
        return false;
    }
    store::check_device_standing(store, grant, session.peer_key);
    return true;
}

void serve_sync_once(store::Store& store, Session& session, const SyncMessage& first, const std::function<void()>& admitted);

}  // namespace

void serve_sync(store::Store& store, Session& session, const SyncMessage& first, const std::function<void()>& admitted) {
    const store::WriteWaitLimit limit(sync_write_wait());
    try {
        serve_sync_once(store, session, first, admitted);
    } catch (const std::exception& e) {
        // The peer is told why, rather than the refusal that names its authorisation.
        std::optional<std::string_view> reason;
        if (store::is_store_busy(e)) reason = kLogbookBusyText;
        else if (is_disk_full(e)) reason = kDiskFullText;
        if (reason) {
            try {
                write_message(session, ErrorMessage{std::string(*reason)});
            } catch (const std::exception&) {
                // The peer then learns nothing more; the local failure is what the caller reports.
            }
        }
        if (std::optional<std::string> text = own_store_failure_text(e)) throw Error(*text);
        throw;
    }
}

namespace {

void serve_sync_once(store::Store& store, Session& session, const SyncMessage& first, const std::function<void()>& admitted) {
    projection::Projection projection;
    if (first.protocol != kProtocolTag) throw Error("unsupported protocol");
    check_inventory(first.inventory);
    const store::SignedGrant& grant = first.grant;
    if (!admit_dialler(store, session, grant)) return;
    if (admitted) admitted();
    {
        store::Bundle own_grant;
        own_grant.grants.push_back(grant);
        store::import_bundle(store, own_grant, projection, claim::record_checks());
    }
    projection::Inventory own = build_inventory(store.connection());
    store::Bundle metadata;
    metadata.grants = store::load_grants(store.connection());
    metadata.revocations = store::load_revocations(store.connection());
    write_message(session, InventoryMessage{std::move(metadata), std::move(own)});
    extend_session_deadline(session);
    receive_deltas(session, store, projection);
    store::check_device_standing(store, grant, session.peer_key);
    // The hash of exactly the state whose missing part is planned for the peer: no writer of
    // this process comes between the two, so the contacts this side's user logs meanwhile wait
    // for the next exchange instead of spoiling this one's agreement.
    std::string own_hash;
    projection::DeltaPlan plan;
    {
        const store::WriteTurn turn(store.connection().write_turns());
        own_hash = store::compute_state_hash(store, projection);
        plan = projection::collect_delta(store.connection(), first.inventory);
    }
    send_planned_deltas(session, store, std::move(plan));
    Message m = read_message(session);
    const auto* ack = std::get_if<Ack>(&m);
    if (!ack) throw Error("expected receiver acknowledgement");
    if (ack->state_hash == own_hash) record_peer_sync(store, grant.body.device.id, own_hash);
    write_message(session, Ack{own_hash});
    // The dialling side tells its user; this side's own says why they stay apart as well.
    if (ack->state_hash != own_hash && peer_rules(session.peer_build) != kStateRules)
        throw Error(other_build_text(session.peer_build));
}

}  // namespace

void serve_introduction(store::Store& store, Session& session, const Introduce& first, const std::function<void()>& admitted) {
    // The dialler is held to what a `Sync` of its would be: the collection's authority signed its
    // grant, for the key it proved, and nobody revoked it. Only then does it learn whose this is.
    if (first.protocol != kProtocolTag) throw Error("unsupported protocol");
    const store::SignedGrant& grant = first.grant;
    if (!admit_dialler(store, session, grant)) return;
    const store::SignedGrant own = store::load_own_grant(store);
    store::check_device_standing(store, own, store::load_device_keys(store).device.transport_key);
    if (admitted) admitted();
    write_message(session, Introduced{own});
    Message next = read_message(session);
    const auto* sync = std::get_if<SyncMessage>(&next);
    if (!sync || sync->grant.body.device != grant.body.device) throw Error("unexpected initial request");
    serve_sync(store, session, *sync);
}

std::string sync_over_routes(store::Store& store, const SyncPeer& peer, const DialerFor& dialer_for) {
    if (peer.addresses.empty()) throw Error("no route to this device");
    std::string failures;
    for (const std::string& address : peer.addresses) {
        try {
            std::unique_ptr<Dialer> dialer = dialer_for(address);
            return sync_with_peer(store, SyncAttempt{address, peer.device}, *dialer);
        } catch (const Error& e) {
            if (!failures.empty()) failures += " \u00b7 ";
            failures += e.chain();
        }
    }
    throw Error(failures);
}

void accept_own_revocation(store::Store& store, const store::SignedRevocation& revocation) {
    std::optional<store::Context> context;
    try {
        context = store::load_context(store.connection());
    } catch (const Error&) {
        throw Error(std::string(store::kNotJoinedMessage));
    }
    crypto::verify_record(revocation, context->authority, crypto::tag::kRevocation);
    const store::PublicIdentity identity = store::load_identity(store.connection());
    if (revocation.body.device != identity.device.id) throw Error("revocation targets another device");
    store::Bundle bundle;
    bundle.revocations.push_back(revocation);
    projection::Projection projection;
    store::import_bundle(store, bundle, projection, claim::record_checks());
}

void check_peer_address(std::string_view address) {
    bool printable = !address.empty() && address.size() <= kMaxPeerAddressBytes;
    for (size_t i = 0; printable && i < address.size(); ++i) {
        const auto b = static_cast<unsigned char>(address[i]);
        // U+0080..U+009F are C2 80..C2 9F in UTF-8.
        if (b < 0x20 || b == 0x7f ||
            (b == 0xc2 && i + 1 < address.size() && static_cast<unsigned char>(address[i + 1]) >= 0x80 &&
             static_cast<unsigned char>(address[i + 1]) <= 0x9f))
            printable = false;
    }
    if (!printable)
        throw Error("peer address must be printable and at most " + std::to_string(kMaxPeerAddressBytes) + " characters");
}

void remember_peer(store::Store& store, const Peer& peer) {
    const std::optional<store::SignedGrant> grant = store::get_grant(store.connection(), peer.device);
    if (!grant) throw Error("unknown peer UUID; synchronize grants first");
    store::check_device_standing(store, *grant, grant->body.device.transport_key);
    check_peer_address(peer.address);
    store::Statement st =
        store.connection().prepare("INSERT INTO peers(id,json) VALUES (?,?) ON CONFLICT(id) DO UPDATE SET json=excluded.json");
    st.bind_text(1, peer.device.str());
    st.bind_text(2, peer_to_json(peer));
    st.step();
}

}  // namespace vantrel::network
