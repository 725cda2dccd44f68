// The news of the log index: per news key, the live contacts holding it in time order; a
// contact has a kind of news when it is the first of its key.
#include "log_index/index_state.h"

#include <algorithm>
#include <unordered_set>

namespace vantrel::log_index {

// Keeps in holders_, per news key, the live contacts having it, sorted by start and then id, so a
// list's front is the contact that is news. A whole log is laid out at once by join_all_news;
// later changes are gathered per key by news_leave and news_join and carried out by apply_leaving
// and apply_joining, which put into `affected` the contacts that lost or gained a front. The lists
// are searched through entries_, so a listed item's start and id must still be those it was sorted
// by. No empty list may stay, since front() is read unchecked.
bool IndexState::news_less(uint32_t a, uint32_t b) const {
    const LogEntry &x = entries_[a], &y = entries_[b];
    if (const int c = x.start.view().compare(y.start.view()); c != 0) return c < 0;
    return x.id < y.id;
}

namespace {

// The distinct keys of an entry, in no particular order, into `out`.
void distinct_keys_into(const LogEntry& e, std::vector<uint32_t>& out) {
    const EntryNewsKeys& n = e.news_keys;
    out.clear();
    for (const auto& [key, program] : e.block.news_references()) out.push_back(key);
    for (uint32_t k : {n.dxcc, n.dxcc_band, n.dxcc_mode, n.grid, n.grid_band, n.zone, n.state})
        if (k != kNoText) out.push_back(k);
    // One key can come both from the block's references and from the entry's own fields; without
    // this the contact would stand twice in that key's list.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
}

std::vector<uint32_t> distinct_keys(const LogEntry& e) {
    std::vector<uint32_t> out;
    distinct_keys_into(e, out);
    return out;
}

// A text's eight bytes from `from` on, big-endian, zeros past its end.
uint64_t bytes_at(std::string_view text, size_t from) {
    uint64_t v = 0;
    // Big-endian, so comparing the integers orders as comparing the bytes does: "AB" gives
    // 0x4142000000000000, below "AC". The unsigned cast keeps bytes from 0x80 up from being
    // sign-extended over the others.
    for (size_t i = from; i < from + 8; ++i) v = (v << 8) | (i < text.size() ? static_cast<unsigned char>(text[i]) : 0u);
    return v;
}

}  // namespace

void IndexState::join_all_news(const std::vector<uint32_t>& items) {
    // The live entries in time order (news_less), sorted by integers: a start's first 24 bytes
    // and its length, then the id; only a longer start compares its texts.
    struct Key {
        uint64_t a = 0, b = 0, c = 0, id_high = 0, id_low = 0;
        uint32_t size = 0, item = 0;
    };
    std::vector<Key> keys;
    keys.reserve(items.size());
    for (uint32_t item : items) {
        const LogEntry& e = entries_[item];
        if (!e.live) continue;
        const std::string_view start = e.start.view();
        const std::string_view id(reinterpret_cast<const char*>(e.id.bytes.data()), e.id.bytes.size());
        keys.push_back({bytes_at(start, 0), bytes_at(start, 8), bytes_at(start, 16), bytes_at(id, 0), bytes_at(id, 8),
                        static_cast<uint32_t>(std::min<size_t>(start.size(), UINT32_MAX)), item});
    }
    std::sort(keys.begin(), keys.end(), [this](const Key& x, const Key& y) {
        if (x.a != y.a) return x.a < y.a;
        if (x.b != y.b) return x.b < y.b;
        if (x.c != y.c) return x.c < y.c;
        // The three integers agree, so the first 24 bytes do; anything beyond them is only in the
        // texts.
        if (x.size > 24 || y.size > 24) return news_less(x.item, y.item);
        // Equal padded bytes with unequal sizes mean that the longer start ends in NULs; the
        // shorter goes first, as in news_less.
        if (x.size != y.size) return x.size < y.size;
        if (x.id_high != y.id_high) return x.id_high < y.id_high;
        return x.id_low < y.id_low;
    });
    // Each key's holders laid out by counting, taken in that order: every list comes out in time
    // order, as apply_joining sorts it.
    std::vector<uint32_t> at(texts_.size() + 1, 0), flat, distinct;
    // The first pass counts each key's holders one slot up, at key + 1, so that the running sum
    // turns counts into start positions.
    for (const Key& k : keys) {
        distinct_keys_into(entries_[k.item], distinct);
        for (uint32_t key : distinct)
            if (key < texts_.size()) at[key + 1] += 1;  // kNoText is never a first
    }
    // Counts 2, 0, 3 for keys 0 to 2 stand as 0, 2, 0, 3 and become 0, 2, 2, 5: key 0 owns [0, 2),
    // key 1 nothing, key 2 [2, 5).
    for (size_t i = 1; i < at.size(); ++i) at[i] += at[i - 1];
    flat.resize(at.back());
    // Write cursors, one per key; `at` itself must keep the bounds for the cut into lists below.
    std::vector<uint32_t> next(at.begin(), at.end() - 1);
    for (const Key& k : keys) {
        distinct_keys_into(entries_[k.item], distinct);
        for (uint32_t key : distinct)
            if (key < texts_.size()) flat[next[key]++] = k.item;
    }
    // Keys without holders get no list. emplace leaves a list already there as it is, so this is
    // for an empty holders_.
    for (uint32_t key = 0; key + 1 < at.size(); ++key)
        if (at[key + 1] > at[key])
            holders_.emplace(key, std::vector<uint32_t>(flat.begin() + at[key], flat.begin() + at[key + 1]));
}

// Takes the keys the entry has at the time of the call, so it must run before the entry's keys or
// live flag change.
void IndexState::news_leave(uint32_t item, std::unordered_map<uint32_t, std::vector<uint32_t>>& leaving) {
    if (!entries_[item].live) return;
    for (uint32_t key : distinct_keys(entries_[item])) leaving[key].push_back(item);
}

// The counterpart of news_leave, for the entry as it stands after a change. An item gathered twice
// for a key would be inserted twice.
void IndexState::news_join(uint32_t item, std::unordered_map<uint32_t, std::vector<uint32_t>>& joining) {
    if (!entries_[item].live) return;
    for (uint32_t key : distinct_keys(entries_[item])) joining[key].push_back(item);
}

void IndexState::apply_leaving(std::unordered_map<uint32_t, std::vector<uint32_t>>& leaving, std::vector<uint32_t>& affected) {
    auto less = [this](uint32_t a, uint32_t b) { return news_less(a, b); };
    for (auto& [key, items] : leaving) {
        auto found = holders_.find(key);
        if (found == holders_.end()) continue;
        std::vector<uint32_t>& h = found->second;
        const uint32_t first = h.front();
        // A few items are each found by binary search; from 16 on, one pass over the list replaces
        // the repeated shifting of its tail.
        if (items.size() < 16) {
            for (uint32_t item : items) {
                auto at = std::lower_bound(h.begin(), h.end(), item, less);
                // lower_bound gives the place where the item would stand, so without the equality
                // test an absent item would take out its neighbour.
                if (at != h.end() && *at == item) h.erase(at);
            }
        } else {
            const std::unordered_set<uint32_t> gone(items.begin(), items.end());
            std::erase_if(h, [&](uint32_t item) { return gone.count(item) > 0; });
        }
        if (h.empty()) {
            affected.push_back(first);
            holders_.erase(found);
        } else if (h.front() != first) {
            // Both change: the old front is no longer first for this key, the new one now is. A
            // contact can be reported again under another key.
            affected.push_back(first);
            affected.push_back(h.front());
        }
    }
}

void IndexState::apply_joining(std::unordered_map<uint32_t, std::vector<uint32_t>>& joining, std::vector<uint32_t>& affected) {
    size_t joins = 0;
    for (const auto& [key, items] : joining) joins += items.size();
    // Many joins (a first build, a large import) are put in time order by rank: the entries are
    // sorted once, and each key's joins by their ranks.
    std::vector<uint32_t> rank;  // by item
    if (joins > 4096) {
        std::vector<uint32_t> all;
        for (const auto& [key, items] : joining) all.insert(all.end(), items.begin(), items.end());
        // An item joins under several keys, so it is made unique by number before the costlier
        // sort by time.
        std::sort(all.begin(), all.end());
        all.erase(std::unique(all.begin(), all.end()), all.end());
        std::sort(all.begin(), all.end(), [this](uint32_t a, uint32_t b) { return news_less(a, b); });
        // Items that aren't joining keep rank 0, which is harmless because ranks are compared only
        // between joining items.
        rank.assign(entries_.size(), 0);
        for (uint32_t r = 0; r < all.size(); ++r) rank[all[r]] = r;
    }
    auto less = [this](uint32_t a, uint32_t b) { return news_less(a, b); };
    for (auto& [key, items] : joining) {
        std::vector<uint32_t>& h = holders_[key];
        // Read before the merge, as the list is changed in place; empty for a key new to holders_.
        const std::optional<uint32_t> first = h.empty() ? std::nullopt : std::optional<uint32_t>(h.front());
        if (rank.empty()) std::sort(items.begin(), items.end(), less);
        else std::sort(items.begin(), items.end(), [&](uint32_t a, uint32_t b) { return rank[a] < rank[b]; });
        if (h.empty()) {
            // Kept for the life of the index: without the room its growth left.
            h = std::move(items);
            h.shrink_to_fit();
        } else if (items.size() < 16) {
            for (uint32_t item : items) h.insert(std::upper_bound(h.begin(), h.end(), item, less), item);
        } else {
            std::vector<uint32_t> merged;
            merged.reserve(h.size() + items.size());
            std::merge(h.begin(), h.end(), items.begin(), items.end(), std::back_inserter(merged), less);
            h = std::move(merged);
        }
        // With 7 in front and an earlier 3 joining, 7 and 3 are both reported; for a new key only
        // its front is.
        if (!first || h.front() != *first) {
            if (first) affected.push_back(*first);
            affected.push_back(h.front());
        }
    }
}

bool IndexState::first_of(uint32_t key, uint32_t item) const {
    if (key == kNoText) return false;
    auto found = holders_.find(key);
    return found != holders_.end() && found->second.front() == item;
}

std::vector<std::string> IndexState::news_kinds(const LogEntry& e) const {
    std::vector<std::string> out;
    if (!e.live) return out;
    // The item number comes from the entry's address, so `e` must be an element of entries_
    // itself, not a copy.
    const uint32_t item = static_cast<uint32_t>(&e - entries_.data());
    const EntryNewsKeys& n = e.news_keys;
    // Several references can name the same program; it is listed once.
    for (const auto& [key, program] : e.block.news_references())
        if (first_of(key, item) && std::find(out.begin(), out.end(), texts_.text(program)) == out.end())
            out.push_back(texts_.text(program));
    // A new DXCC hides BAND and MODE, which are looked at only when an earlier contact has the
    // same DXCC; then both can appear.
    if (n.dxcc != kNoText) {
        if (first_of(n.dxcc, item)) {
            out.emplace_back("DXCC");
        } else {
            if (n.band && first_of(n.dxcc_band, item)) out.emplace_back("BAND");
            if (n.mode && first_of(n.dxcc_mode, item)) out.emplace_back("MODE");
        }
    }
    if (n.grid != kNoText) {
        if (first_of(n.grid, item)) out.emplace_back("GRID");
        else if (n.vhf && first_of(n.grid_band, item)) out.emplace_back("GRID_BAND");
    }
    // No test for kNoText is needed here, as first_of turns it down.
    if (first_of(n.zone, item)) out.emplace_back("STREFA");
    if (first_of(n.state, item)) out.emplace_back("STAN");
    return out;
}

// For a contact given by value rather than by item: a key's text is the set character followed by
// the key. A text can be known while no live contact holds it, so holders_ is asked too.
std::vector<std::string> IndexState::news_against_log(const model::Qso& qso) const {
    return log_news(
        [this](char set, std::string_view key) {
            std::string text(1, set);
            text += key;
            const std::optional<uint32_t> id = texts_.find(text);
            return id && holders_.count(*id) > 0;
        },
        qso);
}

}  // namespace vantrel::log_index
