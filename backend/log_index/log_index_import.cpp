// New contacts of an append taken into the log index from memory: their entries are worked out
// while the projection writes their views, and after the commit they go in as a catch-up would
// put them, without reading and decoding the views it was just given. A batch that is a large
// part of the log goes in as a first build puts its entries in (counted in one pass, the orders
// sorted once); a small one entry by entry.
#include <string>
#include <system_error>
#include <thread>

#include "log_index/index_holder.h"
#include "log_index/index_state.h"
#include "log_index/read_parallel.h"

namespace vantrel::log_index {
namespace {

constexpr size_t kPrepareRange = 2048;  // views worked out per thread, at least

}  // namespace

struct LogIndexArrivals::Items {
    // A vector per slice: the entries are never moved to make room.
    std::vector<std::vector<IndexState::Prepared>> slices;
    std::vector<int64_t> rowids, changed;
    bool complete = true;         // false once a view came that was not a new row, or they grew too large
    size_t bytes = 0, limit = 0;  // of the entries held, and at most

    // The last slice's entries are worked out on a thread of their own while the writer goes on
    // to the next one; its views and texts are its own until it is joined.
    std::thread working;
    std::vector<store::QsoView> views;
    std::vector<std::string> texts;
    size_t worked_bytes = 0;
    bool worked = true;  // false when working them out failed

    ~Items() { finish(); }

    // Waits for the last slice, and lets every entry go if it failed or took the held entries past
    // their bound.
    void finish() {
        if (!working.joinable()) return;
        working.join();
        std::vector<store::QsoView>().swap(views);
        std::vector<std::string>().swap(texts);
        bytes += worked_bytes;
        if (!worked || bytes > limit) give_up();
    }

    // The entries of the last slice handed over, into slices.back().
    void work_out(const std::vector<int64_t>& slice_rowids) {
        std::vector<IndexState::Prepared>& prepared = slices.back();
        // New contacts carry fresh ids: no receipt of the QRZ logbook names them.
        const IndexState::ReceiptLookup no_receipts;
        run_ranges(views.size(), read_workers(views.size(), kPrepareRange), [&](size_t, size_t begin, size_t end) {
            for (size_t i = begin; i < end; ++i) {
                prepared[i] = IndexState::prepare(views[i], std::nullopt, texts[i], slice_rowids[i], no_receipts);
                views[i] = store::QsoView{};
            }
        });
        worked_bytes = 0;
        for (const IndexState::Prepared& p : prepared) worked_bytes += held_bytes(p);
    }

    void give_up() {
        complete = false;
        std::vector<std::vector<IndexState::Prepared>>().swap(slices);
        std::vector<int64_t>().swap(rowids);
        std::vector<int64_t>().swap(changed);
    }

