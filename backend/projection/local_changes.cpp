#include "projection/local_changes.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "crypto/hash.h"
#include "crypto/hex.h"
#include "crypto/sign.h"
#include "base/error.h"
#include "base/language.h"
#include "base/time.h"
#include "model/validate.h"
#include "projection/counts.h"
#include "store/meta.h"
#include "store/packed_text.h"
#include "store/parallel_pass.h"
#include "store/sqlite.h"

namespace vantrel::projection {

namespace {

uint64_t count_nodes(store::Connection& connection) { return static_cast<uint64_t>(read_counts(connection).nodes); }

}  // namespace

void check_capacity(store::Connection& connection, uint64_t adding) {
    if (count_nodes(connection) + adding > kLogCapacity) throw Error(std::string(kCapacityMessage));
}

namespace {

using store::ChangeKind;
using store::EventType;

// Whether a purge here has erased (some of) the contact's events: such a contact has no view,
// yet the graph refuses or drops any further event for it.
bool contact_erased(store::Connection& connection, const Uuid& id) {
    store::Statement st = connection.prepare("SELECT 1 FROM nodes WHERE entity_id=? AND (kind='purge' OR stub=1) LIMIT 1");
    st.bind_uuid(1, id);
    return st.step();
}

// Signs the event into the batch's next place: the event is moved there once and signed where
// it stands; its canonical text is written once, in the signer's reused buffer, and the
// envelope text and digest go straight into the place.
const store::PreparedEvent& sign_into(crypto::BatchSigner& signer, store::Event event, std::vector<store::PreparedEvent>& batch) {
    store::PreparedEvent& prepared = batch.emplace_back();
    prepared.event.body = std::move(event);
    prepared.event.signer = signer.signer().signer();
    signer.sign_to(prepared.event.body, prepared.event.signature, prepared.json, prepared.digest);
    return prepared;
}

}  // namespace

// ---- Shared pieces ---------------------------------------------------------------------------

LocalAuthor load_local_author(store::Store& store) {
    store::DeviceKeys keys = store::load_device_keys(store);
    const store::SignedGrant grant = store::load_own_grant(store);
    store::check_device_standing(store, grant, keys.device.transport_key);
    store::Context context = store::require_context(store);
    return LocalAuthor{std::move(keys), std::move(context)};
}

ChainCursor::ChainCursor(const std::optional<store::DeviceHead>& head) {
    if (head) {
        sequence_ = head->sequence;
        previous_ = crypto::to_hex(head->digest);
    }
}

void ChainCursor::advance(std::string digest) {
    ++sequence_;
    previous_ = std::move(digest);
}

void ChainCursor::advance(const crypto::Sha256& digest) {
    ++sequence_;
    const std::array<char, 64> hex = crypto::hex_array(digest);
    if (!previous_) previous_.emplace();
    previous_->assign(hex.data(), hex.size());
}

store::Event chained_event(const LocalAuthor& author, const ChainCursor& chain, const std::string& timestamp, const Uuid& entity,
                           store::EventType type, store::Change change, std::vector<std::string> parents) {
    return chained_event(author, chain, timestamp, Uuid::random_v4(), entity, type, std::move(change), std::move(parents));
}

store::Event chained_event(const LocalAuthor& author, const ChainCursor& chain, const std::string& timestamp,
                           const Uuid& event_id, const Uuid& entity, store::EventType type, store::Change change,
                           std::vector<std::string> parents) {
    store::Event e;
    e.event_id = event_id;
    e.collection_id = author.context.collection;
    e.device_id = author.keys.device.id;
    e.sequence = chain.next_sequence();
    e.timestamp = timestamp;
    e.entity_id = entity;
    e.event_type = type;
    e.payload = std::move(change);
    e.previous_event_hash = chain.previous();
    e.parents = std::move(parents);
    return e;
}

std::string event_timestamp_now() { return format_utc_seconds(now_unix_seconds()); }

void check_selected_heads(const std::optional<store::QsoView>& view, const std::vector<std::string>& sorted_heads) {
    const size_t current = view ? view->variants.size() : 0;
    bool same = current == sorted_heads.size();
    for (size_t i = 0; same && i < current; ++i) same = view->variants[i].head == sorted_heads[i];
    if (!same) throw Error(std::string(kStaleHeadsMessage));
}

void require_all_placed(const store::IngestOutcome& outcome) {
    if (!outcome.deferred.empty()) throw Error(std::string(kMissingPreviousMessage));
}

void require_counted(store::Connection& connection, const Uuid& device, uint64_t after_sequence) {
    store::Statement st = connection.prepare("SELECT 1 FROM nodes WHERE device_id=? AND sequence>? AND valid=0 LIMIT 1");
    st.bind_uuid(1, device);
    st.bind_int64(2, static_cast<int64_t>(after_sequence));
    if (st.step()) throw Error(uncounted_change_message());
}

std::string uncounted_change_message() {
    return bilingual("zmiana nie byłaby widoczna na tym komputerze, więc nie została zapisana",
                     "the change would not show on this computer, so it was not saved");
}

// ---- Writers ---------------------------------------------------------------------------------

int64_t BatchPageCache::kib_for(size_t contacts) {
    // The connection's usual 32 MiB, and 1 KiB per contact: its eight random-key index entries
    // (event and node digests, event, contact and view ids) take about half of that.
    return 32768 + static_cast<int64_t>(std::min<size_t>(contacts, kLogCapacity));
}

BatchPageCache::BatchPageCache(store::Connection& connection, size_t contacts) : connection_(connection) {
    if (contacts < kPipelineChunk) return;
    store::Statement st = connection.prepare("PRAGMA cache_size");
    if (!st.step()) return;
    const int64_t now = st.integer(0);
    const int64_t wanted = kib_for(contacts);
    // A negative size is in KiB; a positive one counts pages (of 4 KiB here).
    if ((now < 0 ? -now : now * 4) >= wanted) return;
    connection.exec("PRAGMA cache_size=-" + std::to_string(wanted));
    before_ = now;
}

BatchPageCache::~BatchPageCache() {
    if (!before_) return;
    try {
        connection_.exec("PRAGMA cache_size=" + std::to_string(*before_));
    } catch (const std::exception&) {
        // The connection is dropped after its request: a cache left large goes with it.
    }
}

std::vector<Uuid> append_events(store::Store& store, std::vector<model::Qso> qsos, const store::Progress& progress,
                                store::ProjectionPort& projection) {
    const LocalAuthor author = load_local_author(store);
    const BatchPageCache cache(store.connection(), qsos.size());
    store::Transaction tx(store.connection(), store::Transaction::Begin::Immediate);
    std::vector<Uuid> ids = append_events_in_transaction(store, author, std::move(qsos), progress, projection);
    tx.commit();
    return ids;
}

namespace {

// Checks contact `i`, unless every contact was checked before, and signs it as a new contact into
// `batch`, continuing the chain; `ids` holds the contact ids and then the event ids.
void sign_new_contact(crypto::BatchSigner& signer, const LocalAuthor& author, ChainCursor& chain, const std::string& timestamp,
                      std::vector<model::Qso>& qsos, const std::vector<Uuid>& ids, size_t i,
                      std::vector<store::PreparedEvent>& batch, bool checked = false) {
    const size_t n = qsos.size();
    if (!checked) model::validate_qso(qsos[i]);
    const store::PreparedEvent& prepared =
        sign_into(signer,
                  chained_event(author, chain, timestamp, ids[n + i], ids[i], EventType::QsoCreated,
                                store::Change::put(std::move(qsos[i])), {}),
                  batch);
    chain.advance(prepared.digest);
}

// A large append signs on a thread of its own and packs what it signed on another (the stored
// forms of the events and of the new contacts' views, made on the worker threads), while this
// one saves what is already packed: the chain makes signing strictly sequential, and so is the
// one connection, but none of the three need wait for the others. The batch goes to the
// projection in chunks, in chain order, so each chunk's first event continues from a node
// already stored; the first chunks are small, so that the saving starts soon.
class PipelinedSigner {
public:
    PipelinedSigner(const LocalAuthor& author, ChainCursor chain, const std::string& timestamp, std::vector<model::Qso>& qsos,
                    const std::vector<Uuid>& ids)
        : author_(author), chain_(std::move(chain)), timestamp_(timestamp), qsos_(qsos), ids_(ids) {
        try {
            packer_ = std::thread([this] { run_packer(); });
        } catch (const std::system_error&) {
            pack_inline_ = true;
        }
        try {
            signer_ = std::thread([this] { run_signer(); });
        } catch (const std::system_error&) {
            // No thread to be had: everything is signed first, as a small batch is.
            {
                std::lock_guard lock(mutex_);
                alone_ = true;
            }
            space_.notify_all();
            run_signer();
        }
    }
    ~PipelinedSigner() {
        {
            // Under the lock, so that no thread between its look at the flag and its wait misses it.
            std::lock_guard lock(mutex_);
            stop_.store(true);
        }
        space_.notify_all();
        signed_ready_.notify_all();
        if (signer_.joinable()) signer_.join();
        if (packer_.joinable()) packer_.join();
    }
    PipelinedSigner(const PipelinedSigner&) = delete;
    PipelinedSigner& operator=(const PipelinedSigner&) = delete;

