// The log index's entries: what a contact's view gives its entry, the orders' comparisons, the
// cells, the running counts, and a first build's orders and counts. Reading the changes is
// in log_index_follow.cpp, the news in log_index_news.cpp, the replies in log_index_reads.cpp.
#include "log_index/index_state.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <numeric>

#include "claim/callsign.h"
#include "cty/country_table.h"
#include "model/bands.h"
#include "model/text.h"
#include "base/ascii.h"
#include "base/language.h"
#include "qrz/receipts.h"
#include "log_index/read_parallel.h"
#include "log_index/row_filter.h"
#include "log_index/view_text.h"
#include "statistics/confirmations.h"
#include "rules/confirmation.h"

namespace vantrel::log_index {

namespace {

Page page_of(const store::QsoView& view) {
    if (view.conflict) return Page::Conflicts;
    if (view.deleted) return Page::Trash;
    return Page::Active;
}

// A contact's texts for the free-text search: each lower-cased on its own, NUL between them.
std::string query_texts(const model::Qso& q) {
    std::string out;
    auto put = [&](std::string_view text) {
        out += unicode_lower(text);
        out += '\0';
    };
    any_query_text(q, [&](std::string_view text) {
        put(text);
        return false;
    });
    if (!out.empty()) out.pop_back();
    return out;
}

uint8_t field_channels(const model::Qso& q) {
    static const std::vector<std::string> no_marks;
    uint8_t bits = 0;
    for (size_t c = 0; c < 3; ++c)
        if (statistics::is_confirmed_by(statistics::kChannels[c], q, no_marks)) bits |= static_cast<uint8_t>(1u << c);
    return bits;
}

// The entity a contact belongs to for the country slots of contact_history: its DXCC field
// without leading zeros when not blank, else the country table's entity of its call.
std::optional<std::string> history_entity(const model::Qso& q) {
    if (auto found = q.fields.find("DXCC"); found != q.fields.end() && !model::trim_unicode_whitespace(found->second).empty()) {
        std::string_view value = model::trim_unicode_whitespace(found->second);
        while (!value.empty() && value.front() == '0') value.remove_prefix(1);
        return std::string(value);
    }
    if (const std::optional<cty::CountryEntity> entity = cty::callsign_entity(q.call)) return std::to_string(entity->dxcc);
    return std::nullopt;
}

char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

uint64_t EntryIds::hash_of(const Uuid& id) {
    uint64_t a = 0, b = 0;
    std::memcpy(&a, id.bytes.data(), 8);
    std::memcpy(&b, id.bytes.data() + 8, 8);
    uint64_t h = (a ^ (b * 0x9e3779b97f4a7c15ull)) * 0xff51afd7ed558ccdull;
    return h ^ (h >> 32);
}

std::optional<uint32_t> EntryIds::find(const Uuid& id) const {
    if (slots_.empty()) return std::nullopt;
    const size_t mask = slots_.size() - 1;
    for (size_t at = hash_of(id) & mask;; at = (at + 1) & mask) {
        const uint32_t item = slots_[at];
        if (item == kEmpty) return std::nullopt;
        if ((*entries_)[item].id == id) return item;
    }
}

void EntryIds::insert(uint32_t item) {
    reserve(size_ + 1);
    const size_t mask = slots_.size() - 1;
    size_t at = hash_of((*entries_)[item].id) & mask;
    while (slots_[at] != kEmpty) at = (at + 1) & mask;
    slots_[at] = item;
    size_ += 1;
}

bool EntryIds::fill(size_t n, size_t workers) {
    if (size_ != 0) throw Error("the log index's ids filled twice");
    reserve(n);
    const size_t mask = slots_.size() - 1;
    std::atomic<bool> twice{false};
    // Each slot is claimed by an exchange, so that two threads never take the same one; an id
    // held twice is met by whichever of its entries comes second, on whichever thread.
    run_ranges(n, workers, [&](size_t, size_t begin, size_t end) {
        for (size_t item = begin; item < end && !twice.load(std::memory_order_relaxed); ++item) {
            const Uuid& id = (*entries_)[item].id;
            for (size_t at = hash_of(id) & mask;; at = (at + 1) & mask) {
                std::atomic_ref<uint32_t> slot(slots_[at]);
                uint32_t held = slot.load(std::memory_order_acquire);
                if (held == kEmpty && slot.compare_exchange_strong(held, static_cast<uint32_t>(item), std::memory_order_acq_rel))
                    break;
                if ((*entries_)[held].id == id) {
                    twice = true;
                    break;
                }
            }
        }
    });
    if (twice) return false;
    size_ = n;
    return true;
}

void EntryIds::reserve(size_t n) {
    if (n * 2 <= slots_.size()) return;
    // Grown by at least half as much again, so that entries coming one by one rarely move it.
    size_t slots = 16;
    while (slots < std::max(n, size_ + size_ / 2) * 2) slots *= 2;
    rehash(slots);
}

void EntryIds::rehash(size_t slots) {
    std::vector<uint32_t> old = std::move(slots_);
    slots_.assign(slots, kEmpty);
    const size_t mask = slots - 1;
    for (uint32_t item : old) {
        if (item == kEmpty) continue;
        size_t at = hash_of((*entries_)[item].id) & mask;
        while (slots_[at] != kEmpty) at = (at + 1) & mask;
        slots_[at] = item;
    }
}

std::string IndexState::reference_key(std::string_view program, std::string_view code) {
    // Programs of the WWFF family count as one; programs and codes are compared ASCII
    // case-insensitively.
    const std::string family = rules::is_wwff_program(program) ? std::string("\x01WWFF") : ascii_upper(program);
    return pair_key(family, ascii_upper(code));
}

IndexState::IndexState() : stations_(StationLess{&texts_}, &station_nodes_) {
    for (RowsSort sort : {RowsSort::Time, RowsSort::Call, RowsSort::Band, RowsSort::Mode})
        orders_.emplace_back(SortTraits{this, sort});
    grid_order_ = CountedOrder<GridTraits>(GridTraits{this});
}

std::string_view IndexState::sort_text(RowsSort sort, const LogEntry& e) const {
    if (!e.contact) return {};
    switch (sort) {
        case RowsSort::Time: return e.start.view();
        case RowsSort::Call: return texts_.view(e.call);
        case RowsSort::Mode: return texts_.view(e.mode);
        case RowsSort::Band: return texts_.view(e.band_sort);
    }
    return {};
}

// Equal texts by id: an order every device and every rebuild agrees on, whatever order the
// contacts were logged or synchronised in.
bool IndexState::row_less(RowsSort sort, uint32_t a, uint32_t b) const {
    const LogEntry &x = entries_[a], &y = entries_[b];
    if (x.contact != y.contact) return x.contact;
    if (const int c = sort_text(sort, x).compare(sort_text(sort, y)); c != 0) return c < 0;
    return x.id < y.id;
}

bool IndexState::grid_less(uint32_t a, uint32_t b) const {
    const std::string_view x = entries_[a].grid, y = entries_[b].grid;
    const size_t n = std::min(x.size(), y.size());
    for (size_t i = 0; i < n; ++i) {
        const char p = fold(x[i]), q = fold(y[i]);
        if (p != q) return static_cast<unsigned char>(p) < static_cast<unsigned char>(q);
    }
    if (x.size() != y.size()) return x.size() < y.size();
    return entries_[a].id < entries_[b].id;
}

bool IndexState::StationLess::operator()(const StationKey& a, const StationKey& b) const {
    if (a.call != b.call)
        if (const int c = texts->text(a.call).compare(texts->text(b.call)); c != 0) return c < 0;
    return texts->view(a.grid) < texts->view(b.grid);
}

IndexState::Prepared IndexState::prepare(const store::QsoView& view, const std::optional<model::Qso>& remembered,
                                         std::string_view stored_text, int64_t rowid, const ReceiptLookup& receipts) {
    Prepared p;
    p.id = view.id;
    p.page = page_of(view);
    const model::Qso* live = live_qso(view);
    const model::Qso* row = live ? live : (p.page == Page::Trash && remembered ? &*remembered : nullptr);
    p.live = live != nullptr;
    p.contact = row != nullptr;
    std::string reply;
    reply.reserve(stored_text.size());
    append_view_text(reply, view);
    p.plain = reply == stored_text;
    p.text_size = static_cast<uint32_t>(reply.size());
    if (!row) return p;
    if (!live) {
        p.remembered.emplace();
        append_qso_text(*p.remembered, *row);
    }
    p.start = row->start_utc;
    p.grid = row->gridsquare;
    p.call = row->call;
    p.station = row->station_callsign;
    p.mode = row->mode;
    p.band_sort = unicode_lower(row->band);
    p.band_key = ascii_lower(row->band);
    p.mode_key = ascii_upper(row->mode);
    p.activity = activity_of(*row);
    if (auto name = row->fields.find(std::string(kActivityNameField)); name != row->fields.end()) p.activity_name = name->second;
    p.channels = field_channels(*row);
    p.query = query_texts(*row);
    if (!live) return p;

    if (auto receipt = receipts.find(view.id); receipt != receipts.end())
        p.qrz = receipt->second->confirmed && qrz::receipt_confirms(*receipt->second, *row);
    if (auto contest = row->fields.find("CONTEST_ID"); contest != row->fields.end())
        p.contest = !model::trim_unicode_whitespace(contest->second).empty();
    p.main_call = claim::main_callsign(row->call);
    p.group = model::mode_group(row->mode);
    p.entity = history_entity(*row);
    if (std::string_view grid = model::trim_unicode_whitespace(row->gridsquare); !grid.empty())
        p.station_grid = ascii_upper(grid);
    p.mode_upper = unicode_upper(row->mode);
    for (const model::Reference& r : row->references) {
        if (r.side == model::Side::Remote) {
            std::string key = reference_key(r.program, r.code);
            if (std::find(p.reference_keys.begin(), p.reference_keys.end(), key) == p.reference_keys.end())
                p.reference_keys.push_back(std::move(key));
        } else {
            p.own_references.emplace_back(ascii_upper(r.program), ascii_upper(r.code));
        }
    }
    p.news = contact_news_keys(*row);
    p.tally = packed_contribution(statistics::contribution_of(*row, rowid));
    return p;
}

void IndexState::commit(uint32_t item, Prepared&& p) {
    LogEntry& e = entries_[item];
    const int64_t rowid = e.rowid, changed = e.changed;
    e = LogEntry{};
    e.rowid = rowid;
    e.changed = changed;
    e.id = p.id;
    e.page = p.page;
    e.live = p.live;
    e.contact = p.contact;
    e.plain = p.plain;
    e.text_size = p.text_size;
    remembered_.erase(item);
    if (!p.contact) {
        set_search_text(item, {});
        return;
    }
    if (p.remembered) remembered_[item] = std::move(*p.remembered);
    e.start.assign(p.start);
    e.grid.assign(p.grid);
    e.call = texts_.id(p.call);
    e.station = texts_.id(p.station);
    e.mode = texts_.id(p.mode);
    e.band_sort = texts_.id(p.band_sort);
    e.band_key = texts_.id(p.band_key);
    e.mode_key = texts_.id(p.mode_key);
    e.activity = texts_.id(p.activity);
    if (p.activity_name) e.activity_name = texts_.id(*p.activity_name);
    e.channels = p.channels;
    set_search_text(item, p.query);
    if (!p.live) return;

    e.contest = p.contest;
    e.main_call = texts_.id(p.main_call);
    e.group = texts_.id(p.group);
    if (p.entity) e.entity = texts_.id(*p.entity);
    if (p.station_grid) e.station_grid = texts_.id(*p.station_grid);
    e.mode_upper = texts_.id(p.mode_upper);
    // The lists go into the entry's block: numbered here first, in lists kept from one entry to
    // the next.
    static thread_local std::vector<uint32_t> reference_keys;
    static thread_local std::vector<TextPair> own_references, news_references;
    reference_keys.clear();
    own_references.clear();
    news_references.clear();
    for (const std::string& key : p.reference_keys) reference_keys.push_back(texts_.id(key));
    for (const auto& [program, code] : p.own_references) own_references.push_back({texts_.id(program), texts_.id(code)});
    const ContactNewsKeys& keys = p.news;
    EntryNewsKeys& n = e.news_keys;
    std::string text;
    auto key = [&](char set, const std::optional<std::string>& k) {
        if (!k) return kNoText;
        text.assign(1, set);
        text += *k;
        return texts_.id(text);
    };
    for (const auto& [program, pair] : keys.references) news_references.push_back({key('R', pair), texts_.id(program)});
    n.dxcc = key('D', keys.dxcc);
    n.dxcc_band = key('B', keys.dxcc_band);
    n.dxcc_mode = key('M', keys.dxcc_mode);
    n.grid = key('G', keys.grid);
    n.grid_band = key('g', keys.grid_band);
    n.zone = key('Z', keys.zone);
    n.state = key('S', keys.state);
    n.band = keys.band;
    n.mode = keys.mode;
    n.vhf = keys.vhf;
    e.block = EntryBlock(reference_keys, own_references, news_references, p.tally);
}

uint32_t IndexState::cell_of(const LogEntry& e) {
    Cell probe;
    probe.page = e.page;
    probe.contact = e.contact;
    probe.confirmed = e.channels != 0;
    probe.news = e.news;
    if (e.contact) {
        probe.band = e.band_key;
        probe.mode = e.mode_key;
        probe.activity = e.activity;
        probe.name = e.activity_name;
    }
    auto [it, fresh] = cell_ids_.try_emplace(probe.key(), static_cast<uint32_t>(cells_.size()));
    if (fresh) cells_.push_back(std::move(probe));
    return it->second;
}

void IndexState::count_station(const LogEntry& e, int64_t n) {
    if (stations_deferred_) return;
    const uint32_t item = static_cast<uint32_t>(&e - entries_.data());
    auto move = [n](std::unordered_map<uint32_t, uint64_t>& map, uint32_t key) {
        auto it = map.try_emplace(key, 0).first;
        it->second = static_cast<uint64_t>(static_cast<int64_t>(it->second) + n);
        if (it->second == 0) map.erase(it);
    };
    move(map_bands_, e.band_key);
    if (e.station_grid == kNoText) {
        move(unlocated_, e.band_key);
        return;
    }
    const StationKey key{e.call, e.station_grid};
    whole_map_fresh_ = false;
    drop_counted_stations();
    note_station_change(key);
    if (n > 0) {
        std::vector<uint32_t>& members = stations_[key];
        count_square(texts_.text(e.station_grid), e.channels, 1, members.empty());
        members.push_back(item);
    } else if (auto found = stations_.find(key); found != stations_.end()) {
        std::vector<uint32_t>& members = found->second;
        const size_t before = members.size();
        members.erase(std::remove(members.begin(), members.end(), item), members.end());
        if (members.size() != before) count_square(texts_.text(e.station_grid), e.channels, -1, members.empty());
        if (members.empty()) stations_.erase(found);
    }
}

void IndexState::note_station_change(const StationKey& key) {
    if (stations_afresh_) return;
    // Past a quarter of the stations, sorting and merging them costs what laying out all does.
    if (station_changes_.size() >= stations_.size() / 4 + 64) {
        stations_afresh_ = true;
        std::vector<StationKey>().swap(station_changes_);
        return;
    }
    station_changes_.push_back(key);
}

void IndexState::count_square(std::string_view grid, uint8_t channels, int64_t n, bool station) {
    const std::string_view name = map_square_of(grid);
    auto it = squares_.find(std::string(name));
    if (it == squares_.end()) it = squares_.emplace(std::string(name), SquareCount{}).first;
    SquareCount& s = it->second;
    auto add = [n](uint64_t& v) { v = static_cast<uint64_t>(static_cast<int64_t>(v) + n); };
    add(s.contacts);
    if (station) add(s.stations);
    for (size_t c = 0; c < s.channels.size(); ++c)
        if (channels & (1u << c)) add(s.channels[c]);
    if (s.contacts == 0) squares_.erase(it);
}

namespace {

template <class Map, class Key>
void bump(Map& map, const Key& key, int64_t n) {
    auto it = map.try_emplace(key).first;
    it->second = static_cast<uint64_t>(static_cast<int64_t>(it->second) + n);
    if (it->second == 0) map.erase(it);
}

}  // namespace

// Takes an entry, as it stands, out of everything but the news keys.
void IndexState::detach(uint32_t item) {
    LogEntry& e = entries_[item];
    note_moved(item);
    for (size_t o = 0; o < orders_.size(); ++o)
        if (order_in_front(o)) orders_[o].erase(item, e.cell);
    if (e.contact && !e.grid.empty() && order_in_front(orders_.size())) grid_order_.erase(item, 0);
    Cell& cell = cells_[e.cell];
    cell.count -= 1;
    if (cell.name != kNoText) cell.named.erase(e.rowid);
    if (!e.live) return;
    change_tally(e, -1);
    count_station(e, -1);
    count_live(e, item, -1);
}

// Puts an entry into everything but the news keys, its cell worked out anew.
void IndexState::attach(uint32_t item) {
    LogEntry& e = entries_[item];
    e.cell = cell_of(e);
    note_moved(item);
    for (size_t o = 0; o < orders_.size(); ++o)
        if (order_in_front(o)) orders_[o].insert(item);
    if (e.contact && !e.grid.empty() && order_in_front(orders_.size())) grid_order_.insert(item);
    Cell& cell = cells_[e.cell];
    cell.count += 1;
    if (cell.name != kNoText) cell.named.insert(e.rowid);
    if (!e.live) return;
    change_tally(e, 1);
    count_station(e, 1);
    count_live(e, item, 1);
}

bool IndexState::order_in_front(size_t o) const { return !orders_pending_ || o == static_cast<size_t>(RowsSort::Time); }

void IndexState::note_moved(uint32_t item) {
    if (orders_pending_) moved_behind_.push_back(item);
}

void IndexState::TallyChange::apply(statistics::Tally& tally) const {
    if (n > 0) tally.add(contribution, qrz, file);
    else tally.remove(contribution, qrz, file);
}

void IndexState::change_tally(const LogEntry& e, int n) {
    TallyChange change{e.block.unpack(), static_cast<bool>(e.channels & kQrzMark), static_cast<bool>(e.channels & kFileMark), n};
    if (tally_pending_) tally_behind_.push_back(std::move(change));
    else change.apply(tally_);
}

void IndexState::set_search_text(uint32_t item, std::string_view text) {
    if (search_text_behind_) search_text_behind_(item, text);
    else query_.set(item, text);
}

// The history by station and country, the log counts and the reference counts.
void IndexState::count_live(const LogEntry& e, uint32_t item, int64_t n) {
    if (counts_deferred_) return;
    live_ = static_cast<uint64_t>(static_cast<int64_t>(live_) + n);
    count_by_station(e, item, n);
    count_by_country(e, n);
    count_in_log(e, item, n);
}

void IndexState::count_by_station(const LogEntry& e, uint32_t item, int64_t n) {
    if (n > 0) {
        by_main_[e.main_call].push_back(item);
    } else if (auto found = by_main_.find(e.main_call); found != by_main_.end()) {
        std::vector<uint32_t>& same = found->second;
        same.erase(std::remove(same.begin(), same.end(), item), same.end());
        if (same.empty()) by_main_.erase(found);
    }
}

void IndexState::count_by_country(const LogEntry& e, int64_t n) {
    if (e.entity == kNoText) return;
    auto& slots = countries_[e.entity];
    auto& slot = slots[{e.band_sort, e.group}];
    slot.first = static_cast<uint64_t>(static_cast<int64_t>(slot.first) + n);
    if (e.channels != 0) slot.second = static_cast<uint64_t>(static_cast<int64_t>(slot.second) + n);
    if (slot.first == 0) slots.erase({e.band_sort, e.group});
    if (slots.empty()) countries_.erase(e.entity);
}

void IndexState::count_in_log(const LogEntry& e, uint32_t item, int64_t n) {
    bump(log_bands_, e.band_sort, n);
    bump(log_modes_, e.mode_upper, n);
    for (uint32_t key : e.block.reference_keys()) bump(reference_counts_, key, n);
    if (e.contest) {
        if (n > 0) contests_.emplace(e.rowid, item);
        else contests_.erase(e.rowid);
    }
}

// Only its news changed: it keeps its place in the orders and moves to another cell.
void IndexState::recell(uint32_t item) {
    LogEntry& e = entries_[item];
    const uint32_t from = e.cell, to = cell_of(e);
    if (from == to) return;
    note_moved(item);
    for (size_t o = 0; o < orders_.size(); ++o)
        if (order_in_front(o)) orders_[o].recell(item, from, to);
    Cell& old_cell = cells_[from];
    old_cell.count -= 1;
    if (old_cell.name != kNoText) old_cell.named.erase(e.rowid);
    Cell& new_cell = cells_[to];
    new_cell.count += 1;
    if (new_cell.name != kNoText) new_cell.named.insert(e.rowid);
    e.cell = to;
}

void IndexState::make_room(size_t more) {
    const size_t needed = entries_.size() + more;
    if (needed > entries_.capacity()) entries_.reserve(std::max(needed, entries_.capacity() + entries_.capacity() / 2));
    by_id_.reserve(needed);
}

void IndexState::reset() {
    const std::atomic<bool>* stop = stop_;
    const Progress* progress = progress_;
    std::optional<LogIndexStamp> opening = std::move(opening_stamp_);
    const std::atomic<bool>* map_wanted = map_wanted_;
    this->~IndexState();
    new (this) IndexState();
    stop_ = stop;
    progress_ = progress;
    map_wanted_ = map_wanted;
    opening_stamp_ = std::move(opening);
}

void IndexState::build_orders() {
    std::vector<std::vector<uint32_t>> sorted = sort_orders();
    assign_orders(sorted);
}

void IndexState::assign_orders(std::vector<std::vector<uint32_t>>& sorted) {
    const size_t n = orders_.size() + 1;
    run_ranges(n, read_workers(entries_.size(), kParseRange) > 1 ? n : 1, [&](size_t, size_t begin, size_t end) {
        for (size_t o = begin; o < end; ++o)
            if (o == orders_.size()) grid_order_.assign(sorted[o]);
            else orders_[o].assign(sorted[o]);
    });
}

// The orders of a first build, sorted once each, on threads of their own for a large log. Each
// entry's key is made of integers (a text's rank among the texts of its order and a start's
// first bytes, or a locator's, then the id), so that comparisons touch no text.
std::vector<std::vector<uint32_t>> IndexState::sort_orders() const {
    struct Key {
        uint64_t a = 0, b = 0, c = 0;
        uint64_t id_high = 0, id_low = 0;
        uint32_t item = 0;
        bool long_text = false;  // more than the first 24 bytes may decide
    };
    auto bytes_at = [](std::string_view text, size_t from, bool folded) {
        uint64_t v = 0;
        for (size_t i = from; i < from + 8; ++i) {
            unsigned char ch = i < text.size() ? static_cast<unsigned char>(text[i]) : 0u;
            if (folded && ch >= 'A' && ch <= 'Z') ch = static_cast<unsigned char>(ch - 'A' + 'a');
            v = (v << 8) | ch;
        }
        return v;
    };
    auto with_id = [&](Key& k, const LogEntry& e) {
        k.id_high = bytes_at(std::string_view(reinterpret_cast<const char*>(e.id.bytes.data()), 16), 0, false);
        k.id_low = bytes_at(std::string_view(reinterpret_cast<const char*>(e.id.bytes.data()), 16), 8, false);
    };
    const size_t sorts = orders_.size() + 1;
    std::vector<std::vector<uint32_t>> out(sorts);
    run_ranges(sorts, read_workers(entries_.size(), kParseRange) > 1 ? sorts : 1, [&](size_t, size_t begin, size_t end) {
        for (size_t o = begin; o < end; ++o) {
            std::vector<Key> keys;
            keys.reserve(entries_.size());
            const bool grid = o == orders_.size();
            const RowsSort sort = grid ? RowsSort::Time : orders_[o].traits().sort;
            std::vector<uint64_t> rank;
            if (!grid && sort != RowsSort::Time) {
                // The texts of this order in byte order: a text's place is its rank.
                std::vector<uint32_t> texts;
                for (const LogEntry& e : entries_)
                    if (e.contact)
                        texts.push_back(sort == RowsSort::Call ? e.call : sort == RowsSort::Mode ? e.mode : e.band_sort);
                std::sort(texts.begin(), texts.end());
                texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
                std::sort(texts.begin(), texts.end(), [this](uint32_t x, uint32_t y) { return texts_.text(x) < texts_.text(y); });
                rank.assign(texts.empty() ? 0 : *std::max_element(texts.begin(), texts.end()) + 1, 0);
                for (size_t r = 0; r < texts.size(); ++r) rank[texts[r]] = r + 1;
            }
            for (uint32_t i = 0; i < entries_.size(); ++i) {
                const LogEntry& e = entries_[i];
                if (grid && (!e.contact || e.grid.empty())) continue;
                Key k;
                k.item = i;
                with_id(k, e);
                if (grid) {
                    // Folded locator bytes, then its length, then the id: grid_less's order.
                    k.a = bytes_at(e.grid, 0, true);
                    k.b = bytes_at(e.grid, 8, true);
                    k.c = e.grid.size();
                    k.long_text = e.grid.size() > 16;
                } else if (!e.contact) {
                    k.a = UINT64_MAX;  // without a contact: after every row that has one
                } else if (sort == RowsSort::Time) {
                    k.a = bytes_at(e.start, 0, false);
                    k.b = bytes_at(e.start, 8, false);
                    k.c = bytes_at(e.start, 16, false);
                    k.long_text = e.start.size() > 24;
                } else {
                    k.a = rank[sort == RowsSort::Call ? e.call : sort == RowsSort::Mode ? e.mode : e.band_sort];
                }
                keys.push_back(k);
            }
            std::sort(keys.begin(), keys.end(), [&](const Key& x, const Key& y) {
                if (x.a != y.a) return x.a < y.a;
                if (x.b != y.b) return x.b < y.b;
                if (x.c != y.c) return x.c < y.c;
                if (x.long_text || y.long_text) return grid ? grid_less(x.item, y.item) : row_less(sort, x.item, y.item);
                if (x.id_high != y.id_high) return x.id_high < y.id_high;
                return x.id_low < y.id_low;
            });
            std::vector<uint32_t>& sorted = out[o];
            sorted.resize(keys.size());
            for (size_t i = 0; i < keys.size(); ++i) sorted[i] = keys[i].item;
        }
    });
    return out;
}

void IndexState::assemble_whole(const std::vector<uint32_t>& items, bool count_statistics, bool stations) {
    std::vector<std::vector<uint32_t>> sorted;
    attach_all(
        items, [&] { join_all_news(items); }, [&] { sorted = sort_orders(); }, count_statistics, stations);
    assign_orders(sorted);
}

// A first build: every entry put in at once, its news and cell first, then the running counts,
// each kind on a thread of its own (they share nothing). With `news`, the news keys are joined
// first on the cells' thread, while the other kinds are counted; `meanwhile` runs on a thread of
// its own beside them.
void IndexState::attach_all(const std::vector<uint32_t>& items, const std::function<void()>& news,
                            const std::function<void()>& meanwhile, bool count_statistics, bool stations) {
    auto mark_news = [&] {
        run_ranges(items.size(), read_workers(items.size(), kParseRange), [&](size_t, size_t begin, size_t end) {
            for (size_t i = begin; i < end; ++i) entries_[items[i]].news = !news_kinds(entries_[items[i]]).empty();
        });
    };
    if (!news) mark_news();
    // Three kinds of counts, what runs meanwhile, and the statistics of a few ranges of the
    // contacts, each a part of its own; the ranges' statistics are merged afterwards.
    const size_t workers = read_workers(items.size(), kParseRange);
    const size_t ranges = count_statistics ? workers : 0;
    const size_t per = ranges ? (items.size() + ranges - 1) / ranges : 0;
    std::vector<statistics::Tally> tallies(ranges);
    // The parts taken in turn by at most the worker limit of threads, the longest (the first
    // three) first.
    const size_t parts = 4 + ranges;
    const size_t takers = workers > 1 ? std::min<size_t>(parts, kReadWorkersMax) : 1;
    std::atomic<size_t> next{0};
    run_ranges(takers, takers, [&](size_t, size_t, size_t) {
        for (size_t part = next++; part < parts; part = next++) {
            if (part == 3) {
                if (meanwhile) meanwhile();
                continue;
            }
            if (part == 0 && news) {
                news();
                mark_news();
            }
            if (part >= 4) {
                const size_t r = part - 4;
                for (size_t i = r * per; i < std::min(items.size(), (r + 1) * per); ++i) {
                    const LogEntry& e = entries_[items[i]];
                    if (e.live) tallies[r].add(e.block.unpack(), e.channels & kQrzMark, e.channels & kFileMark);
                }
                continue;
            }
            if (part == 1) {
                if (stations) add_stations(items);
                continue;
            }
            for (uint32_t item : items) {
                LogEntry& e = entries_[item];
                if (part == 0) {
                    e.cell = cell_of(e);
                    Cell& cell = cells_[e.cell];
                    cell.count += 1;
                    if (cell.name != kNoText) cell.named.insert(e.rowid);
                } else if (e.live) {
                    count_live(e, item, 1);
                }
            }
        }
    });
    for (statistics::Tally& t : tallies) tally_.merge(std::move(t));
}

namespace {
// A test's hold on a piece of work an opening leaves behind it.
struct Hold {
    std::mutex mutex;
    std::condition_variable released;
    bool held = false;