    // What one prepared entry takes, itself and its texts.
    static size_t held_bytes(const IndexState::Prepared& p);
};

namespace {

size_t heap_bytes(const std::string& s) { return s.capacity() > 15 ? s.capacity() + 1 : 0; }
size_t heap_bytes(const std::optional<std::string>& s) { return s ? heap_bytes(*s) : 0; }

}  // namespace

size_t LogIndexArrivals::Items::held_bytes(const IndexState::Prepared& p) {
    size_t n = sizeof p;
    for (const std::string* s : {&p.start, &p.grid, &p.call, &p.mode, &p.band_sort, &p.band_key, &p.mode_key, &p.activity,
                                 &p.query, &p.station, &p.main_call, &p.group, &p.mode_upper, &p.tally})
        n += heap_bytes(*s);
    for (const std::optional<std::string>* s : {&p.activity_name, &p.remembered, &p.entity, &p.station_grid}) n += heap_bytes(*s);
    n += p.reference_keys.capacity() * sizeof(std::string);
    for (const std::string& s : p.reference_keys) n += heap_bytes(s);
    n += p.own_references.capacity() * sizeof(std::pair<std::string, std::string>);
    for (const auto& [a, b] : p.own_references) n += heap_bytes(a) + heap_bytes(b);
    const ContactNewsKeys& k = p.news;
    n += k.references.capacity() * sizeof(std::pair<std::string, std::string>);
    for (const auto& [a, b] : k.references) n += heap_bytes(a) + heap_bytes(b);
    for (const std::optional<std::string>* s : {&k.dxcc, &k.dxcc_band, &k.dxcc_mode, &k.grid, &k.grid_band, &k.zone, &k.state})
        n += heap_bytes(*s);
    return n;
}

LogIndexArrivals::LogIndexArrivals(size_t held_bytes) : items_(std::make_unique<Items>()) { items_->limit = held_bytes; }
LogIndexArrivals::~LogIndexArrivals() = default;
LogIndexArrivals::LogIndexArrivals(LogIndexArrivals&&) noexcept = default;
LogIndexArrivals& LogIndexArrivals::operator=(LogIndexArrivals&&) noexcept = default;

void LogIndexArrivals::add(std::vector<store::WrittenView>& slice) {
    Items& items = *items_;
    items.finish();
    if (!items.complete) return;
    for (const store::WrittenView& w : slice)
        if (w.rowid == 0) {
            // A view that replaced one: the catch-up reads the log as it stands instead.
            items.give_up();
            return;
        }
    // The texts are the writer's only during the call.
    const size_t first = items.rowids.size();
    items.views.reserve(slice.size());
    items.texts.reserve(slice.size());
    for (store::WrittenView& w : slice) {
        items.views.push_back(std::move(w.view));
        items.texts.emplace_back(w.text);
        items.rowids.push_back(w.rowid);
        items.changed.push_back(w.changed);
    }
    items.slices.emplace_back(slice.size());
    const auto work = [&items, first] {
        try {
            items.work_out(std::vector<int64_t>(items.rowids.begin() + static_cast<std::ptrdiff_t>(first), items.rowids.end()));
        } catch (...) {
            // The index then reads the new contacts back, as for any it cannot take in.
            items.worked = false;
        }
    };
    try {
        items.working = std::thread(work);
    } catch (const std::system_error&) {
        work();
        items.bytes += items.worked_bytes;
        std::vector<store::QsoView>().swap(items.views);
        std::vector<std::string>().swap(items.texts);
        if (!items.worked || items.bytes > items.limit) items.give_up();
    }
}

bool IndexState::take_in(const LogIndexStamp& before, const LogIndexStamp& after, LogIndexArrivals arrivals) {
    drop_ready_reply();
    LogIndexArrivals::Items& in = *arrivals.items_;
    in.finish();
    if (!built_ || !(stamp_ == before) || !in.complete) return false;
    // Only the change feed may have moved between the two states, and only by these contacts;
    // the append's own transaction rewrote the lineage.
    LogIndexStamp moved = before;
    moved.cursor = after.cursor;
    moved.lineage = after.lineage;
    if (!(moved == after)) return false;
    const size_t n = in.rowids.size();
    for (size_t i = 0; i < n; ++i)
        if (in.changed[i] <= before.cursor || in.changed[i] > after.cursor) return false;
    for (const std::vector<Prepared>& slice : in.slices)
        for (const Prepared& p : slice)
            if (by_id_.find(p.id) || p.page != Page::Active) return false;
    try {
        std::vector<uint32_t> items;
        items.reserve(n);
        make_room(n);
        size_t i = 0;
        for (std::vector<Prepared>& slice : in.slices) {
            for (Prepared& p : slice) {
                const uint32_t item = static_cast<uint32_t>(entries_.size());
                if (by_id_.find(p.id)) throw Error("a contact arrived twice");
                LogEntry& e = entries_.emplace_back();
                e.id = p.id;
                by_id_.insert(item);
                e.rowid = in.rowids[i];
                e.changed = in.changed[i];
                ++i;
                commit(item, std::move(p));
                // No receipt or proof names a new contact: its marks are its own fields'.
                e.channels = static_cast<uint8_t>(e.channels & kByFields);
                items.push_back(item);
            }
            std::vector<Prepared>().swap(slice);
        }
        std::vector<uint32_t> affected;
        {
            std::unordered_map<uint32_t, std::vector<uint32_t>> joining;
            for (uint32_t item : items) news_join(item, joining);
            apply_joining(joining, affected);
        }
        check_stop();
        // A batch that is a large part of the log: its entries counted in one pass and every
        // order sorted anew, as a first build does; a small one entry by entry.
        const bool whole = n * 4 >= entries_.size();
        attach_batch(items, whole, affected);
        if (whole) build_orders();
        for (Order& o : orders_) o.settle();
        grid_order_.settle();
        stamp_ = after;
        taken_in_ += n;
        return true;
    } catch (...) {
        reset();
        throw;
    }
}

void take_in_appended(logbooks::DesktopState& state, const LogIndexStamp& before, const LogIndexStamp& after,
                      LogIndexArrivals arrivals) {
    const std::shared_ptr<LogIndexHolder> holder = state.log_index.get<LogIndexHolder>();
    if (!holder || holder->building) return;
    std::unique_lock lock(holder->mutex);
    try {
        holder->index.take_in(before, after, std::move(arrivals));
        holder->index.refresh_map();
    } catch (const std::exception&) {
        // The append itself stands; the next read builds the index again and reports what fails.
    }
}

}  // namespace vantrel::log_index