    // The next packed chunk in order; empty once every contact is signed. Rethrows what
    // stopped the signer (an invalid contact's own message).
    std::vector<store::PreparedEvent> next() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !packed_.empty() || packed_all_ || failure_; });
        if (failure_) std::rethrow_exception(failure_);
        if (!packed_.empty()) {
            std::vector<store::PreparedEvent> chunk = std::move(packed_.front());
            packed_.pop_front();
            space_.notify_all();
            return chunk;
        }
        return {};
    }
    // How many contacts are signed so far.
    size_t signed_count() const { return signed_.load(); }

private:
    void run_signer() {
        const size_t n = qsos_.size();
        try {
            crypto::BatchSigner signer(crypto::prepare_event_signer(author_.keys.signing_secret.view()), crypto::tag::kEvent);
            std::vector<store::PreparedEvent> chunk;
            size_t size = kPipelineFirstChunk;
            for (size_t i = 0; i < n && !stop_.load(); ++i) {
                if (chunk.empty()) chunk.reserve(std::min(size, n - i));
                sign_new_contact(signer, author_, chain_, timestamp_, qsos_, ids_, i, chunk, true);
                if (chunk.size() == size || i + 1 == n) {
                    signed_.store(i + 1);
                    if (pack_inline_) {
                        pack_ahead(chunk);
                        hand_on(std::move(chunk));
                    } else {
                        std::unique_lock lock(mutex_);
                        space_.wait(lock, [&] { return alone_ || signed_chunks_.size() < kAhead / 2 || stop_.load(); });
                        signed_chunks_.push_back(std::move(chunk));
                        signed_ready_.notify_all();
                    }
                    chunk = {};
                    size = std::min(2 * size, kPipelineChunk);
                }
            }
        } catch (...) {
            std::lock_guard lock(mutex_);
            failure_ = std::current_exception();
            ready_.notify_all();
        }
        std::lock_guard lock(mutex_);
        signed_all_ = true;
        if (pack_inline_) packed_all_ = true;
        signed_ready_.notify_all();
        ready_.notify_all();
    }

    void run_packer() {
        for (;;) {
            std::vector<store::PreparedEvent> chunk;
            {
                std::unique_lock lock(mutex_);
                signed_ready_.wait(lock, [&] { return !signed_chunks_.empty() || signed_all_ || stop_.load(); });
                if (signed_chunks_.empty() || stop_.load()) break;
                chunk = std::move(signed_chunks_.front());
                signed_chunks_.pop_front();
                space_.notify_all();
            }
            pack_ahead(chunk);
            hand_on(std::move(chunk));
        }
        std::lock_guard lock(mutex_);
        packed_all_ = true;
        ready_.notify_all();
    }

    // The packed chunk to the writer, once it has room for it.
    void hand_on(std::vector<store::PreparedEvent> chunk) {
        std::unique_lock lock(mutex_);
        space_.wait(lock, [&] { return alone_ || packed_.size() < kAhead / 2 || stop_.load(); });
        packed_.push_back(std::move(chunk));
        ready_.notify_all();
    }

    // The chunk's stored forms, and the rows of the views of the contacts it creates, made on
    // the worker threads; one that fails is made again by the writer, which reports it.
    static void pack_ahead(std::vector<store::PreparedEvent>& chunk) {
        store::run_chunks(chunk.size(), store::plan_pass(chunk.size(), store::available_processors()),
                          [&](size_t begin, size_t end) {
                              for (size_t i = begin; i < end; ++i) {
                                  store::PreparedEvent& e = chunk[i];
                                  try {
                                      e.packed = store::pack_text(e.json);
                                      const store::Event& body = e.event.body;
                                      const std::array<char, 64> head = crypto::hex_array(e.digest);
                                      store::PreparedEvent::CreatedView view;
                                      store::append_created_view(view.json, body.entity_id, body.device_id, body.payload,
                                                                 std::string_view(head.data(), head.size()));
                                      view.digest = crypto::sha256(view.json);
                                      view.stored = store::pack_text(view.json);
                                      e.view = std::move(view);
                                  } catch (const Error&) {
                                      e.packed.reset();
                                      e.view.reset();
                                  }
                              }
                          },
                          {});
    }

    static constexpr size_t kAhead = 4;  // chunks waiting at most, half to be packed and half to be saved

    const LocalAuthor& author_;
    ChainCursor chain_;
    const std::string& timestamp_;
    std::vector<model::Qso>& qsos_;
    const std::vector<Uuid>& ids_;
    std::mutex mutex_;
    std::condition_variable ready_, signed_ready_, space_;
    std::deque<std::vector<store::PreparedEvent>> signed_chunks_, packed_;
    std::exception_ptr failure_;
    bool signed_all_ = false, packed_all_ = false;
    bool alone_ = false, pack_inline_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<size_t> signed_{0};
    std::thread packer_, signer_;
};