    void set(bool on) {
        {
            std::lock_guard lock(mutex);
            held = on;
        }
        if (!on) released.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex);
        released.wait(lock, [&] { return !held; });
    }
};
Hold& stations_hold() {
    static Hold hold;
    return hold;
}
Hold& tally_hold() {
    static Hold hold;
    return hold;
}
Hold& search_hold() {
    static Hold hold;
    return hold;
}
// The work kept behind the opening waits here while a test holds it.
void wait_while_stations_held() { stations_hold().wait(); }
}  // namespace

HeldStations::HeldStations() { stations_hold().set(true); }
HeldStations::~HeldStations() { release(); }
void HeldStations::release() { stations_hold().set(false); }

HeldTally::HeldTally() { tally_hold().set(true); }
HeldTally::~HeldTally() { release(); }
void HeldTally::release() { tally_hold().set(false); }
void wait_while_tally_held() { tally_hold().wait(); }

HeldSearch::HeldSearch() { search_hold().set(true); }
HeldSearch::~HeldSearch() { release(); }
void HeldSearch::release() { search_hold().set(false); }

void IndexState::lay_out_stations_behind() {
    // A read of the map that came while the record was read back, after its entries were in,
    // has the stations counted now (count_stations_now).
    if (map_wanted() && stations_deferred_) count_stations_now();
    // What a catch-up changes from here on waits for the search texts and the orders.
    search_text_behind_ = nullptr;
    orders_pending_ = false;
    // The statistics read back behind the opening take the changes it followed once they are in.
    if (std::exchange(tally_pending_, false) && !tally_behind_.empty())
        tally_ready_ = std::async(std::launch::async, [this, read_back = tally_ready_, changes = std::move(tally_behind_)] {
                           if (!read_back.get()) return false;
                           for (const TallyChange& c : changes) c.apply(tally_);
                           return true;
                       }).share();
    tally_behind_.clear();
    // First, as a search or another sort is the likeliest read after the first page. Each lets go
    // of what it holds (the record's bytes among it) as it ends, not with the index.
    auto start = [first = map_first_](std::function<void()>& behind) {
        std::shared_future<void> ready = std::async(std::launch::async, [work = std::move(behind), first]() mutable {
                                             struct Drop {
                                                 std::function<void()>& work;
                                                 ~Drop() { work = nullptr; }
                                             } drop{work};
                                             if (first.valid()) first.wait();
                                             search_hold().wait();
                                             work();
                                         }).share();
        behind = nullptr;
        return ready;
    };
    if (search_behind_) search_ready_ = start(search_behind_);
    if (orders_behind_) orders_ready_ = start(orders_behind_);
    // The ids and the counts after the search texts and the orders: on a few
    // processors, side by side with them they took the processors that a search or a sort right
    // after the first page waits on, which an opening that put everything together before its
    // first read did not share. (Their reads wait for them too.)
    auto after_search = [search = search_ready_, orders = orders_ready_, first = map_first_] {
        if (first.valid()) first.wait();
        if (search.valid()) search.wait();
        if (orders.valid()) orders.wait();
    };
    if (ids_deferred_) {
        ids_deferred_ = false;
        ids_ready_ = std::async(std::launch::async, [this, after_search] {
                         wait_while_stations_held();
                         after_search();
                         const size_t count = entries_.size();
                         return by_id_.fill(count, std::min<size_t>(read_workers(count, 1 << 15), 2));
                     }).share();
    }
    if (counts_deferred_) {
        counts_deferred_ = false;
        counts_ready_ = std::async(std::launch::async, [this, after_search] {
                            wait_while_stations_held();
                            after_search();
                            const auto count = static_cast<uint32_t>(entries_.size());
                            // Three kinds, each touching counts of its own, side by side.
                            run_ranges(3, read_workers(count, kParseRange) > 1 ? 3 : 1, [&](size_t, size_t begin, size_t end) {
                                for (size_t part = begin; part < end; ++part)
                                    for (uint32_t item = 0; item < count; ++item) {
                                        const LogEntry& e = entries_[item];
                                        if (!e.live) continue;
                                        if (part == 0) count_by_station(e, item, 1);
                                        else if (part == 1) count_by_country(e, 1);
                                        else live_ += 1, count_in_log(e, item, 1);
                                    }
                            });
                        }).share();
    }
    defer_stations();
}

void IndexState::defer_stations() {
    // Not once a count of them has begun (count_stations_now, before the catch-up ended).
    if (!stations_deferred_ || stations_claimed_) return;
    // Counted by the first read that needs them, on its own thread, or behind the map's first
    // squares (count_stations_behind): behind every opening, they took a third of the processor
    // time that the table's first reads wait on, for a map that most openings never show. A
    // change meanwhile leaves them alone, and the count takes the entries as they are by then;
    // the squares tallied from the entries go with the change.
    {
        std::lock_guard lock(early_squares_mutex_);
        early_squares_.reset();
    }
    stations_claimed_ = false;
    // Said laid out by the count once the whole map's layout is made from it (add_whole_map),
    // or not, when it ends without one.
    auto laid_out = std::make_shared<std::promise<bool>>();
    map_laid_out_ = laid_out->get_future().share();
    layout_asked_ = false;
    stations_ready_ = std::async(std::launch::deferred, [this, laid_out] {
                          struct Unlaid {
                              std::promise<bool>& laid_out;
                              ~Unlaid() {
                                  try {
                                      laid_out.set_value(false);
                                  } catch (const std::future_error&) {
                                      // Laid out already.
                                  }
                              }
                          } unlaid{*laid_out};
                          wait_while_stations_held();
                          stations_deferred_ = false;
                          std::vector<uint32_t> items(entries_.size());
                          std::iota(items.begin(), items.end(), 0u);
                          add_stations(items, laid_out.get());
                      }).share();
}

void IndexState::await_stations() const {
    if (!stations_ready_.valid()) return;
    stations_claimed_ = true;
    stations_ready_.get();
}

void IndexState::await_map() const {
    if (!stations_ready_.valid()) return;
    // The count begun on a thread of its own (unless begun already), which lays the map out before
    // it has put every station into the stations' own map.
    layout_asked_ = true;
    if (!stations_claimed_.exchange(true))
        stations_behind_ = std::async(std::launch::async, [ready = stations_ready_] { ready.wait(); });
    if (map_laid_out_.valid() && map_laid_out_.get()) return;
    stations_ready_.get();
}

bool IndexState::stations_uncounted() const { return stations_deferred_ && !stations_claimed_; }

// The map's stations are likely asked for next: counted behind on a thread of their own, once.
// Called under the lock of the squares tallied from the entries.
void IndexState::count_stations_behind() const {
    if (stations_claimed_.exchange(true) || !stations_ready_.valid()) return;
    stations_behind_ = std::async(std::launch::async, [ready = stations_ready_] { ready.wait(); });
}

void IndexState::count_stations_now() {
    defer_stations();
    layout_asked_ = true;
    if (stations_claimed_.exchange(true) || !stations_ready_.valid()) return;
    // What the table waits for goes on once the map is laid out (or the count ended without), and
    // at once while a test holds the stations back, so that a test holding them can still read
    // the table.
    {
        std::lock_guard held(stations_hold().mutex);
        if (!stations_hold().held) map_first_ = map_laid_out_;
    }
    stations_behind_ = std::async(std::launch::async, [this, ready = stations_ready_] {
        try {
            ready.get();
            std::lock_guard lock(whole_map_mutex_);
            whole_map_wanted_ = true;
            if (!whole_map_fresh_) lay_out_whole_map();
        } catch (...) {
            // Said by the reads that wait for the stations, or lay the map out themselves.
        }
    });
}

void IndexState::await_counts() const {
    if (counts_ready_.valid()) counts_ready_.get();
}

// A failure of the work behind the opening is said by the read that waited for it, in the
// language of that read.
void IndexState::await_ids() const {
    if (ids_ready_.valid() && !ids_ready_.get())
        throw Error(bilingual("zapis indeksu dziennika zawiera tę samą łączność dwa razy",
                              "the log index's record holds a contact twice"));
}

void IndexState::await_search() const {
    if (search_ready_.valid()) search_ready_.get();
}

namespace {
void await_order_part(const std::shared_future<void>& ready) {
    if (!ready.valid()) return;
    try {
        ready.get();
    } catch (const OrdersUnfit&) {
        throw Error(bilingual("zapis indeksu dziennika zawiera kolejności, które nie pasują do jego łączności",
                              "the log index's record holds orders that do not fit its contacts"));
    }
}
}  // namespace

void IndexState::await_orders() const { await_order_part(orders_ready_); }

void IndexState::await_order(RowsSort sort) const {
    if (sort == RowsSort::Time) return;
    await_order_part(order_ready_[static_cast<size_t>(sort)]);
}

void IndexState::await_grid_order() const { await_order_part(order_ready_.back()); }

std::shared_ptr<const std::vector<std::string_view>> IndexState::early_query() const {
    if (!search_ready_.valid() || search_ready_.wait_for(std::chrono::seconds(0)) == std::future_status::ready) return nullptr;
    std::lock_guard lock(early_query_mutex_);
    return early_query_;
}

void IndexState::await_tally() const {
    if (tally_ready_.valid() && !tally_ready_.get())
        throw Error(bilingual("zapis indeksu dziennika zawiera statystyki, których nie można odczytać",
                              "the log index's record holds statistics it cannot read"));
}

namespace {
// A text's first eight bytes as one number that orders as they do (zeros past its end): most
// calls and locators differ within them, so that their sort seldom reads a text.
uint64_t leading_bytes(std::string_view text) {
    uint64_t v = 0;
    for (size_t i = 0; i < 8; ++i) v = v << 8 | (i < text.size() ? static_cast<unsigned char>(text[i]) : 0u);
    return v;
}
// The least contacts a thread of the stations' count takes: fewer cost more than they save.
constexpr size_t kStationRange = 1 << 12;
// A located contact counted in its square's counts, with its confirmations' channels.
template <class Square>
void count_contact(Square& square, uint8_t channels) {
    square.contacts += 1;
    for (size_t k = 0; k < square.channels.size(); ++k)
        if (channels & (1u << k)) square.channels[k] += 1;
}
// Stations 0 to `n` - 1 counted in `ranges` ranges side by side, each range into counts of its own
// for `squares` (each(counts, station)), then added to the squares themselves.
template <class Square, class Each>
void count_in_ranges(size_t n, size_t ranges, const std::vector<Square*>& squares, Each&& each) {
    std::vector<std::vector<Square>> counted(ranges);
    run_ranges(n, ranges, [&](size_t r, size_t begin, size_t end) {
        std::vector<Square>& counts = counted[r];
        counts.resize(squares.size());
        for (size_t s = begin; s < end; ++s) each(counts, s);
    });
    for (const std::vector<Square>& counts : counted)
        for (size_t q = 0; q < counts.size(); ++q) {
            Square& square = *squares[q];
            square.contacts += counts[q].contacts;
            square.stations += counts[q].stations;
            for (size_t k = 0; k < square.channels.size(); ++k) square.channels[k] += counts[q].channels[k];
        }
}
}  // namespace

// The live contacts of a first build on the map, by station: sorted once, each station put in at
// the end of the map, the located and the unlocated counted by band. Each step but the map's own
// insertions is spread over ranges of the contacts or of the stations, merged in their order: on
// one thread, at a million contacts, the count was most of the map's first read after opening.
void IndexState::add_stations(const std::vector<uint32_t>& items, std::promise<bool>* laid_out) {
    const size_t ranges = read_workers(items.size(), kStationRange);
    const bool whole = stations_.empty();
    drop_counted_stations();
    // Sorted as StationLess orders them, by the ranks of their calls' and locators' texts among
    // the texts they use (one number per text), so that the sort compares integers only; equal
    // stations in item order. The texts used are marked one byte a text: sorting two numbers a
    // contact to find them was a fifth of the count.
    std::vector<uint8_t> marked(texts_.size(), 0);
    // Each range's bands, located and not, in the order they first come, and its located contacts.
    struct alignas(kWorkerLines) Part {
        std::vector<std::pair<uint32_t, uint64_t>> located_bands, unlocated_bands;
        size_t located = 0;
    };
    std::vector<Part> parts(ranges);
    const auto add_band = [](std::vector<std::pair<uint32_t, uint64_t>>& bands, size_t& last, uint32_t key) {
        if (last >= bands.size() || bands[last].first != key) {
            last = 0;
            while (last < bands.size() && bands[last].first != key) ++last;
            if (last == bands.size()) bands.emplace_back(key, 0);
        }
        bands[last].second += 1;
    };
    run_ranges(items.size(), ranges, [&](size_t r, size_t begin, size_t end) {
        Part& part = parts[r];
        size_t located_band = 0, unlocated_band = 0;
        for (size_t i = begin; i < end; ++i) {
            const LogEntry& e = entries_[items[i]];
            if (!e.live) continue;
            if (e.station_grid == kNoText) {
                add_band(part.unlocated_bands, unlocated_band, e.band_key);
                continue;
            }
            std::atomic_ref<uint8_t>(marked[e.call]).store(1, std::memory_order_relaxed);
            std::atomic_ref<uint8_t>(marked[e.station_grid]).store(1, std::memory_order_relaxed);
            add_band(part.located_bands, located_band, e.band_key);
            part.located += 1;
        }
    });
    for (const Part& part : parts)
        for (const auto& [key, n] : part.located_bands) bump(map_bands_, key, static_cast<int64_t>(n));
    for (const Part& part : parts)
        for (const auto& [key, n] : part.unlocated_bands) {
            bump(map_bands_, key, static_cast<int64_t>(n));
            bump(unlocated_, key, static_cast<int64_t>(n));
        }
    // The texts used in byte order, told apart by their first bytes where those differ.
    std::vector<std::pair<uint64_t, uint32_t>> leading;
    for (size_t t = 0; t < marked.size(); ++t)
        if (marked[t]) leading.emplace_back(leading_bytes(texts_.text(static_cast<uint32_t>(t))), static_cast<uint32_t>(t));
    std::vector<uint8_t>().swap(marked);
    std::sort(leading.begin(), leading.end(), [this](const auto& x, const auto& y) {
        return x.first != y.first ? x.first < y.first : texts_.text(x.second) < texts_.text(y.second);
    });
    std::vector<uint32_t> used(leading.size());
    uint32_t last_used = 0;
    for (size_t r = 0; r < leading.size(); ++r) {
        used[r] = leading[r].second;
        last_used = std::max(last_used, used[r]);
    }
    std::vector<std::pair<uint64_t, uint32_t>>().swap(leading);
    std::vector<uint32_t> rank(used.empty() ? 0 : last_used + 1, 0);
    for (size_t r = 0; r < used.size(); ++r) rank[used[r]] = static_cast<uint32_t>(r);
    // Each located contact with what the stations take of it, read in item order: put together
    // from the sorted list alone, the stations no longer look each contact up again in an order
    // that misses the cache at nearly every one.
    using Located = LocatedContact;
    std::vector<size_t> first_located(ranges + 1, 0);
    for (size_t r = 0; r < ranges; ++r) first_located[r + 1] = first_located[r] + parts[r].located;
    std::vector<Located> located(first_located[ranges]);
    run_ranges(items.size(), ranges, [&](size_t r, size_t begin, size_t end) {
        size_t out = first_located[r];
        for (size_t i = begin; i < end; ++i) {
            const LogEntry& e = entries_[items[i]];
            if (!e.live || e.station_grid == kNoText) continue;
            located[out++] = {uint64_t{rank[e.call]} << 32 | rank[e.station_grid], items[i], e.channels};
        }
    });
    // Sorted by call first by counting (a call's rank is below the texts used), each range of the
    // located contacts after those before it, then each call's few contacts by locator and item:
    // one sort of them all was half the count.
    std::vector<uint32_t> start(used.size() + 1, 0);
    {
        const size_t sorting = read_workers(located.size(), kStationRange);
        std::vector<std::vector<uint32_t>> next(sorting, std::vector<uint32_t>(used.size(), 0));
        run_ranges(located.size(), sorting, [&](size_t r, size_t begin, size_t end) {
            for (size_t i = begin; i < end; ++i) ++next[r][located[i].key >> 32];
        });
        uint32_t at = 0;
        for (size_t c = 0; c < used.size(); ++c) {
            start[c] = at;
            for (std::vector<uint32_t>& counts : next) at += std::exchange(counts[c], at);
        }
        start[used.size()] = at;
        std::vector<Located> by_call(located.size());
        run_ranges(located.size(), sorting, [&](size_t r, size_t begin, size_t end) {
            for (size_t i = begin; i < end; ++i) by_call[next[r][located[i].key >> 32]++] = located[i];
        });
        located = std::move(by_call);
        run_ranges(used.size(), sorting, [&](size_t, size_t begin, size_t end) {
            for (size_t c = begin; c < end; ++c)
                if (start[c + 1] - start[c] > 1) std::sort(located.begin() + start[c], located.begin() + start[c + 1]);
        });
    }
    whole_map_fresh_ = false;
    stations_afresh_ = true;
    station_changes_.clear();
    if (whole) {
        add_whole_map(located, used, layout_asked_ ? laid_out : nullptr);
        return;
    }
    // Into a map that has stations (a batch taken into a log): the stations put into the map one
    // after another, then each locator's square (number_squares); then their contacts and their
    // squares' counts, in ranges of the stations.
    struct Placed {
        std::vector<uint32_t>* members;
        uint32_t begin, end, square;
        bool fresh;  // new to the map (a batch taken into a log may add to a station it has)
    };
    std::vector<Placed> placed;
    std::vector<uint32_t> square_of(used.size(), kNotLocator);
    // The map compares each station with the last by their texts: those ahead are fetched
    // meanwhile, as they lie all over the table of texts.
    constexpr size_t kAhead = 16;
    for (size_t i = 0; i < located.size();) {
        const uint64_t key = located[i].key;
        if (i + kAhead < located.size()) {
            const uint64_t ahead = located[i + kAhead].key;
            __builtin_prefetch(&texts_.text(used[ahead >> 32]));
            __builtin_prefetch(&texts_.text(used[ahead & 0xffffffffu]));
        }
        size_t end = i;
        while (end < located.size() && located[end].key == key) ++end;
        const uint32_t call = used[key >> 32], grid = used[key & 0xffffffffu];
        auto at = stations_.emplace_hint(stations_.end(), StationKey{call, grid}, std::vector<uint32_t>{});
        square_of[key & 0xffffffffu] = kLocatorToNumber;
        placed.push_back({&at->second, static_cast<uint32_t>(i), static_cast<uint32_t>(end), 0, at->second.empty()});
        i = end;
    }
    const std::vector<SquareCount*> squares = number_squares(used, square_of);
    for (Placed& p : placed) p.square = square_of[located[p.begin].key & 0xffffffffu];
    count_in_ranges(placed.size(), read_workers(located.size(), kStationRange), squares,
                    [&](std::vector<SquareCount>& counts, size_t s) {
                        const Placed& p = placed[s];
                        SquareCount& square = counts[p.square];
                        if (p.fresh) {
                            square.stations += 1;
                            p.members->reserve(p.end - p.begin);
                        }
                        for (uint32_t i = p.begin; i < p.end; ++i) {
                            count_contact(square, located[i].channels);
                            p.members->push_back(located[i].item);
                        }
                    });
}

std::vector<IndexState::SquareCount*> IndexState::number_squares(const std::vector<uint32_t>& used,
                                                                 std::vector<uint32_t>& square_of) {
    // The locators taken in their byte order, where a square's come one after another: a square
    // is looked up by name only where the locators' square changes, rather than made into a string
    // and hashed for each of a large log's many locators.
    std::vector<SquareCount*> squares;
    std::unordered_map<std::string_view, uint32_t> numbered;
    std::string_view last;
    uint32_t number = kNotLocator;
    for (size_t g = 0; g < used.size(); ++g) {
        if (square_of[g] != kLocatorToNumber) continue;
        const std::string_view name = map_square_of(texts_.text(used[g]));
        if (number == kNotLocator || name != last) {
            const auto [at, fresh] = numbered.try_emplace(name, static_cast<uint32_t>(squares.size()));
            if (fresh) squares.push_back(&squares_.try_emplace(std::string(name)).first->second);
            number = at->second;
            last = name;
        }
        square_of[g] = number;
    }
    return squares;
}

void IndexState::add_whole_map(const std::vector<LocatedContact>& located, const std::vector<uint32_t>& used,
                               std::promise<bool>* laid_out) {
    // Each station's contacts among the located, then its square's number (number_squares).
    struct Run {
        uint32_t begin, end, square;
    };
    std::vector<Run> runs;
    std::vector<uint32_t> square_of(used.size(), kNotLocator);
    for (size_t i = 0; i < located.size();) {
        const uint64_t key = located[i].key;
        size_t end = i;
        while (end < located.size() && located[end].key == key) ++end;
        square_of[key & 0xffffffffu] = kLocatorToNumber;
        runs.push_back({static_cast<uint32_t>(i), static_cast<uint32_t>(end), 0});
        i = end;
    }
    const std::vector<SquareCount*> squares = number_squares(used, square_of);
    for (Run& run : runs) run.square = square_of[located[run.begin].key & 0xffffffffu];
    // The stations' rows and their squares' counts, in ranges of the stations.
    const size_t filling = read_workers(located.size(), kStationRange);
    std::vector<MapStationRow> rows(runs.size());
    count_in_ranges(runs.size(), filling, squares, [&](std::vector<SquareCount>& counts, size_t s) {
        const Run& run = runs[s];
        SquareCount& square = counts[run.square];
        square.stations += 1;
        uint8_t channels = 0;
        for (uint32_t i = run.begin; i < run.end; ++i) {
            count_contact(square, located[i].channels);
            channels |= located[i].channels;
        }
        rows[s] = MapStationRow{used[located[run.begin].key >> 32], used[located[run.begin].key & 0xffffffffu], run.square,
                                channels, run.end - run.begin};
    });
    counted_stations_ = std::move(rows);
    counted_squares_.assign(squares.begin(), squares.end());
    // The map laid out from those rows and said laid out before the stations go into their own
    // map: the whole map's reads need only the layout, and the map's insertions, one after
    // another, were the longest step of the count. (Laid out beside them, on a thread of its own,
    // the layout was no sooner, and the two together took more memory at once.)
    if (laid_out) {
        bool done = false;
        try {
            std::lock_guard lock(whole_map_mutex_);
            lay_out_whole_map();
            done = true;
        } catch (...) {
            // The reads lay the map out themselves once the stations are in, and say what fails.
        }
        laid_out->set_value(done);
    }
    std::vector<std::vector<uint32_t>*> members(runs.size());
    constexpr size_t kAhead = 16;
    for (size_t s = 0; s < runs.size(); ++s) {
        if (s + kAhead < runs.size()) {
            const uint64_t ahead = located[runs[s + kAhead].begin].key;
            __builtin_prefetch(&texts_.text(used[ahead >> 32]));
            __builtin_prefetch(&texts_.text(used[ahead & 0xffffffffu]));
        }
        const uint64_t key = located[runs[s].begin].key;
        const StationKey station{used[key >> 32], used[key & 0xffffffffu]};
        members[s] = &stations_.emplace_hint(stations_.end(), station, std::vector<uint32_t>{})->second;
    }
    run_ranges(runs.size(), filling, [&](size_t, size_t begin, size_t end) {
        for (size_t s = begin; s < end; ++s) {
            std::vector<uint32_t>& m = *members[s];
            m.reserve(runs[s].end - runs[s].begin);
            for (uint32_t i = runs[s].begin; i < runs[s].end; ++i) m.push_back(located[i].item);
        }
    });
}

void IndexState::drop_counted_stations() const {
    if (counted_stations_.empty() && counted_squares_.empty()) return;
    std::vector<MapStationRow>().swap(counted_stations_);
    std::vector<const SquareCount*>().swap(counted_squares_);
}

}  // namespace vantrel::log_index
