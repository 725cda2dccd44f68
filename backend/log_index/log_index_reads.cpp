// The log index's reads of contacts themselves: their reply texts and stored records, the
// live ones a filter passes, those of given ids, the trash, the newest, the contest log and the
// import's duplicate keys.
#include <string.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <unordered_set>

#include "adif/duplicate.h"
#include "base/error.h"
#include "base/language.h"
#include "json/writer.h"
#include "model/text.h"
#include "base/ascii.h"
#include "log_index/index_state.h"
#include "log_index/log_index_reads.h"
#include "log_index/row_filter.h"
#include "log_index/view_text.h"
#include "statistics/confirmations.h"

namespace vantrel::log_index {

using json::Value;

// Answers reads of contacts by first choosing item numbers from the entries, cells and time order
// in memory, and then, where the contact itself is wanted, reading its row of the views table.
// Lists chosen by filter, by id or from the trash come back in rowid order, the newest ones by
// start. Reads that need the search column or the id table wait for it first. A row missing from
// views is an error, not an empty result.
std::string IndexState::view_text(store::Connection& connection, const LogEntry& e) const {
    store::Statement st = connection.prepare("SELECT json FROM views WHERE rowid=?");
    st.bind_int64(1, e.rowid);
    if (!st.step()) throw Error("no stored view of " + e.id.str());
    if (e.plain) return st.stored_text(0);
    std::string out;
    append_view_text(out, store::parse_qso_view(st.stored_text(0)));
    return out;
}

// Item begin + i goes to texts[i], so with begin 100 items[100] lands in texts[0]. `texts` must
// already have end - begin slots, and empty ones, since a view that isn't plain is appended to its
// slot.
void IndexState::fetch_texts(store::Connection& connection, const std::vector<uint32_t>& items, size_t begin, size_t end,
                             std::vector<std::string>& texts) const {
    fetch_stored_texts(
        connection, end - begin, [&](size_t i) -> const LogEntry& { return entries_[items[begin + i]]; }, texts);
}

std::vector<std::string> IndexState::view_texts(store::Connection& connection, const std::vector<uint32_t>& items) const {
    std::vector<std::string> out(items.size());
    fetch_texts(connection, items, 0, items.size(), out);
    return out;
}

std::optional<model::Qso> IndexState::stored_contact(store::Connection& connection, uint32_t item) const {
    const LogEntry& e = entries_[item];
    if (!e.contact) return std::nullopt;
    // A contact that isn't live is parsed from remembered_, without touching the store; at()
    // throws if it has no text there.
    if (!e.live) return model::parse_qso(remembered_.at(item));
    const store::QsoView view = store::parse_qso_view(view_text(connection, e));
    const model::Qso* q = live_qso(view);
    // Copied out, because the view it was found in ends with this call.
    return q ? std::optional<model::Qso>(*q) : std::nullopt;
}

bool IndexState::needle_holds(store::Connection& connection, uint32_t item, const std::string& needle) const {
    if (needle.find('\0') == std::string::npos) return holds(query_.text(item), needle);
    // The query column joins a contact's texts with NUL bytes: a needle holding one is looked
    // for in the contact itself.
    const std::optional<model::Qso> q = stored_contact(connection, item);
    return q && matches_query(*q, needle);
}

std::vector<uint32_t> IndexState::todays(std::string_view day) const {
    std::vector<uint32_t> out;
    // A start that begins with the day is longer than it and so not less: the first test passes
    // over just the contacts before the day.
    order(RowsSort::Time)
        .scan_from([&](uint32_t item) { return entries_[item].contact && entries_[item].start.view() < day; },
                   [&](uint32_t item) {
                       const LogEntry& e = entries_[item];
                       if (!e.contact || !statistics::starts_on(e.start, day)) return false;
                       // A contact of the day that isn't live is left out but still returns true
                       // like the others; only another day or an entry without a contact returns
                       // false.
                       if (e.live) out.push_back(item);
                       return true;
                   });
    return out;
}

std::optional<std::string> IndexState::earliest_live() const {
    std::vector<uint8_t> admitted(cells_.size());
    // Admission is decided per cell, not per entry: active page and a contact.
    for (size_t k = 0; k < cells_.size(); ++k) admitted[k] = cells_[k].page == Page::Active && cells_[k].contact;
    std::vector<uint32_t> first;
    // One item from offset 0, in ascending order, which is the earliest.
    order(RowsSort::Time).select(admitted, 0, 1, false, first);
    if (first.empty()) return std::nullopt;
    return std::string(entries_[first[0]].start.view());
}

std::vector<uint32_t> IndexState::filtered_live(store::Connection& connection, const LogFilter& filter) const {
    const std::string needle = unicode_lower(model::trim_unicode_whitespace(filter.query));
    // The search column is waited for only when there is text to look for.
    if (!needle.empty()) await_search();
    const std::unordered_set<Uuid, UuidHash> ids(filter.ids.begin(), filter.ids.end());
    std::vector<uint32_t> out;
    for (uint32_t item = 0; item < entries_.size(); ++item) {
        const LogEntry& e = entries_[item];
        if (!e.live) continue;
        const bool confirmed = e.channels != 0;
        // The tests add up: with both `unconfirmed` and `confirmed` set nothing passes, while an
        // empty id list, grid or query restricts nothing.
        if (filter.only_new && !e.news) continue;
        if (filter.unconfirmed && confirmed) continue;
        if (filter.confirmed && !confirmed) continue;
        if (!ids.empty() && !ids.count(e.id)) continue;
        if (!filter.grid.empty() && !grid_begins(e.grid, filter.grid)) continue;
        if (!admits_text(filter.bands, texts_.text(e.band_key)) || !admits_text(filter.modes, texts_.text(e.mode_key)) ||
            !admits_text(filter.activities, texts_.text(e.activity)))
            continue;
        // Last, because it is the costliest: a needle with a NUL reads the contact from the store
        // for each live entry that got this far.
        if (!needle.empty() && !needle_holds(connection, item, needle)) continue;
        out.push_back(item);
    }
    std::sort(out.begin(), out.end(), [this](uint32_t a, uint32_t b) { return entries_[a].rowid < entries_[b].rowid; });
    return out;
}

std::vector<uint32_t> IndexState::entries_of(const std::vector<Uuid>& ids) const {
    await_ids();
    std::vector<uint32_t> out;
    // An id the index doesn't know is dropped without an error, so the result can be shorter than
    // `ids`.
    for (const Uuid& id : ids)
        if (const std::optional<uint32_t> found = by_id_.find(id)) out.push_back(*found);
    std::sort(out.begin(), out.end(), [this](uint32_t a, uint32_t b) { return entries_[a].rowid < entries_[b].rowid; });
    // An id given twice yields the same item twice, and this leaves one.
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// The views come in the order of `items`, one for each; all texts are in memory before the first
// is parsed.
std::vector<store::QsoView> IndexState::views_of(store::Connection& connection, const std::vector<uint32_t>& items) const {
    std::vector<store::QsoView> out;
    out.reserve(items.size());
    for (const std::string& text : view_texts(connection, items)) out.push_back(store::parse_qso_view(text));
    return out;
}

std::vector<std::string> IndexState::import_keys() const {
    std::vector<std::string> out;
    // Tests for a contact, not for a live one, so contacts that aren't live give keys too.
    for (const LogEntry& e : entries_)
        if (e.contact)
            // The band as its ASCII lower case: the key upper-cases it.
            out.push_back(adif::duplicate_key(texts_.text(e.station), texts_.text(e.call), texts_.text(e.band_key),
                                              texts_.text(e.mode), e.start));
    return out;
}

std::vector<uint32_t> IndexState::trashed() const {
    std::vector<uint32_t> out;
    for (uint32_t item = 0; item < entries_.size(); ++item)
        if (entries_[item].page == Page::Trash) out.push_back(item);
    std::sort(out.begin(), out.end(), [this](uint32_t a, uint32_t b) { return entries_[a].rowid < entries_[b].rowid; });
    return out;
}

std::vector<uint32_t> IndexState::newest_live(size_t n, const std::function<bool(const Uuid&)>& skip) const {
    std::vector<uint8_t> live(cells_.size());
    for (size_t k = 0; k < cells_.size(); ++k) live[k] = cells_[k].page == Page::Active && cells_[k].contact;
    // From the newest back, a batch at a time, until `n` are taken and every contact sharing
    // the last one's start with them is met too (equal starts then go by id ascending).
    std::vector<uint32_t> taken, batch;
    // The step is the size of the batch just read, so the offsets run 0, 256, 512.
    for (uint64_t offset = 0;; offset += batch.size()) {
        batch.clear();
        order(RowsSort::Time).select(live, offset, 256, true, batch);
        bool more = !batch.empty();
        for (uint32_t item : batch) {
            const LogEntry& e = entries_[item];
            // For n = 2 and starts 12:00, 11:00, 11:00, 10:00, three are taken and 10:00 ends the
            // search. Stopping at two would leave it to the scan which of the equal starts is
            // kept.
            if (taken.size() >= n && e.start.view() != entries_[taken.back()].start.view()) {
                more = false;
                break;
            }
            // Skipped contacts don't count towards `n`, so the search goes further back to make up
            // for them.
            if (!e.live || skip(e.id)) continue;
            taken.push_back(item);
        }
        if (!more) break;
    }
    std::sort(taken.begin(), taken.end(), [this](uint32_t a, uint32_t b) {
        const LogEntry &x = entries_[a], &y = entries_[b];
        if (x.start.view() != y.start.view()) return x.start.view() > y.start.view();
        return x.id < y.id;
    });
    // Cut only after the sort, so that among equal starts the lowest ids stay.
    if (taken.size() > n) taken.resize(n);
    return taken;
}

std::vector<std::pair<Uuid, model::Qso>> IndexState::contest_contacts(store::Connection& connection) const {
    std::vector<uint32_t> items;
    // The items follow the order of contests_, and the result keeps it.
    for (const auto& [rowid, item] : contests_) items.push_back(item);
    std::vector<std::pair<Uuid, model::Qso>> out;
    // The views are taken by mutable reference so that the contact can be moved out of its view; a
    // view without a live contact is left out.
    for (store::QsoView& view : views_of(connection, items))
        if (live_qso(view)) out.emplace_back(view.id, std::move(view.variants[0].change.qso));
    return out;
}

}  // namespace vantrel::log_index