// The pipelined append's progress: the stage "sign" while the signer runs, then "verify" and
// "save" with what is stored, so the stages come in their usual order and each only moves forward.
// The batch to the projection, telling `written` of its views when one is given.
store::IngestOutcome ingest_own(store::ProjectionPort& projection, store::Connection& c, const LocalAuthor& author,
                                std::vector<store::PreparedEvent> batch, const store::Progress& progress,
                                const store::ViewsWritten* written) {
    if (written) return projection.ingest_own_events(c, author.context, std::move(batch), progress, *written);
    return projection.ingest_events(c, author.context, std::move(batch), true, false, progress);
}

void append_pipelined(store::Connection& c, const LocalAuthor& author, ChainCursor chain, const std::string& timestamp,
                      std::vector<model::Qso>& qsos, const std::vector<Uuid>& ids, const store::Progress& progress,
                      store::ProjectionPort& projection, const store::ViewsWritten* written) {
    const size_t n = qsos.size();
    // Every contact checked first, on the worker threads, the first that fails told as the signer
    // would have met it: the signer's thread, which the saving waits for, then only signs.
    for (const store::ItemCheck& check : store::check_items(qsos, [](const model::Qso& q) { model::validate_qso(q); }))
        if (check) throw *check;
    store::report(progress, store::ProgressStage::sign, 0, n);
    PipelinedSigner signer(author, std::move(chain), timestamp, qsos, ids);
    size_t saved = 0;
    bool signing_reported = false;
    for (;;) {
        std::vector<store::PreparedEvent> chunk = signer.next();
        if (chunk.empty()) break;
        if (!signing_reported) {
            const size_t done = signer.signed_count();
            store::report(progress, store::ProgressStage::sign, done, n);
            signing_reported = done == n;
            // Nothing of this device's own signing is checked again: its stage passes at once.
            if (signing_reported) store::report(progress, store::ProgressStage::verify, n, n);
        }
        const size_t size = chunk.size();
        const store::Progress save = [&, offset = saved](uint8_t stage, uint64_t done, uint64_t) {
            if (signing_reported && stage == static_cast<uint8_t>(store::ProgressStage::save) && done > 0 && offset + done < n)
                store::report(progress, store::ProgressStage::save, offset + done, n);
        };
        require_all_placed(ingest_own(projection, c, author, std::move(chunk), save, written));
        saved += size;
    }
    store::report(progress, store::ProgressStage::save, n, n);
}

}  // namespace

