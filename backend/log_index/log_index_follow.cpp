// Bringing the log index up to the store's state: reading the changed rows into their entries,
// then applying them (marks, orders, counts and the news they moved).
#include "log_index/index_state.h"

#include <algorithm>
#include <unordered_set>

#include "claim/proofs.h"
#include "projection/erase.h"
#include "projection/feed.h"
#include "projection/views.h"
#include "qrz/receipts.h"
#include "log_index/read_parallel.h"
#include "store/meta.h"
#include "store/packed_text.h"

namespace vantrel::log_index {

namespace {

// Rows read per slice.
constexpr size_t kReadSlice = 16384;

struct Stopped {};

}  // namespace

void IndexState::check_stop() const {
    if (stop_ && stop_->load(std::memory_order_relaxed)) throw Stopped{};
}

void IndexState::catch_up(store::Store& store, const std::atomic<bool>* stop, const Progress& progress) {
    drop_ready_reply();
    store::Connection& c = store.connection();
    if (!built_) ensure_log_index_lineage(c);
    bool store_record = false;
    stop_ = stop;
    progress_ = progress ? &progress : nullptr;
    struct Forget {
        const Progress*& p;
        ~Forget() { p = nullptr; }
    } forget{progress_};
    {
        store::Transaction tx(c, store::Transaction::Begin::Deferred);
        const LogIndexStamp stamp = read_log_index_stamp(c);
        try {
            const uint64_t builds = builds_;
            const bool loaded = !built_ && !record_refused_ && load_snapshot(c, stamp);
            // Stations counted from the record's entries while it was read are whole before a
            // change to follow touches them.
            if (loaded && !(stamp == stamp_) && stations_behind_.valid()) stations_behind_.wait();
            const size_t read = follow(c, stamp);
            // After a build, and after a record that lagged far behind the log, the next
            // opening should find a record close to the log.
            // (Not while parts of the index are still put together behind the opening: a record is
            // written from the whole.)
            store_record =
                builds_ != builds && !orders_pending_ && (!loaded || read > std::max<size_t>(kRecordLag, entries_.size() / 8));
            // The page kept beside the record, when it names the state read back, is the one
            // this state writes: writing it again would hold the first reads off for nothing.
            if (loaded && !opening_stamp_) {
                const std::optional<OpeningPage> kept = read_opening_page(c);
                if (kept && kept->stamp == stamp_) opening_stamp_ = stamp_;
            }
        } catch (const Stopped&) {
            stop_ = nullptr;
            reset();
            return;
        } catch (...) {
            // Half changed is worse than empty: the next read builds it again.
            stop_ = nullptr;
            reset();
            throw;
        }
        stop_ = nullptr;
        tx.commit();
    }
    if (store_record) {
        try {
            save_snapshot(c);
        } catch (const std::exception&) {
            // Only a saving for the next opening: the index itself stands.
        }
    }
    if (opening_stamp_ != stamp_) {
        try {
            save_opening_page(c);
            opening_stamp_ = stamp_;
        } catch (const std::exception&) {
            // Likewise: the next opening then waits for its index.
        }
    }
}

// What reading the changes left for applying them: the entries of the rows read (in, with their
// old news keys gone), the news holders that moved, and what the marks are worked out from.
struct IndexState::Changes {
    bool full = false;  // a first build: the index was emptied before the rows were read
    std::optional<std::map<Uuid, store::qrz::Receipt>> receipts;  // when they moved
    std::set<Uuid> qrz;  // contacts whose receipt confirms their content: of the rows read
    std::vector<uint32_t> items, affected;
    bool proofs_moved = false;
};

size_t IndexState::follow(store::Connection& c, const LogIndexStamp& stamp) {
    return apply_changes(c, stamp, read_changes(c, stamp));
}

IndexState::Changes IndexState::read_changes(store::Connection& c, const LogIndexStamp& stamp) {
    const bool full = !built_ || stamp.version != stamp_.version;
    if (full) {
        const uint64_t builds = builds_;
        reset();
        builds_ = builds + 1;
    }
    const bool receipts_moved = full || stamp.receipts_version != stamp_.receipts_version || stamp.receipts != stamp_.receipts;
    std::optional<std::map<Uuid, store::qrz::Receipt>> receipts;
    if (receipts_moved) {
        const std::optional<std::string> text =
            stamp.receipts_version ? store::get_json_text(c, store::Table::meta, store::meta_keys::qrz_receipts) : stamp.receipts;
        receipts = text ? store::parse_qrz_receipts(*text) : std::map<Uuid, store::qrz::Receipt>{};
    }
    const std::map<Uuid, store::qrz::Receipt>& now_receipts = receipts ? *receipts : receipts_;
    // Asked once per contact read: hashed. A catch-up hashes only the receipts of the rows it
    // reads, so that one save does not build (and free) a table of every receipt.
    ReceiptLookup receipt_of;
    if (full) {
        receipt_of.reserve(now_receipts.size());
        for (const auto& [id, receipt] : now_receipts) receipt_of.emplace(id, &receipt);
    }
    auto hash_receipt_of = [&](std::string_view id_text) {
        Uuid id;
        if (!Uuid::parse_error(id_text, &id).empty()) return;
        if (auto found = now_receipts.find(id); found != now_receipts.end()) receipt_of.emplace(id, &found->second);
    };
    std::set<Uuid> qrz;  // contacts whose receipt confirms their content: of the rows read, and when
                         // the receipts moved of every receipt

    // The changed rows, a slice at a time: each slice's views are parsed (on a few threads),
    // taken into their entries and let go, so a first build never holds every view at once.
    std::vector<uint32_t> items, affected;
    bool proofs_moved = full || stamp.proofs != stamp_.proofs;
    if (full || stamp.cursor != stamp_.cursor) {
        // A first build reads the table in its own order; a catch-up only the changed rows, through
        // their index (new contacts then come in the order of their rows).
        store::Statement st =
            c.prepare(full ? "SELECT rowid, id, json, changed, state FROM views"
                           : "SELECT rowid, id, json, changed, state FROM views WHERE changed > ? ORDER BY changed, rowid");
        if (!full) st.bind_int64(1, stamp_.cursor);
        struct Row {
            int64_t rowid = 0, changed = 0;
            std::string text;
            bool packed = false;
            std::optional<model::Qso> remembered;
            Prepared prepared;
        };
        std::vector<Row> rows;
        // A whole build tells how far it is, so that a read waiting for it is not a silent wait.
        uint64_t views = 0, read = 0;
        {
            store::Statement count =
                c.prepare(full ? "SELECT count(*) FROM views" : "SELECT count(*) FROM views WHERE changed > ?");
            if (!full) count.bind_int64(1, stamp_.cursor);
            if (count.step()) views = static_cast<uint64_t>(count.integer(0));
        }
        if (full && progress_) (*progress_)(0, views);
        // Room for every row to come as a new contact, made once: a large import's catch-up
        // would otherwise regrow the entries, the old copy and the new one held at once.
        make_room(static_cast<size_t>(views));
        items.reserve(static_cast<size_t>(views));
        for (bool more = true; more;) {
            rows.clear();
            check_stop();
            while (rows.size() < kReadSlice && (more = st.step())) {
                if (full && progress_ && rows.size() % 2048 == 0)
                    (*progress_)(std::min(read + rows.size(), views ? views - 1 : 0), views);
                Row row{st.integer(0), st.integer(3), {}, false, std::nullopt, {}};
                // Unpacked on the workers below with the parse: a whole build reads every view.
                row.packed = st.stored_bytes(2, row.text);
                if (!full) hash_receipt_of(st.text_view(1));
                // A trashed contact's content before its deletion comes from its history.
                if (st.integer(4) == static_cast<int64_t>(projection::ViewState::trash))
                    row.remembered = projection::trashed_content(c, Uuid::parse(st.text_view(1)));
                rows.push_back(std::move(row));
            }
            run_ranges(rows.size(), read_workers(rows.size(), kParseRange), [&](size_t, size_t begin, size_t end) {
                for (size_t i = begin; i < end; ++i) {
                    if (rows[i].packed) rows[i].text = store::unpack_text(rows[i].text);
                    const store::QsoView view = store::parse_qso_view(rows[i].text);
                    rows[i].prepared = prepare(view, rows[i].remembered, rows[i].text, rows[i].rowid, receipt_of);
                    std::string().swap(rows[i].text);
                    rows[i].remembered.reset();
                }
            });
            std::unordered_map<uint32_t, std::vector<uint32_t>> leaving;
            const size_t first = items.size();
            for (Row& row : rows) {
                const Uuid& id = row.prepared.id;
                if (row.prepared.qrz) qrz.insert(id);
                proofs_moved = proofs_moved || proof_contacts_.count(id) > 0;
                if (const std::optional<uint32_t> held = by_id_.find(id)) {
                    detach(*held);
                    news_leave(*held, leaving);
                    items.push_back(*held);
                } else {
                    const auto item = static_cast<uint32_t>(entries_.size());
                    entries_.emplace_back().id = id;
                    by_id_.insert(item);
                    items.push_back(item);
                }
            }
            read += rows.size();
            // The old news keys leave while the entries still hold their old starts.
            apply_leaving(leaving, affected);
            for (size_t i = 0; i < rows.size(); ++i) {
                LogEntry& e = entries_[items[first + i]];
                e.rowid = rows[i].rowid;
                e.changed = rows[i].changed;
                commit(items[first + i], std::move(rows[i].prepared));
            }
        }
    }
    return Changes{full, std::move(receipts), std::move(qrz), std::move(items), std::move(affected), proofs_moved};
}

size_t IndexState::apply_changes(store::Connection& c, const LogIndexStamp& stamp, Changes read) {
    const bool full = read.full;
    std::optional<std::map<Uuid, store::qrz::Receipt>>& receipts = read.receipts;
    std::set<Uuid>& qrz = read.qrz;
    std::vector<uint32_t>& items = read.items;
    std::vector<uint32_t>& affected = read.affected;
    const bool proofs_moved = read.proofs_moved;
    const std::map<Uuid, store::qrz::Receipt>& now_receipts = receipts ? *receipts : receipts_;
    auto confirms = [&](const Uuid& id, const store::QsoView& view) {
        auto found = now_receipts.find(id);
        const model::Qso* q = live_qso(view);
        return found != now_receipts.end() && found->second.confirmed && q && qrz::receipt_confirms(found->second, *q);
    };

    // The entries read or remarked: one bit an entry rather than a hash set, which for a large
    // import's catch-up would take tens of bytes a contact.
    struct Changed {
        std::vector<bool> bits;
        size_t n = 0;
        bool count(uint32_t item) const { return item < bits.size() && bits[item]; }
        void insert(uint32_t item) {
            if (!bits[item]) n += 1;
            bits[item] = true;
        }
        size_t size() const { return n; }
    } changed{std::vector<bool>(entries_.size())};
    for (uint32_t item : items) changed.insert(item);
    // The current view of a contact the rows did not bring.
    std::map<Uuid, std::optional<store::QsoView>> looked_up;
    auto stored_view = [&](const Uuid& id) -> const store::QsoView* {
        auto [it, fresh] = looked_up.try_emplace(id);
        if (fresh) it->second = store::get_view_row(c, id);
        return it->second ? &*it->second : nullptr;
    };
    if (receipts && !full)
        for (const auto& [id, receipt] : *receipts) {
            const std::optional<uint32_t> found = by_id_.find(id);
            if (!found || changed.count(*found)) continue;
            if (const store::QsoView* v = stored_view(id); v && confirms(id, *v)) qrz.insert(id);
        }
    std::optional<std::set<Uuid>> proof_contacts, file_confirmed;
    if (proofs_moved) {
        proof_contacts.emplace();
        file_confirmed.emplace();
        if (c.prepare("SELECT 1 FROM proofs LIMIT 1").step())
            for (const claim::ProofView& p : claim::valid_match_proofs(c, stored_view)) {
                proof_contacts->insert(p.proof.body.qso_id);
                if (p.current && p.proof.body.status == claim::MatchStatus::peer_cryptographic_match)
                    file_confirmed->insert(p.proof.body.qso_id);
            }
    }

    {
        std::unordered_map<uint32_t, std::vector<uint32_t>> joining;
        for (uint32_t item : items) news_join(item, joining);
        apply_joining(joining, affected);
    }
    // A contact's marks follow its receipt and the proofs; one whose marks moved without its
    // view moving goes out with the old marks and comes back in with the new.
    auto marks_of = [&](const LogEntry& e) {
        if (!e.live) return uint8_t{0};
        const bool by_receipt = receipts || changed.count(static_cast<uint32_t>(&e - entries_.data()))
                                    ? qrz.count(e.id) > 0
                                    : (e.channels & kQrzMark) != 0;
        const bool by_file = file_confirmed ? file_confirmed->count(e.id) > 0 : file_confirmed_.count(e.id) > 0;
        return static_cast<uint8_t>((by_receipt ? kQrzMark : 0) | (by_file ? kFileMark : 0));
    };
    std::vector<uint32_t> remarked;
    if (receipts || file_confirmed) {
        std::set<Uuid> candidates;
        if (receipts) {
            for (const auto& [id, receipt] : receipts_) candidates.insert(id);
            candidates.insert(qrz.begin(), qrz.end());
        }
        if (file_confirmed) {
            candidates.insert(file_confirmed_.begin(), file_confirmed_.end());
            candidates.insert(file_confirmed->begin(), file_confirmed->end());
        }
        for (const Uuid& id : candidates) {
            const std::optional<uint32_t> found = by_id_.find(id);
            if (!found || changed.count(*found)) continue;
            const LogEntry& e = entries_[*found];
            if (marks_of(e) != (e.channels & (kQrzMark | kFileMark))) remarked.push_back(*found);
        }
    }
    for (uint32_t item : remarked) {
        const uint8_t bits = marks_of(entries_[item]);
        detach(item);
        entries_[item].channels = static_cast<uint8_t>((entries_[item].channels & kByFields) | bits);
    }
    for (uint32_t item : items) {
        LogEntry& e = entries_[item];
        e.channels = static_cast<uint8_t>((e.channels & kByFields) | marks_of(e));
    }
    for (uint32_t item : remarked) changed.insert(item);
    items.insert(items.end(), remarked.begin(), remarked.end());
    check_stop();
    attach_batch(items, full, affected);
    if (receipts) receipts_ = std::move(*receipts);
    if (file_confirmed) {
        proof_contacts_ = std::move(*proof_contacts);
        file_confirmed_ = std::move(*file_confirmed);
    }
    if (full) build_orders();
    for (Order& o : orders_) o.settle();
    grid_order_.settle();
    if (full || home_ != stamp.home) {
        home_ = stamp.home;
        tally_.set_home(home_);
    }
    stamp_ = stamp;
    built_ = true;
    if (full && progress_) (*progress_)(entries_.size(), entries_.size());
    return changed.size();
}

// A batch of entries whose news keys have joined: into the orders and counts, a whole batch as a
// first build puts its entries in and a small one entry by entry; then the entries outside it
// whose news the batch moved change cells.
void IndexState::attach_batch(const std::vector<uint32_t>& items, bool whole, std::vector<uint32_t>& affected) {
    if (whole) {
        attach_all(items);
    } else {
        for (uint32_t item : items) {
            entries_[item].news = !news_kinds(entries_[item]).empty();
            attach(item);
        }
    }
    std::sort(affected.begin(), affected.end());
    affected.erase(std::unique(affected.begin(), affected.end()), affected.end());
    if (affected.empty()) return;
    std::vector<bool> in_batch(entries_.size());
    for (uint32_t item : items) in_batch[item] = true;
    for (uint32_t item : affected) {
        if (in_batch[item]) continue;
        LogEntry& e = entries_[item];
        const bool news = !news_kinds(e).empty();
        if (news == e.news) continue;
        e.news = news;
        recell(item);
    }
}

}  // namespace vantrel::log_index