std::vector<Uuid> append_events_in_transaction(store::Store& store, const LocalAuthor& author, std::vector<model::Qso> qsos,
                                               const store::Progress& progress, store::ProjectionPort& projection,
                                               const store::ViewsWritten* written) {
    store::Connection& c = store.connection();
    if (!c.in_transaction()) throw Error("new contacts are appended inside a write transaction");

    const size_t n = qsos.size();
    check_capacity(c, n);
    ChainCursor chain(projection.device_head(c, author.keys.device.id));
    const uint64_t before = chain.next_sequence() - 1;
    const std::string timestamp = event_timestamp_now();

    // Contact ids, then event ids, drawn in one go.
    std::vector<Uuid> ids(2 * n);
    Uuid::random_v4(ids.data(), ids.size());
    if (n > kPipelineFirstChunk) {
        append_pipelined(c, author, std::move(chain), timestamp, qsos, ids, progress, projection, written);
        require_counted(c, author.keys.device.id, before);
        ids.resize(n);
        return ids;
    }

    crypto::BatchSigner signer(crypto::prepare_event_signer(author.keys.signing_secret.view()), crypto::tag::kEvent);
    std::vector<store::PreparedEvent> batch;
    batch.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        if (i % kSignProgressStep == 0) store::report(progress, store::ProgressStage::sign, i, n);
        sign_new_contact(signer, author, chain, timestamp, qsos, ids, i, batch);
    }
    ids.resize(n);
    qsos.clear();
    store::report(progress, store::ProgressStage::sign, n, n);

    require_all_placed(ingest_own(projection, c, author, std::move(batch), progress, written));
    require_counted(c, author.keys.device.id, before);
    return ids;
}

store::SignedEvent apply_qso_change(store::Store& store, const Uuid& id, store::Change change, std::vector<std::string> heads,
                                    store::ProjectionPort& projection) {
    // Refused before anything is read, whatever the device's standing.
    if (change.kind == ChangeKind::Purge) throw Error(std::string(kPurgeElsewhereMessage));
    if (change.carries_qso()) model::normalize_iota_references(change.qso);

    const LocalAuthor author = load_local_author(store);
    store::Connection& c = store.connection();
    store::Transaction tx(c, store::Transaction::Begin::Immediate);

    const std::optional<store::QsoView> view = store::get_view_row(c, id);
    std::sort(heads.begin(), heads.end());
    // Staleness first: a stale selection is reported even for an invalid contact.
    check_selected_heads(view, heads);

    switch (change.kind) {
        case ChangeKind::Put:
            model::validate_qso(change.qso);
            if (view && view->deleted) throw Error(std::string(kDeletedNeedsRestoreMessage));
            if (!view && contact_erased(c, id)) throw Error(std::string(kErasedQsoMessage));
            break;
        case ChangeKind::Delete:
            if (!view) throw Error(std::string(kDeleteAbsentMessage));
            break;
        case ChangeKind::Restore:
            model::validate_qso(change.qso);
            if (!view || !view->deleted) throw Error(std::string(kRestoreNeedsTombstoneMessage));
            break;
        case ChangeKind::Purge: break;  // refused above
    }

    const ChainCursor chain(projection.device_head(c, author.keys.device.id));
    EventType type = EventType::QsoUpdated;
    if (heads.size() >= 2) type = EventType::ConflictResolved;
    else if (change.kind == ChangeKind::Put) type = view ? EventType::QsoUpdated : EventType::QsoCreated;
    else if (change.kind == ChangeKind::Delete) type = EventType::QsoDeleted;
    else type = EventType::QsoRestored;

    store::Event event = chained_event(author, chain, event_timestamp_now(), id, type, std::move(change), std::move(heads));
    crypto::SignedText<store::Event> signed_text = crypto::sign_event_json(
        crypto::prepare_event_signer(author.keys.signing_secret.view()), std::move(event), crypto::tag::kEvent);
    // The envelope goes back to the caller; the graph gets its own copy with the text and
    // digest made while signing.
    std::vector<store::PreparedEvent> batch;
    batch.push_back(store::PreparedEvent{signed_text.envelope, signed_text.digest, std::move(signed_text.text)});

    require_all_placed(projection.ingest_events(c, author.context, std::move(batch), true, false, store::Progress{}));
    require_counted(c, author.keys.device.id, chain.next_sequence() - 1);
    tx.commit();
    return std::move(signed_text.envelope);
}

uint64_t save_corrections(store::Store& store, const std::vector<Correction>& corrections, const store::Progress& progress,
                          store::ProjectionPort& projection) {
    const LocalAuthor author = load_local_author(store);
    store::Connection& c = store.connection();
    store::Transaction tx(c, store::Transaction::Begin::Immediate);

    const size_t n = corrections.size();
    check_capacity(c, n);
    ChainCursor chain(projection.device_head(c, author.keys.device.id));
    const uint64_t before = chain.next_sequence() - 1;
    const std::string timestamp = event_timestamp_now();
    crypto::BatchSigner signer(crypto::prepare_event_signer(author.keys.signing_secret.view()), crypto::tag::kEvent);

    std::vector<store::PreparedEvent> batch;
    batch.reserve(n);
    // Every view below is read as it stood before the batch, so a second correction of one
    // contact would pass the heads check against the same head and fork the contact.
    std::set<Uuid> named;
    for (size_t i = 0; i < n; ++i) {
        if (i % kSignProgressStep == 0) store::report(progress, store::ProgressStage::sign, i, n);
        const Correction& item = corrections[i];
        if (!named.insert(item.id).second) throw Error(std::string(kCorrectedTwiceMessage));

        std::vector<std::string> heads = item.heads;
        std::sort(heads.begin(), heads.end());
        const std::optional<store::QsoView> view = store::get_view_row(c, item.id);
        if (!view) throw Error(std::string(kCorrectAbsentMessage));
        check_selected_heads(view, heads);
        if (view->deleted || view->conflict) throw Error(std::string(kOneAtATimeMessage));

        store::Change change;
        EventType type;
        switch (item.change.kind) {
            case ChangeKind::Put:
                change = item.change;
                model::normalize_iota_references(change.qso);
                model::validate_qso(change.qso);
                type = EventType::QsoUpdated;
                break;
            case ChangeKind::Delete:
                change = store::Change::deletion();
                type = EventType::QsoDeleted;
                break;
            default: throw Error(std::string(kBatchKindsMessage));
        }

        const store::PreparedEvent& prepared =
            sign_into(signer, chained_event(author, chain, timestamp, item.id, type, std::move(change), std::move(heads)), batch);
        chain.advance(prepared.digest);
    }
    store::report(progress, store::ProgressStage::sign, n, n);

    require_all_placed(projection.ingest_events(c, author.context, std::move(batch), true, false, progress));
    require_counted(c, author.keys.device.id, before);
    tx.commit();
    return n;
}

uint64_t count_events(store::Store& store) {
    const uint64_t held = count_nodes(store.connection());
    return held >= kLogCapacity ? 0 : kLogCapacity - held;
}

}  // namespace vantrel::projection
