// The replies the log index gives: the rows page, the map's stations, the statistics, the log
// counts and what contact_history and reference_marks ask of the log.
#include <string.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <unordered_set>

#include "adif/duplicate.h"
#include "json/error.h"
#include "json/language.h"
#include "json/writer.h"
#include "model/text.h"
#include "json/ascii.h"
#include "requests/log/index/log_index.h"
#include "requests/log/log_arms.h"
#include "requests/common/row_filter.h"
#include "requests/log/view_text.h"
#include "statistics/confirmations.h"

namespace vantrel::requests {
namespace {

using json::Value;

// Bytes reserved past a placed reply for the members written after its list.
constexpr size_t kReplyTailRoom = 256;

// Folds A to Z alone and consults no locale, so digits and the bytes of multi-byte characters pass
// through as they are.
char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Page is what an entry or cell carries and RowsPage is what a request asks for. The return after
// the switch answers for a value outside the three cases, which then matches no page.
bool in_page(Page page, RowsPage wanted) {
    switch (wanted) {
        case RowsPage::Active: return page == Page::Active;
        case RowsPage::Trash: return page == Page::Trash;
        case RowsPage::Conflicts: return page == Page::Conflicts;
    }
    return false;
}

// The grid test of the contact table: the locator begins with the text, ASCII letters folded.
bool grid_begins(std::string_view grid, std::string_view prefix) {
    // The length is tested first because the loop indexes grid up to prefix.size(). An empty
    // prefix runs no loop and matches every grid, so callers test for an empty filter themselves
    // where that matters.
    if (grid.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (fold(grid[i]) != fold(prefix[i])) return false;
    return true;
}

// A plain byte search, with case significant: callers bring a needle already lower-cased. Both
// lengths are passed on, so a NUL byte in either text does not end the search.
bool holds(std::string_view hay, std::string_view needle) {
    return ::memmem(hay.data(), hay.size(), needle.data(), needle.size()) != nullptr;
}

// A null label leaves the member out of the object altogether, so a reader can tell a facet
// without a label from one whose label is empty.
Value facet(const std::string& name, uint64_t n, const std::string* label) {
    Value f = Value::object();
    f.add("name", Value::string(name));
    f.add("count", Value::from_u64(n));
    if (label) f.add("label", Value::string(*label));
    return f;
}

// Tests the two bits in a fixed order, so a contact with both marks gives QRZ before Plik. Other
// channel bits are passed over.
Value marks_value(uint8_t channels) {
    Value list = Value::array();
    if (channels & kQrzMark) list.push(Value::string("QRZ"));
    if (channels & kFileMark) list.push(Value::string("Plik"));
    return list;
}

// The locator lettering of the log screens: pairs 1-2 upper case, 5-6, 9-10, ... lower case.
std::string locator_lettering(std::string grid) {
    // i / 2 is the number of the pair counted from 0, so even pairs from the third on are lowered
    // and odd ones kept. JO90XA12 becomes JO90xa12: X and A are at 4 and 5, pair 2, while 1 and 2
    // are pair 3. The first four characters stay as they came.
    for (size_t i = 4; i < grid.size(); ++i)
        if ((i / 2) % 2 == 0 && grid[i] >= 'A' && grid[i] <= 'Z') grid[i] = static_cast<char>(grid[i] - 'A' + 'a');
    return grid;
}

// The reply texts of n stored views, texts[i] of row_of(i) (its rowid, id and whether the stored
// text is already the reply form), read in the order of their rows: the table's pages are met
// once each, in order.
template <class RowOf>
void fetch_stored_texts(store::Connection& connection, size_t n, RowOf&& row_of, std::vector<std::string>& texts) {
    // Positions are sorted rather than the rows themselves, so each text still lands in texts[i],
    // the slot its caller numbered, whatever order the table is read in.
    std::vector<size_t> by_row(n);
    for (size_t i = 0; i < n; ++i) by_row[i] = i;
    // The span below takes front() and back(), which an empty list does not have.
    if (by_row.empty()) return;
    std::sort(by_row.begin(), by_row.end(), [&](size_t a, size_t b) { return row_of(a).rowid < row_of(b).rowid; });
    // A plain text is copied as stored; another is parsed and written again in the reply form.
    // That second way appends, so the slots of texts must come in empty.
    auto take = [&](size_t i, std::string_view stored) {
        if (row_of(i).plain) texts[i] = stored;
        else append_view_text(texts[i], store::parse_qso_view(stored));
    };
    const int64_t low = row_of(by_row.front()).rowid, high = row_of(by_row.back()).rowid;
    // The pass is taken once at least one row in eight of the span is wanted. Ten rows within a
    // span of 80 give 80 >= 80 and are read in one pass; within a span of 81 they are looked up
    // one by one. The product is computed in double, so it cannot wrap for a large count.
    if (static_cast<double>(by_row.size()) * 8 >= static_cast<double>(high - low + 1)) {
        // Most rows of the span are wanted: one pass over the span, keeping those.
        store::Statement st = connection.prepare("SELECT rowid, json FROM views WHERE rowid BETWEEN ? AND ?");
        st.bind_int64(1, low);
        st.bind_int64(2, high);
        size_t next = 0;
        // A merge of two ascending sequences, the rows read and the positions in by_row, so it
        // relies on the rows arriving by ascending rowid. It stops as soon as the last wanted text
        // is taken, without reading the span to its end.
        while (next < by_row.size() && st.step()) {
            const int64_t rowid = st.integer(0);
            // A row nobody asked for is skipped. If a wanted row is absent from the table, next
            // stays on it and no later row matches, so the check after the loop reports exactly
            // that entry.
            if (rowid != row_of(by_row[next]).rowid) continue;
            const std::string_view stored = st.text_view(1);
            // Two stations can share a row only as one contact; each takes the text.
            while (next < by_row.size() && row_of(by_row[next]).rowid == rowid) take(by_row[next++], stored);
        }
        if (next != by_row.size()) throw Error("no stored view of " + row_of(by_row[next]).id.str());
        return;
    }
    // One prepared statement serves every lookup. It has to be reset before a new rowid is bound,
    // and the lookups still go in ascending rowid.
    store::Statement st = connection.prepare("SELECT json FROM views WHERE rowid=?");
    for (size_t i : by_row) {
        st.reset();
        st.bind_int64(1, row_of(i).rowid);
        if (!st.step()) throw Error("no stored view of " + row_of(i).id.str());
        take(i, st.text_view(0));
    }
}

}  // namespace

// The single-entry counterpart of fetch_stored_texts, with the same rule: a plain text is returned
// as stored, another is rewritten, and a missing row throws instead of giving an empty text.
std::string LogIndex::view_text(store::Connection& connection, const LogEntry& e) const {
    store::Statement st = connection.prepare("SELECT json FROM views WHERE rowid=?");
    st.bind_int64(1, e.rowid);
    if (!st.step()) throw Error("no stored view of " + e.id.str());
    if (e.plain) return st.text(0);
    std::string out;
    append_view_text(out, store::parse_qso_view(st.text_view(0)));
    return out;
}

// Slots are counted from begin: the text of items[begin] goes to texts[0]. The caller sizes texts
// to at least end - begin beforehand, since nothing here grows it.
void LogIndex::fetch_texts(store::Connection& connection, const std::vector<uint32_t>& items, size_t begin, size_t end,
                           std::vector<std::string>& texts) const {
    fetch_stored_texts(
        connection, end - begin, [&](size_t i) -> const LogEntry& { return entries_[items[begin + i]]; }, texts);
}

// The texts come back in the order of items, not in the rowid order they are read in, so a caller
// may pair out[i] with items[i].
std::vector<std::string> LogIndex::view_texts(store::Connection& connection, const std::vector<uint32_t>& items) const {
    std::vector<std::string> out(items.size());
    fetch_texts(connection, items, 0, items.size(), out);
    return out;
}

// Gives nothing for an entry that carries no contact, and also when the stored view turns out to
// hold no live one. The result is a copy, because live_qso points into a view that ends with this
// call.
std::optional<model::Qso> LogIndex::stored_contact(store::Connection& connection, uint32_t item) const {
    const LogEntry& e = entries_[item];
    if (!e.contact) return std::nullopt;
    // The contact of an entry that is not live is parsed from the text kept in remembered_ and the
    // table is not read. at() throws if an entry marked as having a contact has no such text.
    if (!e.live) return model::parse_qso(remembered_.at(item));
    const store::QsoView view = store::parse_qso_view(view_text(connection, e));
    const model::Qso* q = live_qso(view);
    return q ? std::optional<model::Qso>(*q) : std::nullopt;
}

// Expects a needle already trimmed and lower-cased, as rows_parts, map_rows and filtered_live
// prepare it. Without a NUL byte it needs no database read; with one, each call may read and parse
// a stored view.
bool LogIndex::needle_holds(store::Connection& connection, uint32_t item, const std::string& needle) const {
    if (needle.find('\0') == std::string::npos) return holds(query_.text(item), needle);
    // The query column joins a contact's texts with NUL bytes: a needle holding one is looked
    // for in the contact itself.
    const std::optional<model::Qso> q = stored_contact(connection, item);
    return q && matches_query(*q, needle);
}

template <class Visit>
void LogIndex::each_needle_hit(store::Connection& connection, const std::string& needle, Visit&& visit) const {
    // The usual needle goes to the query column's own search. One with a NUL byte is tried against
    // the entries one after another in item order, which costs a read for each live contact.
    if (needle.find('\0') == std::string::npos) {
        query_.search(needle, visit);
        return;
    }
    for (uint32_t item = 0; item < entries_.size(); ++item)
        if (needle_holds(connection, item, needle)) visit(item);
}

std::vector<uint32_t> LogIndex::todays(std::string_view day) const {
    std::vector<uint32_t> out;
    // The first function tells what lies before the day, the second visits from there and returns
    // false to end the scan. Start texts compare as strings, so their byte order has to be the
    // order of time. An entry without a contact never counts as before the day.
    order(RowsSort::Time)
        .scan_from([&](uint32_t item) { return entries_[item].contact && entries_[item].start.view() < day; },
                   [&](uint32_t item) {
                       const LogEntry& e = entries_[item];
                       // The first entry past the day, or the first without a contact, ends the
                       // scan; nothing later in this order can belong to the day.
                       if (!e.contact || !statistics::starts_on(e.start, day)) return false;
                       // A contact of the day that is not live is stepped over without ending the
                       // scan, since live ones may follow it.
                       if (e.live) out.push_back(item);
                       return true;
                   });
    return out;
}

std::optional<std::string> LogIndex::earliest_live() const {
    // The choice is made per cell: every entry of a cell shares its page and whether it has a
    // contact, so one flag admits or refuses them together.
    std::vector<uint8_t> admitted(cells_.size());
    for (size_t k = 0; k < cells_.size(); ++k) admitted[k] = cells_[k].page == Page::Active && cells_[k].contact;
    std::vector<uint32_t> first;
    // Offset 0, limit 1, ascending: the first admitted entry is the earliest start. No admitted
    // entry leaves the list empty and the result without a value.
    order(RowsSort::Time).select(admitted, 0, 1, false, first);
    if (first.empty()) return std::nullopt;
    return std::string(entries_[first[0]].start.view());
}

// Works in two stages. The filters that depend on a cell's shared properties are decided once per
// cell; then either the cells' own counts give the totals, or the entries matching ids, grid and
// query are visited one by one. Both ways fill counts, last_named, total and page, from which the
// facets and the rows are built the same way.
RowsPageParts LogIndex::rows_parts(store::Connection& connection, const RowsRequest& request) const {
    LogFilter filter = request.filter;
    filter.grid = std::string(model::trim_unicode_whitespace(filter.grid));
    const std::string needle = unicode_lower(model::trim_unicode_whitespace(filter.query));

    // What each cell says of the filter: the view tests, the three facet tests, and whether
    // its contacts are in the list.
    const size_t nc = cells_.size();
    // b, m and a start at 1 and are set below for cells with a contact alone. A cell without one
    // therefore passes the band, mode and activity filters, and it is the view tests that may turn
    // it away.
    std::vector<uint8_t> view_ok(nc), b(nc, 1), m(nc, 1), a(nc, 1), admitted(nc);
    for (size_t k = 0; k < nc; ++k) {
        const Cell& cell = cells_[k];
        bool ok = in_page(cell.page, request.page);
        if (filter.only_new && !cell.news) ok = false;
        // An entry without a contact has nothing to confirm, so it is refused here too instead of
        // being listed as unconfirmed.
        if (filter.unconfirmed && (cell.confirmed || !cell.contact)) ok = false;
        if (filter.confirmed && !cell.confirmed) ok = false;
        // Query and locator are looked for in contacts, so with either given a cell without one
        // can hold no match.
        if ((!needle.empty() || !filter.grid.empty()) && !cell.contact) ok = false;
        view_ok[k] = ok;
        if (cell.contact) {
            b[k] = admits_text(filter.bands, texts_.text(cell.band));
            m[k] = admits_text(filter.modes, texts_.text(cell.mode));
            a[k] = admits_text(filter.activities, texts_.text(cell.activity));
        }
        // view_ok is kept apart from the three facet flags because the facets need each of them by
        // itself; admitted is their conjunction and decides what the list and the total hold.
        admitted[k] = ok && b[k] && m[k] && a[k];
    }

    // Per cell: how many of its contacts pass the view tests, and the last of them (in the log
    // reads' order) that names its profile.
    std::vector<uint64_t> counts(nc, 0);
    // INT64_MIN stands for no named contact yet. Any real rowid is greater, so the max taken below
    // needs no special first case.
    std::vector<int64_t> last_named(nc, INT64_MIN);
    std::vector<uint32_t> page;
    uint64_t total = 0;
    // The smaller value is taken in 64 bits before the conversion, so a huge requested limit is
    // cut to the cap and never truncated.
    const size_t limit = static_cast<size_t>(std::min<uint64_t>(request.limit, kRowsPageCap));
    // With no query, grid or ids, no entry has to be looked at: a cell's count is the number of
    // its passing contacts. Counts are stored for refused cells as well; the facet loop leaves
    // those out by view_ok.
    if (needle.empty() && filter.grid.empty() && filter.ids.empty()) {
        for (size_t k = 0; k < nc; ++k) {
            counts[k] = cells_[k].count;
            // named is ordered, so its last element is the greatest rowid, the same value the
            // other branch reaches by taking the max over single entries.
            if (!cells_[k].named.empty()) last_named[k] = *cells_[k].named.rbegin();
            if (admitted[k]) total += counts[k];
        }
        order(request.sort).select(admitted, request.offset, limit, request.descending, page);
    } else {
        std::vector<uint32_t> matching;
        const std::unordered_set<Uuid, UuidHash> ids(filter.ids.begin(), filter.ids.end());
        // The caller has already tested the needle; the view, ids and grid tests are made here. An
        // entry is counted in its cell before admitted is looked at, since a facet must also count
        // entries that its own filter keeps out of the list.
        auto consider = [&](uint32_t item) {
            const LogEntry& e = entries_[item];
            if (!view_ok[e.cell]) return;
            if (!ids.empty() && !ids.count(e.id)) return;
            if (!filter.grid.empty() && !grid_begins(e.grid, filter.grid)) return;
            counts[e.cell] += 1;
            if (cells_[e.cell].name != kNoText) last_named[e.cell] = std::max(last_named[e.cell], e.rowid);
            if (admitted[e.cell]) matching.push_back(item);
        };
        // One source of candidates is chosen, in the order ids, grid, query. The conditions not
        // used as the source are still applied, the query by needle_holds just before consider and
        // the rest inside it, so the choice changes the cost and not the result.
        if (!ids.empty()) {
            std::vector<uint32_t> items;
            // The ids are walked as a set, so an id given twice is counted once. An id the index
            // does not know is dropped silently.
            for (const Uuid& id : ids)
                if (const std::optional<uint32_t> found = by_id_.find(id)) items.push_back(*found);
            for (uint32_t item : items)
                if (needle.empty() || needle_holds(connection, item, needle)) consider(item);
        } else if (!filter.grid.empty()) {
            grid_order_.scan_from(
                [&](uint32_t item) {
                    const std::string_view g = entries_[item].grid;
                    // Compares over the common length and calls a shorter locator that agrees so
                    // far earlier. With the filter JO9, JN99 is before it because n < o, JO is
                    // before it because it is shorter, and JO90 is not. This has to agree with the
                    // order grid_order_ keeps, or the scan would start in the wrong place.
                    for (size_t i = 0; i < std::min(g.size(), filter.grid.size()); ++i)
                        if (fold(g[i]) != fold(filter.grid[i])) return fold(g[i]) < fold(filter.grid[i]);
                    return g.size() < filter.grid.size();
                },
                [&](uint32_t item) {
                    // Locators with a common beginning lie together in grid_order_, so the first
                    // that does not begin with the filter ends the scan.
                    if (!grid_begins(entries_[item].grid, filter.grid)) return false;
                    if (needle.empty() || needle_holds(connection, item, needle)) consider(item);
                    return true;
                });
        } else {
            each_needle_hit(connection, needle, consider);
        }
        total = matching.size();
        // Only the page's own keys are put in order; what lies before it is only split off.
        const size_t begin = static_cast<size_t>(std::min<uint64_t>(request.offset, total));
        const size_t end = std::min<size_t>(total, begin + limit);
        auto before = [&](uint32_t x, uint32_t y) {
            // Descending order swaps the arguments instead of negating the result. A negated
            // comparison would call equal rows less than each other, which the sorting algorithms
            // do not allow.
            return request.descending ? row_less(request.sort, y, x) : row_less(request.sort, x, y);
        };
        // Afterwards the begin rows that come first stand before position begin in no particular
        // order, so the partial sort can start there and still find the page's true rows.
        if (begin > 0)
            std::nth_element(matching.begin(), matching.begin() + static_cast<std::ptrdiff_t>(begin), matching.end(), before);
        std::partial_sort(matching.begin() + static_cast<std::ptrdiff_t>(begin),
                          matching.begin() + static_cast<std::ptrdiff_t>(end), matching.end(), before);
        page.assign(matching.begin() + static_cast<std::ptrdiff_t>(begin), matching.begin() + static_cast<std::ptrdiff_t>(end));
    }

    // The facets: each counts what passes every filter but its own.
    RowsPageParts parts;
    // The three names refer straight to the maps in parts, so what the loop below adds is already
    // in the result.
    std::map<std::string, uint64_t>&band_counts = parts.bands, &mode_counts = parts.modes, &activity_counts = parts.activities;
    std::map<std::string, std::pair<int64_t, std::string>> named;  // activity: (last rowid, its name)
    for (size_t k = 0; k < nc; ++k) {
        const Cell& cell = cells_[k];
        if (!counts[k] || !view_ok[k] || !cell.contact) continue;
        // With the band filter on 20m, a cell of 7 contacts on 40m has b = 0 and m = a = 1: it
        // adds 7 to the band facet and nothing to modes or activities. The user still sees what
        // another band would give.
        if (m[k] && a[k]) band_counts[texts_.text(cell.band)] += counts[k];
        if (b[k] && a[k]) mode_counts[texts_.text(cell.mode)] += counts[k];
        if (b[k] && m[k]) {
            const std::string& activity = texts_.text(cell.activity);
            activity_counts[activity] += counts[k];
            // Several cells can share an activity and carry different names for it. The name from
            // the cell with the greatest passing rowid wins, whatever order the cells are met in.
            if (cell.name != kNoText && last_named[k] != INT64_MIN) {
                auto [it, fresh] = named.try_emplace(activity, last_named[k], texts_.text(cell.name));
                if (!fresh && it->second.first < last_named[k]) it->second = {last_named[k], texts_.text(cell.name)};
            }
        }
    }
    for (auto& [activity, last] : named) parts.labels[activity] = std::move(last.second);

    parts.total = total;
    parts.rows.reserve(page.size());
    for (uint32_t item : page) {
        // A row takes over its id, rowid and plain flag, which is what rows_reply needs to fetch
        // the text later without the index.
        const LogEntry& e = entries_[item];
        RowsPageParts::Row& row = parts.rows.emplace_back();
        row.id = e.id;
        row.rowid = e.rowid;
        row.plain = e.plain;
        // Masks the channels down to the two marks that marks_value can name. Any other channel
        // bit must not survive, or it would make an entry in confirmations with an empty list.
        row.marks = e.channels & (kQrzMark | kFileMark);
        if (e.news) row.news = news_kinds(e);
        // The remembered text is looked up for the trash page alone; a trashed entry without one
        // simply leaves the member unset.
        if (request.page == RowsPage::Trash)
            if (auto found = remembered_.find(item); found != remembered_.end()) row.remembered = found->second;
    }
    return parts;
}

// Uses the parts as one slice from the first row to the last, since rows_parts has already applied
// the offset and the limit.
json::Value LogIndex::rows(store::Connection& connection, const RowsRequest& request,
                           const std::vector<store::Preset>& presets) const {
    RowsPageParts parts = rows_parts(connection, request);
    return rows_reply(connection, parts, 0, parts.rows.size(), presets);
}

json::Value rows_reply(store::Connection& connection, const RowsPageParts& parts, size_t begin, size_t end,
                       const std::vector<store::Preset>& presets) {
    // Works on copies because the presets are merged in, while parts is const and may be a held
    // page that serves further requests.
    std::map<std::string, uint64_t> activity_counts = parts.activities;
    std::map<std::string, std::string> labels = parts.labels;
    for (const store::Preset& p : presets) {
        const std::string id = p.id.str();
        // try_emplace leaves an existing count alone and gives a preset without contacts a 0, so
        // every preset appears in the facet. The preset's current name then replaces any label
        // taken from the contacts.
        activity_counts.try_emplace(id, 0);
        labels[id] = p.name;
    }

    // Slots count from 0 within the slice while the rows count from begin, hence texts[i - begin]
    // below.
    std::vector<std::string> texts(end - begin);
    fetch_stored_texts(
        connection, end - begin, [&](size_t i) -> const RowsPageParts::Row& { return parts.rows[begin + i]; }, texts);
    // The stored texts are joined as they are into one JSON array and added raw, so they are not
    // parsed or escaped again. Each must therefore be a complete JSON value.
    std::string rows_text = "[";
    Value news_out = Value::object(), confirmations = Value::object(), remembered_out = Value::object();
    for (size_t i = begin; i < end; ++i) {
        const RowsPageParts::Row& row = parts.rows[i];
        if (i > begin) rows_text += ',';
        rows_text += texts[i - begin];
        const std::string id = row.id.str();
        if (row.news) {
            Value kinds = Value::array();
            for (const std::string& kind : *row.news) kinds.push(Value::string(kind));
            news_out.add(id, std::move(kinds));
        }
        if (row.marks) confirmations.add(id, marks_value(row.marks));
        if (row.remembered) remembered_out.add(id, Value::raw(*row.remembered));
    }
    rows_text += ']';

    Value bands = Value::array(), modes = Value::array(), activities = Value::array();
    {
        std::vector<const std::pair<const std::string, uint64_t>*> list;
        for (const auto& entry : parts.bands) list.push_back(&entry);
        // The list holds pointers to the map's own entries, which stay valid as the map is not
        // changed. The stable sort leaves bands that the comparison holds equal in the name order
        // of the map.
        std::stable_sort(list.begin(), list.end(),
                         [](auto* x, auto* y) { return statistics::compare_bands_by_edge(x->first, y->first); });
        for (auto* e : list) bands.push(facet(e->first, e->second, nullptr));
    }
    {
        std::vector<const std::pair<const std::string, uint64_t>*> list;
        for (const auto& entry : parts.modes) list.push_back(&entry);
        // The most used mode comes first and equal counts go by name, so the same log gives the
        // same order each time.
        std::stable_sort(list.begin(), list.end(),
                         [](auto* x, auto* y) { return x->second != y->second ? x->second > y->second : x->first < y->first; });
        for (auto* e : list) modes.push(facet(e->first, e->second, nullptr));
    }
    // The empty name stands for contacts without an activity. With no presets and no other name
    // there is nothing to choose between, and the activities list is sent empty.
    const bool only_unassigned = activity_counts.size() == 1 && activity_counts.begin()->first.empty();
    if (!(presets.empty() && (activity_counts.empty() || only_unassigned))) {
        struct Entry {
            const std::string* name;
            uint64_t count;
            const std::string* label;
        };
        // Entries point into activity_counts and labels, so neither map may change until the
        // facets are written.
        std::vector<Entry> list;
        for (const auto& [name, n] : activity_counts) {
            auto label = labels.find(name);
            list.push_back(Entry{&name, n, label == labels.end() ? nullptr : &label->second});
        }
        // The empty name goes last whatever its count. The others go by falling count; at equal
        // counts one without a label precedes one with a label, then the label decides, and then
        // the name. As names are distinct map keys, no two entries tie.
        std::stable_sort(list.begin(), list.end(), [](const Entry& x, const Entry& y) {
            if (x.name->empty() != y.name->empty()) return !x.name->empty();
            if (x.count != y.count) return x.count > y.count;
            if ((x.label != nullptr) != (y.label != nullptr)) return x.label == nullptr;
            if (x.label && *x.label != *y.label) return *x.label < *y.label;
            return *x.name < *y.name;
        });
        for (const Entry& e : list) activities.push(facet(*e.name, e.count, e.label));
    }

    Value reply = Value::object();
    reply.add("total", Value::from_u64(parts.total));
    reply.add("rows", Value::raw(std::move(rows_text)));
    // news and remembered are left out when they have no members, while confirmations is sent even
    // when empty, so a reader has to expect the first two to be missing.
    if (!news_out.members.empty()) reply.add("news", std::move(news_out));
    reply.add("confirmations", std::move(confirmations));
    if (!remembered_out.members.empty()) reply.add("remembered", std::move(remembered_out));
    reply.add("bands", std::move(bands));
    reply.add("modes", std::move(modes));
    reply.add("activities", std::move(activities));
    return reply;
}

// True for the list with its default page, order and empty filter. Offset and limit are not looked
// at: whether the held page covers them is decided by opening_rows.
bool opening_request(const RowsRequest& request) {
    const LogFilter& f = request.filter;
    return request.page == RowsPage::Active && request.sort == RowsSort::Time && request.descending &&
           model::trim_unicode_whitespace(f.query).empty() && model::trim_unicode_whitespace(f.grid).empty() && f.ids.empty() &&
           !f.only_new && !f.unconfirmed && !f.confirmed && f.bands.empty() && f.modes.empty() && f.activities.empty();
}

// Answers from rows collected earlier and reads the database for their texts alone. An empty
// result means the held page cannot answer this request, and the caller has to go to the index
// itself.
std::optional<json::Value> opening_rows(store::Connection& connection, const OpeningPage& page, const RowsRequest& request,
                                        const std::vector<store::Preset>& presets) {
    if (!opening_request(request)) return std::nullopt;
    const RowsPageParts& parts = page.parts;
    const uint64_t limit = std::min<uint64_t>(request.limit, kRowsPageCap);
    // Both ends are kept within the total, so an offset past the end gives an empty list. The
    // subtraction in rows_reply relies on begin <= end.
    const uint64_t begin = std::min(request.offset, parts.total), end = std::min(parts.total, begin + limit);
    // The held rows are a leading part of the list. With 1000 contacts and 200 rows held, offset
    // 150 and limit 100 end at 250 and are refused. A log of 30 contacts with limit 100 ends at 30
    // and is served if those 30 are held.
    if (end > parts.rows.size()) return std::nullopt;
    return rows_reply(connection, parts, static_cast<size_t>(begin), static_cast<size_t>(end), presets);
}

// The map: every square of the located stations with its contacts, stations and channels (a
// bit each, in the order of statistics::kChannels), whatever the log's size; and the stations
// as four lists side by side, station i the i-th of each (calls, locators, counts, channels),
// those of the area shown, cut fairly over its squares when they are too many for one reply,
// with the number left out. The contacts themselves are read for the place that is opened.
json::Value LogIndex::map_rows(store::Connection& connection, const MapRowsRequest& request) const {
    const std::optional<MapArea> area = MapArea::parse(request.area);
    if (!area)
        throw Error(bilingual("obszar mapy to dwa kwadraty lokatora: południowo-zachodni i północno-wschodni",
                              "the map's area is two locator squares: the south-west and the north-east one"));
    const std::string needle = unicode_lower(model::trim_unicode_whitespace(request.query));
    std::vector<std::string> band_set;
    // Lower-cased because the set is compared with the text of an entry's band_key; sorted and
    // freed of repeats for the binary search in in_set.
    for (const std::string& band : request.bands) band_set.push_back(ascii_lower(band));
    std::sort(band_set.begin(), band_set.end());
    band_set.erase(std::unique(band_set.begin(), band_set.end()), band_set.end());
    auto in_set = [&](uint32_t band_key) {
        // An empty set means no band filter and admits everything, including contacts whose band
        // is empty.
        return band_set.empty() || std::binary_search(band_set.begin(), band_set.end(), texts_.text(band_key));
    };

    uint64_t total = 0, unlocated = 0, omitted = 0;
    std::map<std::string, uint64_t> band_counts;
    std::string squares_text, lists;
    // The whole map's texts are written from where they are laid out, under their lock.
    const std::string *squares_of = &squares_text, *lists_of = &lists;
    // Stays without a mutex unless the shared layout is used. Once taken it is held to the end of
    // the method, since squares_of then points into whole_map_ and the text is copied out in the
    // return statement.
    std::unique_lock<std::mutex> whole;
    // The stations of a filtered map, in key order, each from the members that pass.
    auto filtered_map = [&](const auto& each_station) {
        std::map<std::string, uint32_t> numbers;  // square -> first number given, renumbered below
        std::vector<MapStationRow> stations;
        std::vector<std::string> names;
        std::vector<SquareCount> counts;
        // each_station is handed this function and calls it once per station with the station's
        // members. It must go in key order and never split a station over two calls, or the
        // station would appear twice.
        each_station([&](const StationKey& key, const std::vector<uint32_t>& members) {
            MapStationRow row{key.call, key.grid, 0, 0, 0};
            for (uint32_t item : members) {
                const LogEntry& e = entries_[item];
                // The band is tested per contact, so a station is shown with the count and
                // channels of its contacts on the chosen bands. One that has none there is dropped
                // below and does not count in its square.
                if (!in_set(e.band_key)) continue;
                row.count += 1;
                row.channels |= e.channels;
            }
            if (row.count == 0) return;
            const std::string name(map_square_of(texts_.text(key.grid)));
            // A square is numbered when first met, because its place among the sorted names is not
            // known until every station has been seen.
            auto [at, fresh] = numbers.try_emplace(name, static_cast<uint32_t>(names.size()));
            if (fresh) {
                names.push_back(name);
                counts.emplace_back();
            }
            row.square = at->second;
            SquareCount& square = counts[row.square];
            square.contacts += row.count;
            square.stations += 1;
            // Counts stations per channel, not contacts: a station confirmed several times by one
            // channel adds 1.
            for (size_t c = 0; c < square.channels.size(); ++c)
                if (row.channels & (1u << c)) square.channels[c] += 1;
            stations.push_back(row);
        });
        // Squares by number in byte order, as the whole map has them.
        std::vector<uint32_t> renumber(names.size());
        std::vector<std::string> sorted_names;
        std::vector<SquareCount> sorted_counts;
        // The map yields the names in byte order. If JO90 was met first and IO91 second, they hold
        // 0 and 1; the walk gives IO91 the number 0 and JO90 the number 1, and the stations'
        // squares are then translated through renumber.
        for (const auto& [name, number] : numbers) {
            renumber[number] = static_cast<uint32_t>(sorted_names.size());
            sorted_names.push_back(name);
            sorted_counts.push_back(counts[number]);
        }
        for (MapStationRow& row : stations) row.square = renumber[row.square];
        squares_text = squares_member(sorted_names, sorted_counts);
        lists = station_lists(stations, sorted_names, *area, omitted);
    };
    if (needle.empty() && band_set.empty() && area->whole) {
        std::lock_guard lock(whole_map_mutex_);
        // From this first request for the whole map on, refresh_map keeps a layout and a reply
        // ready. Until then it does no such work.
        whole_map_wanted_ = true;
        if (!whole_map_fresh_) lay_out_whole_map();
        // The prepared reply is moved out instead of copied, so it serves one request. The reset
        // is needed because the optional would otherwise still count as filled while holding a
        // moved-from text; the next request is composed from the layout again.
        if (ready_world_) {
            Value reply = Value::raw(std::move(*ready_world_));
            ready_world_.reset();
            return reply;
        }
        return Value::raw(whole_world_reply());
    }
    // Without a query the numbers come from per-band counters and no entry is visited. band_counts
    // takes in every band whatever is chosen, so the choice can be changed from the reply, while
    // total and unlocated follow the chosen bands.
    if (needle.empty()) {
        for (const auto& [band, n] : map_bands_) {
            band_counts[texts_.text(band)] += n;
            if (in_set(band)) total += n;
        }
        for (const auto& [band, n] : unlocated_)
            if (in_set(band)) unlocated += n;
        if (band_set.empty()) {
            // The whole log: laid out since the last change, the world's lists written too.
            whole = std::unique_lock(whole_map_mutex_);
            whole_map_wanted_ = true;
            if (!whole_map_fresh_) lay_out_whole_map();
            squares_of = &whole_map_.squares_text;
            lists = station_lists(whole_map_.stations, whole_map_.squares, *area, omitted);
        } else {
            filtered_map([&](const auto& take) {
                for (const auto& [key, members] : stations_) take(key, members);
            });
        }
    } else {
        std::vector<std::pair<StationKey, uint32_t>> located;
        each_needle_hit(connection, needle, [&](uint32_t item) {
            const LogEntry& e = entries_[item];
            if (!e.live) return;
            // The band is counted before the band filter is applied, as in the branch without a
            // query, so both give band counts with the same meaning.
            band_counts[texts_.text(e.band_key)] += 1;
            if (!in_set(e.band_key)) return;
            total += 1;
            // A contact without a station locator cannot be placed. It still belongs to total and
            // is told apart by unlocated.
            if (e.station_grid == kNoText) unlocated += 1;
            else located.emplace_back(StationKey{e.call, e.station_grid}, item);
        });
        const StationLess less{&texts_};
        // Hits come in the order of the search, so they are sorted to bring the contacts of one
        // station together and the stations into the key order filtered_map needs.
        std::stable_sort(located.begin(), located.end(), [&](const auto& x, const auto& y) { return less(x.first, y.first); });
        filtered_map([&](const auto& take) {
            std::vector<uint32_t> members;
            // Takes one run of equal keys at a time. In sorted order, not less means equal. With
            // keys A, A, B, j stops at 2, A is passed on with two members, and i moves to 2 for B.
            for (size_t i = 0; i < located.size();) {
                members.clear();
                size_t j = i;
                for (; j < located.size() && !less(located[i].first, located[j].first); ++j) members.push_back(located[j].second);
                take(located[i].first, members);
                i = j;
            }
        });
    }

    return Value::raw(map_reply_text(band_counts, *lists_of, omitted, *squares_of, total, unlocated));
}

// Reads whole_map_ without locking or laying out: map_rows and refresh_map both hold
// whole_map_mutex_ and have made the layout fresh before they call it.
std::string LogIndex::whole_world_reply() const {
    std::map<std::string, uint64_t> band_counts;
    uint64_t total = 0, unlocated = 0;
    for (const auto& [band, n] : map_bands_) {
        band_counts[texts_.text(band)] += n;
        total += n;
    }
    for (const auto& [band, n] : unlocated_) unlocated += n;
    return map_reply_text(band_counts, whole_map_.world_lists, whole_map_.world_omitted, whole_map_.squares_text, total,
                          unlocated);
}

std::string LogIndex::map_reply_text(const std::map<std::string, uint64_t>& band_counts, std::string_view lists, uint64_t omitted,
                                     std::string_view squares, uint64_t total, uint64_t unlocated) {
    std::vector<std::pair<std::string, uint64_t>> bands;
    // Contacts without a band get no entry in the list although they count in total, so the listed
    // counts may add up to less than the total.
    for (auto& [band, n] : band_counts)
        if (!band.empty()) bands.emplace_back(band, n);
    std::stable_sort(bands.begin(), bands.end(),
                     [](const auto& x, const auto& y) { return statistics::compare_bands_by_edge(x.first, y.first); });
    // The reply's members in ascending key order: bands, calls, channels, counts, grids (these
    // four in `lists`), omitted, squares, total, unlocated.
    std::string out;
    // Reserved once from the sizes of the two large texts, so they are not moved again as the
    // reply grows. 48 is the room for one band entry; exceeding it costs a reallocation and
    // nothing else.
    out.reserve(lists.size() + squares.size() + kReplyTailRoom + 48 * bands.size());
    out += "{\"bands\":[";
    for (size_t i = 0; i < bands.size(); ++i) {
        if (i) out += ',';
        out += "{\"band\":";
        json::append_quoted(out, bands[i].first);
        out += ",\"count\":";
        json::append_u64(out, bands[i].second);
        out += '}';
    }
    out += "],";
    // lists brings its own four member names, so it has to stand exactly here to keep the keys in
    // order.
    out += lists;
    out += ",\"omitted\":";
    json::append_u64(out, omitted);
    out += ",\"squares\":";
    out += squares;
    out += ",\"total\":";
    json::append_u64(out, total);
    out += ",\"unlocated\":";
    json::append_u64(out, unlocated);
    out += '}';
    return out;
}

namespace {

// One square's values at the ends of the squares member's four lists.
template <class Count>
void append_square(std::string_view name, const Count& count, std::string& channels, std::string& contacts, std::string& grids,
                   std::string& stations) {
    // grids tells whether this is the first square, because a quoted name leaves it non-empty. The
    // four texts grow together, and item i of each must describe the same square.
    if (!grids.empty()) {
        channels += ',';
        contacts += ',';
        grids += ',';
        stations += ',';
    }
    json::append_quoted(grids, name);
    json::append_u64(contacts, count.contacts);
    json::append_u64(stations, count.stations);
    uint64_t bits = 0;
    // A channel's bit is set when at least one station of the square has it. Channel counts 0, 3,
    // 1 set bits 1 and 2 and give 6.
    for (size_t c = 0; c < count.channels.size(); ++c)
        if (count.channels[c] > 0) bits |= uint64_t{1} << c;
    json::append_u64(channels, bits);
}

// A list member of the map's reply joined from the same member of each of its parts, each part's
// text being its items with commas between them; empty parts are left out.
template <class Parts, class Part>
void join_parts(std::string& out, const char* name, const Parts& parts, std::string Part::*member) {
    out += name;
    // A flag is needed because out already holds the member's name and cannot show whether an item
    // was written. An empty part adds no comma, which would otherwise leave two side by side.
    bool any = false;
    for (const Part& p : parts) {
        const std::string& text = p.*member;
        if (text.empty()) continue;
        if (any) out += ',';
        out += text;
        any = true;
    }
    out += ']';
}

// The squares member from its four lists, each given as its runs (empty runs left out).
template <class Runs>
std::string squares_text_of(const Runs& runs) {
    size_t total = 64;
    // The 4 is for the comma each of the four lists may need before this run, and the 64 for names
    // and brackets.
    for (const auto& r : runs) total += r.channels.size() + r.counts.size() + r.grids.size() + r.stations.size() + 4;
    std::string out;
    out.reserve(total);
    using Run = std::decay_t<decltype(*std::begin(runs))>;
    join_parts(out, "{\"channels\":[", runs, &Run::channels);
    join_parts(out, ",\"counts\":[", runs, &Run::counts);
    join_parts(out, ",\"grids\":[", runs, &Run::grids);
    join_parts(out, ",\"stations\":[", runs, &Run::stations);
    out += '}';
    return out;
}

// Squares per piece of the squares member: a few kB of text each, some 130 pieces for every
// square of the world.
constexpr size_t kSquarePieceRows = 256;

}  // namespace

std::string LogIndex::squares_member(const std::vector<std::string>& names, const std::vector<SquareCount>& counts) {
    // A filtered map is written once and thrown away, so it uses a single run where the whole map
    // keeps many pieces. Both pass through squares_text_of and have the same form.
    SquarePiece all[1];
    for (size_t i = 0; i < names.size(); ++i)
        append_square(names[i], counts[i], all[0].channels, all[0].counts, all[0].grids, all[0].stations);
    return squares_text_of(all);
}

void LogIndex::write_squares_text(const MapChanges* changes) const {
    MapLayout& l = whole_map_;
    // Rounds up: 257 squares make two pieces, the second with one square.
    const size_t pieces = (l.squares.size() + kSquarePieceRows - 1) / kSquarePieceRows;
    // Renumbering shifts squares from one piece to another, so every piece's text is out of date
    // and all are replaced. Without changes to follow, the same applies. The new pieces have to
    // start dirty, as nothing here marks them.
    if (!changes || changes->squares_renumbered || l.square_pieces.size() != pieces) {
        l.square_pieces.assign(pieces, SquarePiece{});
    } else {
        // A square's piece follows from its number: square 300 lies in piece 1, which holds 256 to
        // 511. at() throws if a number lies past the pieces.
        for (uint32_t square : changes->squares) l.square_pieces.at(square / kSquarePieceRows).dirty = true;
    }
    for (size_t p = 0; p < pieces; ++p) {
        SquarePiece& piece = l.square_pieces[p];
        if (!piece.dirty) continue;
        piece.channels.clear();
        piece.counts.clear();
        piece.grids.clear();
        piece.stations.clear();
        for (size_t i = p * kSquarePieceRows; i < std::min(l.squares.size(), (p + 1) * kSquarePieceRows); ++i)
            append_square(l.squares[i], l.counts[i], piece.channels, piece.counts, piece.grids, piece.stations);
        piece.dirty = false;
    }
    // Joined anew from all pieces at each layout; what the pieces save is formatting the squares
    // that did not change.
    l.squares_text = squares_text_of(l.square_pieces);
}

std::vector<uint32_t> LogIndex::listed_rows(const std::vector<MapStationRow>& stations, const std::vector<std::string>& squares,
                                            const MapArea& area, uint64_t& omitted) {
    std::vector<uint32_t> inside;
    std::vector<MapCandidate> candidates;
    {
        // The area is asked once per square and the answer kept, as many stations can share one.
        std::vector<signed char> held(squares.size(), -1);  // per square: unknown, out, in
        for (uint32_t i = 0; i < stations.size(); ++i) {
            const MapStationRow& row = stations[i];
            signed char& h = held[row.square];
            if (h < 0) h = area.holds(squares[row.square]) ? 1 : 0;
            if (!h) continue;
            inside.push_back(i);
            // candidates and inside grow together, so an index chosen by the cut leads back
            // through inside to the station's row.
            candidates.push_back({row.square, row.count});
        }
    }
    const std::vector<size_t> chosen = fair_map_cut(candidates, map_station_cap());
    // Counts stations of the area that the cap left out. Those outside the area are not part of
    // it.
    omitted = inside.size() - chosen.size();
    std::vector<uint32_t> out;
    out.reserve(chosen.size());
    for (size_t k : chosen) out.push_back(inside[k]);
    return out;
}

void LogIndex::append_station(const MapStationRow& row, std::string& calls, std::string& channels, std::string& counts,
                              std::string& grids) const {
    // calls serves as the sign that a station was written before, as a quoted call is never empty.
    // Callers must pass the same four texts each time, since their items belong together by
    // position.
    if (!calls.empty()) {
        calls += ',';
        grids += ',';
        counts += ',';
        channels += ',';
    }
    json::append_quoted(calls, texts_.text(row.call));
    json::append_quoted(grids, locator_lettering(texts_.text(row.grid)));
    json::append_u64(counts, row.count);
    json::append_u64(channels, row.channels);
}

std::string LogIndex::station_lists(const std::vector<MapStationRow>& stations, const std::vector<std::string>& squares,
                                    const MapArea& area, uint64_t& omitted) const {
    const std::vector<uint32_t> listed = listed_rows(stations, squares, area, omitted);
    std::string calls, grids, counts, channels;
    // Estimates of the text per station that spare reallocations; longer calls or locators still
    // fit.
    calls.reserve(listed.size() * 12);
    grids.reserve(listed.size() * 9);
    for (uint32_t i : listed) append_station(stations[i], calls, channels, counts, grids);
    return "\"calls\":[" + calls + "],\"channels\":[" + channels + "],\"counts\":[" + counts + "],\"grids\":[" + grids + "]";
}

namespace {

// Stations per piece of the world's lists: a few kB of text each, a few hundred pieces at most
// in the largest logs.
constexpr uint32_t kMapPieceRows = 512;

// `rows` stations cut into pieces of kMapPieceRows, each to be written.
template <class Piece>
void cut_pieces(size_t rows, std::vector<Piece>& out) {
    // 1100 stations give pieces of 512, 512 and 76. The pieces are appended to out, which
    // write_world_lists uses to cut one oversized piece in its place, and 0 stations add none.
    for (size_t left = rows; left > 0;) {
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(left, kMapPieceRows));
        out.push_back(Piece{n, true, {}, {}, {}, {}});
        left -= n;
    }
}

}  // namespace

// Keeps the text of the world's station lists in pieces and rewrites the dirty ones. A piece
// covers the next `rows` stations in key order, whether listed or not, so the pieces' row counts
// must add up to the number of stations. Null changes mean the layout is new and the cut is chosen
// afresh.
void LogIndex::write_world_lists(const MapChanges* changes) const {
    MapLayout& l = whole_map_;
    // Pieces emptied by the changes go; those grown past twice their size are cut again.
    std::vector<MapPiece> pieces;
    pieces.reserve(l.pieces.size() + 1);
    for (MapPiece& piece : l.pieces) {
        if (piece.rows == 0) continue;
        // A piece of 1024 stations is kept with its text. One of 1025 is replaced by pieces of
        // 512, 512 and 1, which start dirty because the old text cannot be divided among them.
        if (piece.rows <= 2 * kMapPieceRows) {
            pieces.push_back(std::move(piece));
            continue;
        }
        cut_pieces(piece.rows, pieces);
    }
    l.pieces = std::move(pieces);
    size_t held = 0;
    for (const MapPiece& p : l.pieces) held += p.rows;
    if (held != l.stations.size()) {
        // Not what the changes should leave: the pieces are cut afresh rather than misread.
        ++map_repairs_;
        l.pieces.clear();
        cut_pieces(l.stations.size(), l.pieces);
    }
    std::vector<size_t> starts;
    starts.reserve(l.pieces.size());
    // Each piece's first station. Pieces without rows are gone by now, so the starts strictly
    // ascend and a place belongs to exactly one piece.
    for (size_t at = 0; const MapPiece& piece : l.pieces) {
        starts.push_back(at);
        at += piece.rows;
    }
    // The piece of the station at `place` is to be written again.
    const auto touch = [&](size_t place) {
        // The last start not past the place names the piece. With starts 0 and 512, place 511
        // finds piece 0 and place 512 finds piece 1.
        l.pieces[static_cast<size_t>(std::upper_bound(starts.begin(), starts.end(), place) - starts.begin()) - 1].dirty = true;
    };
    // follow_world_cut may give up after changing part of the ranking or the flags. That does no
    // harm here: cut_world_afresh rebuilds the ranking and its sums, corrects every flag, and
    // pieces already touched are just rewritten.
    if (!changes || !follow_world_cut(changes->stations, touch)) cut_world_afresh(touch);

    size_t first = 0, total = 0;
    for (MapPiece& p : l.pieces) {
        if (p.dirty) {
            p.calls.clear();
            p.channels.clear();
            p.counts.clear();
            p.grids.clear();
            // Stations left out by the cut keep their row in the piece but write nothing, so a
            // change of the cut alters texts and not the row counts. first moves on for untouched
            // pieces too.
            for (size_t i = first; i < first + p.rows; ++i)
                if (l.stations[i].listed) append_station(l.stations[i], p.calls, p.channels, p.counts, p.grids);
            p.dirty = false;
        }
        first += p.rows;
        total += p.calls.size() + p.channels.size() + p.counts.size() + p.grids.size() + 4;
    }
    std::string& out = l.world_lists;
    // Clearing keeps the string's memory, so a text of about the same size is written without a
    // new allocation.
    out.clear();
    out.reserve(total + 64);
    join_parts(out, "\"calls\":[", l.pieces, &MapPiece::calls);
    join_parts(out, ",\"channels\":[", l.pieces, &MapPiece::channels);
    join_parts(out, ",\"counts\":[", l.pieces, &MapPiece::counts);
    join_parts(out, ",\"grids\":[", l.pieces, &MapPiece::grids);
}

// Chooses the listed stations for the whole world, updates the flags, and sets up the ranking by
// which follow_world_cut can carry on after later changes. touch is called for flags that really
// change, so the text of the other pieces stays.
void LogIndex::cut_world_afresh(const std::function<void(size_t)>& touch) const {
    MapLayout& l = whole_map_;
    ++world_cuts_;
    const std::vector<uint32_t> listed = listed_rows(l.stations, l.squares, MapArea{}, l.world_omitted);
    // A walk of the rows beside the chosen indexes, which must ascend. If they are 0 and 2, row 1
    // meets 2 and is unlisted, and row 2 takes it.
    for (size_t i = 0, next = 0; i < l.stations.size(); ++i) {
        const bool now = next < listed.size() && listed[next] == i;
        if (now) ++next;
        if (l.stations[i].listed != now) {
            l.stations[i].listed = now;
            touch(i);
        }
    }
    // The ranking the next changes follow, while there is a cut.
    const size_t cap = map_station_cap();
    l.cut = l.stations.size() > cap;
    // Swapping with an empty vector gives the memory back, which clear() would keep. A log that no
    // longer needs a cut then holds no ranking.
    std::vector<std::vector<RankedStation>>().swap(l.ranked);
    l.share = 0;
    l.within_share = l.above_share = 0;
    if (!l.cut) return;
    l.ranked.resize(l.squares.size());
    // Ranked per square, parallel to l.squares: ranked[q] holds the stations of square q.
    for (const MapStationRow& row : l.stations) l.ranked[row.square].push_back({row.count, {row.call, row.grid}});
    std::vector<size_t> sizes;
    sizes.reserve(l.ranked.size());
    for (std::vector<RankedStation>& r : l.ranked) {
        // Pushed in key order: a stable sort by count leaves equal counts in it.
        std::stable_sort(r.begin(), r.end(), [](const RankedStation& a, const RankedStation& b) { return a.count > b.count; });
        sizes.push_back(r.size());
    }
    l.share = fair_map_share(sizes, cap);
    for (size_t size : sizes) {
        // share is the number of stations a square may list. With sizes 10, 3, 1 and a cap of 8 it
        // is 4: within_share is 4 + 3 + 1 = 8 and above_share is 1, the squares that could list
        // more. A share of 5 would list 9.
        l.within_share += std::min(size, l.share);
        l.above_share += size > l.share;
    }
}

// Adjusts the listed flags to the moved stations without ranking the world again. Returns false
// when the cut has to be chosen afresh: because it begins or ends, or because what is held does
// not agree with the moves, which map_repairs_ counts. The rows and squares must already be in
// their new state.
bool LogIndex::follow_world_cut(const std::vector<StationMove>& moves, const std::function<void(size_t)>& touch) const {
    MapLayout& l = whole_map_;
    const size_t cap = map_station_cap();
    const StationLess less{&texts_};
    const auto same = [](const StationKey& a, const StationKey& b) { return a.call == b.call && a.grid == b.grid; };
    const auto key_of = [](const MapStationRow& row) { return StationKey{row.call, row.grid}; };
    // Sets whether the station of `key` is listed; false when it is not laid out.
    const auto list = [&](const StationKey& key, bool listed) {
        // The rows are in key order, so a station is found by binary search. Its place is passed
        // to touch when the flag changes, and an unchanged flag leaves the piece's text alone.
        const auto at = std::lower_bound(l.stations.begin(), l.stations.end(), key,
                                         [&](const MapStationRow& row, const StationKey& k) { return less(key_of(row), k); });
        if (at == l.stations.end() || !same(key_of(*at), key)) return false;
        if (at->listed != listed) {
            at->listed = listed;
            touch(static_cast<size_t>(at - l.stations.begin()));
        }
        return true;
    };
    if (!l.cut) {
        // Every station listed, and still so.
        if (l.stations.size() > cap) return false;
        // A station that has just come has to be marked as listed; one that went needs nothing, as
        // its row is gone.
        for (const StationMove& m : moves)
            if (m.now && !list(m.key, true)) {
                ++map_repairs_;
                return false;
            }
        l.world_omitted = 0;
        return true;
    }
    // Past here the cut applied before the changes: a cut that ends is picked afresh.
    if (l.stations.size() <= cap) return false;
    // ranked is indexed by square number, so it must be as long as the squares.
    // follow_station_changes renumbers both together.
    if (l.ranked.size() != l.squares.size()) {
        ++map_repairs_;
        return false;
    }
    // Greater count first, then the key: the order the stable sort in cut_world_afresh leaves. The
    // binary searches below depend on the two agreeing.
    const auto rank_less = [&](const RankedStation& a, const RankedStation& b) {
        return a.count != b.count ? a.count > b.count : less(a.key, b.key);
    };
    const size_t share = l.share;
    std::vector<uint32_t> touched;
    for (const StationMove& m : moves) {
        // A station whose square disappeared has kGoneSquare here. Its square's ranking and share
        // of the sums were already taken away when the squares were renumbered, so there is
        // nothing to index.
        if (m.was && m.was->first != kGoneSquare) touched.push_back(m.was->first);
        if (m.now) touched.push_back(m.now->square);
    }
    std::sort(touched.begin(), touched.end());
    touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
    // The stations listed before in the squares touched, and those they hold now.
    std::vector<StationKey> before, after;
    // Done before any ranking changes: the listed stations are noted and each touched square's
    // part is taken out of the sums as it was added. The parts go back in after the moves, so
    // untouched squares are never counted again.
    for (uint32_t q : touched) {
        const std::vector<RankedStation>& r = l.ranked[q];
        for (size_t i = 0; i < std::min(share, r.size()); ++i) before.push_back(r[i].key);
        l.within_share -= std::min(share, r.size());
        l.above_share -= r.size() > share;
    }
    for (const StationMove& m : moves) {
        if (m.was && m.was->first != kGoneSquare) {
            std::vector<RankedStation>& r = l.ranked[m.was->first];
            // The ranking is searched by count and key together, so the old count is needed. A
            // station whose count went from 3 to 4 is taken out at its place for 3 and put in at
            // its place for 4.
            const RankedStation probe{m.was->second, m.key};
            const auto at = std::lower_bound(r.begin(), r.end(), probe, rank_less);
            if (at == r.end() || !same(at->key, m.key)) {
                ++map_repairs_;
                return false;
            }
            r.erase(at);
        }
        if (m.now) {
            std::vector<RankedStation>& r = l.ranked[m.now->square];
            const RankedStation entry{m.now->count, m.key};
            r.insert(std::upper_bound(r.begin(), r.end(), entry, rank_less), entry);
        }
    }
    for (uint32_t q : touched) {
        const std::vector<RankedStation>& r = l.ranked[q];
        l.within_share += std::min(share, r.size());
        l.above_share += r.size() > share;
    }
    // The share holds while what it lists fits and one more a square would not.
    size_t now_share = share;
    // With a cap of 8, within_share 8 and above_share 1, neither test holds and the share stays.
    // If one listed station goes and leaves 7, then 7 + 1 <= 8 and the share is computed again,
    // and the sums with it.
    if (l.within_share > cap || l.within_share + l.above_share <= cap) {
        std::vector<size_t> sizes;
        sizes.reserve(l.ranked.size());
        for (const std::vector<RankedStation>& r : l.ranked) sizes.push_back(r.size());
        now_share = fair_map_share(sizes, cap);
        l.within_share = l.above_share = 0;
        for (size_t size : sizes) {
            l.within_share += std::min(size, now_share);
            l.above_share += size > now_share;
        }
    }
    for (uint32_t q : touched) {
        const std::vector<RankedStation>& r = l.ranked[q];
        for (size_t i = 0; i < std::min(now_share, r.size()); ++i) after.push_back(r[i].key);
    }
    if (now_share != share) {
        // Every other square gains or loses the stations between the two shares.
        const size_t low = std::min(share, now_share), high = std::max(share, now_share);
        std::vector<StationKey>& into = now_share > share ? after : before;
        for (uint32_t q = 0, t = 0; q < l.ranked.size(); ++q) {
            // touched is sorted, so one cursor beside q finds its squares. They are skipped
            // because before and after already hold their stations for both shares.
            if (t < touched.size() && touched[t] == q) {
                ++t;
                continue;
            }
            const std::vector<RankedStation>& r = l.ranked[q];
            for (size_t i = low; i < std::min(high, r.size()); ++i) into.push_back(r[i].key);
        }
    }
    l.share = now_share;
    // Sorted by key for the binary search. A station in both lists is not unlisted and listed
    // again, which would touch its piece without need.
    std::sort(after.begin(), after.end(), less);
    // The answer of list is not used here, as a station that left the log has no row any more. In
    // the next loop a missing row means ranking and rows disagree, and the cut is given up.
    for (const StationKey& key : before)
        if (!std::binary_search(after.begin(), after.end(), key, less)) list(key, false);
    for (const StationKey& key : after)
        if (!list(key, true)) {
            ++map_repairs_;
            return false;
        }
    // within_share is now the number of listed stations over all squares, so the rest are those
    // left out.
    l.world_omitted = l.stations.size() - l.within_share;
    return true;
}

namespace {

// Stations coming or going at once below which a layout puts them in or takes them out of the
// rows where they are, rather than writing all the rows anew.
constexpr size_t kInPlaceStations = 16;

// A square's number: its place among the sorted names. Searching them, rather than building a
// hash table of tens of thousands of nodes at each layout, leaves the heap as it was for the
// next read.
uint32_t square_number(const std::vector<std::string>& squares, std::string_view square) {
    // Requires the names in byte order. A square that is not among them throws, since any number
    // returned for it would put the station into another square.
    const auto at = std::lower_bound(squares.begin(), squares.end(), square,
                                     [](const std::string& name, std::string_view s) { return name < s; });
    if (at == squares.end() || *at != square) throw std::out_of_range("a station's square is not counted");
    return static_cast<uint32_t>(at - squares.begin());
}

}  // namespace

LogIndex::MapStationRow LogIndex::map_station_row(const StationKey& key, const std::vector<uint32_t>& members,
                                                  const std::vector<std::string>& squares) const {
    // The count is the number of members and the channels are the union of theirs. The listed flag
    // is not decided here: a caller replacing an existing row has to carry it over.
    MapStationRow row{key.call, key.grid, square_number(squares, map_square_of(texts_.text(key.grid))), 0, members.size()};
    for (uint32_t item : members) row.channels |= entries_[item].channels;
    return row;
}

// Brings whole_map_ up to date: the rows and squares first, then the two texts made from them.
// Callers hold whole_map_mutex_. Without changes to follow, both writers get a null pointer and
// write everything.
void LogIndex::lay_out_whole_map() const {
    // Until it is done, a layout that stops half way leaves the next one to start afresh.
    const bool afresh = stations_afresh_;
    stations_afresh_ = true;
    whole_map_fresh_ = false;
    std::optional<MapChanges> changes;
    if (afresh) lay_out_stations_afresh();
    else changes = follow_station_changes();
    // The recorded changes are now in the layout. Should writing the texts throw after this,
    // stations_afresh_ is still set and the next layout does not miss them.
    std::vector<StationKey>().swap(station_changes_);
    write_squares_text(changes ? &*changes : nullptr);
    write_world_lists(changes ? &*changes : nullptr);
    stations_afresh_ = false;
    whole_map_fresh_ = true;
}

void LogIndex::lay_out_stations_afresh() const {
    // Built in a local layout and moved in at the end, so an exception on the way leaves the held
    // layout as it was. The fresh layout has no ranking, and its pieces are all marked to be
    // written.
    MapLayout l;
    std::vector<std::pair<std::string_view, const SquareCount*>> named;
    named.reserve(squares_.size());
    for (const auto& [name, count] : squares_) named.emplace_back(name, &count);
    // The views and pointers lead into squares_, which is not changed here. Its names are
    // distinct, so the order is decided by the name and the pointers never matter.
    std::sort(named.begin(), named.end());
    l.squares.reserve(named.size());
    l.counts.reserve(named.size());
    for (const auto& [name, count] : named) {
        l.squares.emplace_back(name);
        l.counts.push_back(*count);
    }
    l.stations.reserve(stations_.size());
    // The rows take the order of stations_, which must be the order of StationLess, as the later
    // binary searches use that comparison.
    for (const auto& [key, members] : stations_) {
        l.stations.push_back(map_station_row(key, members, l.squares));
    }
    cut_pieces(l.stations.size(), l.pieces);
    whole_map_ = std::move(l);
}

// The squares of the changed stations counted anew (those that came or went renumbering the
// rest), then those stations' rows replaced, put in or taken out at their places in key order.
LogIndex::MapChanges LogIndex::follow_station_changes() const {
    MapLayout& l = whole_map_;
    MapChanges changes;
    const StationLess less{&texts_};
    const auto same = [&](const StationKey& a, const StationKey& b) { return !less(a, b) && !less(b, a); };
    // A station can be recorded several times between two layouts. What counts is its state now,
    // so each key is followed once, in key order.
    std::vector<StationKey> keys = station_changes_;
    std::sort(keys.begin(), keys.end(), less);
    keys.erase(std::unique(keys.begin(), keys.end(), same), keys.end());

    std::vector<std::string_view> names;
    names.reserve(keys.size());
    for (const StationKey& key : keys) names.push_back(map_square_of(texts_.text(key.grid)));
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    std::vector<std::pair<std::string_view, const SquareCount*>> added;
    std::vector<uint32_t> gone;
    // Each square of a changed station falls into one of four cases: counted before and now, so
    // its count is replaced; new; gone; or neither, having come and gone between two layouts,
    // which needs nothing. Sorted names leave added and gone in ascending order for the merge.
    for (std::string_view name : names) {
        const auto at = std::lower_bound(l.squares.begin(), l.squares.end(), name,
                                         [](const std::string& s, std::string_view n) { return s < n; });
        const bool had = at != l.squares.end() && *at == name;
        const auto now = squares_.find(std::string(name));
        if (now != squares_.end()) {
            if (had) {
                l.counts[static_cast<size_t>(at - l.squares.begin())] = now->second;
                changes.squares.push_back(static_cast<uint32_t>(at - l.squares.begin()));
            } else {
                added.emplace_back(name, &now->second);
            }
        } else if (had) {
            gone.push_back(static_cast<uint32_t>(at - l.squares.begin()));
        }
    }
    if (!added.empty() || !gone.empty()) {
        changes.squares_renumbered = true;
        constexpr uint32_t kGone = kGoneSquare;
        std::vector<uint32_t> renumber(l.squares.size(), kGone);
        std::vector<std::string> squares;
        std::vector<SquareCount> counts;
        squares.reserve(l.squares.size() + added.size());
        counts.reserve(l.squares.size() + added.size());
        size_t a = 0, g = 0;
        // Merges the kept and added squares in name order. From A, C, D with B added and C gone
        // comes A, B, D, and renumber sends 0 to 0, 1 to kGone and 2 to 2. The loop runs one step
        // past the last old square so that names added after it are still taken.
        for (size_t i = 0;; ++i) {
            for (; a < added.size() && (i == l.squares.size() || added[a].first < l.squares[i]); ++a) {
                squares.emplace_back(added[a].first);
                counts.push_back(*added[a].second);
            }
            if (i == l.squares.size()) break;
            if (g < gone.size() && gone[g] == i) {
                ++g;
                continue;
            }
            renumber[i] = static_cast<uint32_t>(squares.size());
            squares.push_back(std::move(l.squares[i]));
            counts.push_back(l.counts[i]);
        }
        l.squares = std::move(squares);
        l.counts = std::move(counts);
        // The stations of a square that went are among the changed ones, taken out below.
        for (MapStationRow& row : l.stations) row.square = renumber[row.square];
        // The rankings follow their squares to the new numbers, and a new square starts with an
        // empty one.
        if (!l.ranked.empty()) {
            std::vector<std::vector<RankedStation>> ranked(l.squares.size());
            for (size_t i = 0; i < l.ranked.size(); ++i) {
                if (renumber[i] != kGone) {
                    ranked[renumber[i]] = std::move(l.ranked[i]);
                    continue;
                }
                // A square that went takes its part out of the sums here, as follow_world_cut
                // skips kGoneSquare and could no longer find it.
                l.within_share -= std::min(l.share, l.ranked[i].size());
                l.above_share -= l.ranked[i].size() > l.share;
            }
            l.ranked = std::move(ranked);
        }
    }

    // The piece holding each row, by the rows' places before the changes.
    std::vector<size_t> starts;
    starts.reserve(l.pieces.size());
    // Taken before any piece changes its count and not updated afterwards, because the places
    // found below also refer to the rows as they stood.
    for (size_t at = 0; const MapPiece& piece : l.pieces) {
        starts.push_back(at);
        at += piece.rows;
    }
    const auto piece_of = [&](size_t place) -> MapPiece& {
        return l.pieces[static_cast<size_t>(std::upper_bound(starts.begin(), starts.end(), place) - starts.begin()) - 1];
    };
    // Each changed station as it is now, if it still is.
    std::vector<std::optional<MapStationRow>> rows(keys.size());
    bool reshaped = false;
    std::vector<size_t> places(keys.size());
    const auto key_of = [](const MapStationRow& row) { return StationKey{row.call, row.grid}; };
    // No row is put in or taken out in this loop, so every place refers to the same old rows.
    // Replaced rows are written at once; for the others the place and the piece's count are noted
    // and the rows follow later.
    for (size_t k = 0; k < keys.size(); ++k) {
        if (const auto found = stations_.find(keys[k]); found != stations_.end()) {
            rows[k] = map_station_row(found->first, found->second, l.squares);
        }
        const auto at = std::lower_bound(l.stations.begin(), l.stations.end(), keys[k],
                                         [&](const MapStationRow& row, const StationKey& key) { return less(key_of(row), key); });
        places[k] = static_cast<size_t>(at - l.stations.begin());
        const bool had = at != l.stations.end() && same(key_of(*at), keys[k]);
        StationMove& move = changes.stations.emplace_back(StationMove{keys[k], std::nullopt, rows[k]});
        // The old square and count have to be copied before the row is overwritten below.
        // follow_world_cut needs them to find the station in the ranking.
        if (had) move.was.emplace(at->square, at->count);
        if (had && rows[k]) {
            // A fresh row does not know whether the cut listed it, so the old flag is kept until
            // the cut is followed.
            rows[k]->listed = at->listed;
            *at = *rows[k];
            piece_of(places[k]).dirty = true;
        } else if (had) {
            reshaped = true;
            MapPiece& piece = piece_of(places[k]);
            // The piece's count changes now although the row is removed further down. Both must
            // have happened by the time write_world_lists compares their sums.
            piece.rows -= 1;
            piece.dirty = true;
        } else if (rows[k]) {
            // Put in before the row at its place, in that row's piece; past the last, in the last.
            reshaped = true;
            // The first station of an empty layout has no piece to go into, so one is made,
            // starting at 0.
            if (l.pieces.empty()) {
                l.pieces.emplace_back();
                starts.push_back(0);
            }
            // Place 10 among 10 rows lies past the last, so min gives 9 and the last piece takes
            // it. In an empty layout both values are 0.
            MapPiece& piece = piece_of(std::min(places[k], l.stations.size() - (l.stations.empty() ? 0 : 1)));
            piece.rows += 1;
            piece.dirty = true;
        }
    }
    // When stations only changed their values, their rows are already replaced and the order of
    // the rows is untouched.
    if (!reshaped) return changes;
    if (keys.size() <= kInPlaceStations) {
        // A few stations came or went: each put in or taken out where it is, from the last, so
        // that the places found before stay right for those before it. Moving the rows after it
        // within the room the rows have costs less than writing all of them to new memory.
        if (l.stations.size() + keys.size() > l.stations.capacity())
            l.stations.reserve(l.stations.size() + l.stations.size() / 8 + 64);
        for (size_t k = keys.size(); k-- > 0;) {
            const auto at = l.stations.begin() + static_cast<std::ptrdiff_t>(places[k]);
            // Tested again against the rows as they are. Two new stations can share a place: the
            // later key goes in first, the earlier one is then put before it, and key order holds.
            const bool had = places[k] < l.stations.size() && same(key_of(*at), keys[k]);
            if (had && !rows[k]) l.stations.erase(at);
            else if (!had && rows[k]) l.stations.insert(at, *rows[k]);
        }
        return changes;
    }
    // Stations came or went: one pass over the rows, in key order.
    std::vector<MapStationRow> merged;
    merged.reserve(l.stations.size() + keys.size());
    size_t i = 0;
    for (size_t k = 0; k < keys.size(); ++k) {
        // Copies the unchanged rows up to the changed station's place. The old row, if there is
        // one, is then stepped over, and the new one is added if the station still exists, which
        // covers replacing, removing and adding alike.
        merged.insert(merged.end(), l.stations.begin() + static_cast<std::ptrdiff_t>(i),
                      l.stations.begin() + static_cast<std::ptrdiff_t>(places[k]));
        i = places[k];
        if (i < l.stations.size() && same(key_of(l.stations[i]), keys[k])) ++i;
        if (rows[k]) merged.push_back(*rows[k]);
    }
    merged.insert(merged.end(), l.stations.begin() + static_cast<std::ptrdiff_t>(i), l.stations.end());
    l.stations = std::move(merged);
    return changes;
}

// Prepares layout and reply ahead of the next request. It does nothing until the whole map has
// been asked for once, or while the index is not built. An existing ready reply is kept, so after
// a change it has to be dropped by drop_ready_reply first.
void LogIndex::refresh_map() const {
    std::lock_guard lock(whole_map_mutex_);
    if (!whole_map_wanted_ || !built_) return;
    if (!whole_map_fresh_) lay_out_whole_map();
    if (!ready_world_) ready_world_ = whole_world_reply();
}

LogIndex::MapLayoutCounts LogIndex::map_layout_counts() const {
    std::lock_guard lock(whole_map_mutex_);
    return {map_repairs_, world_cuts_};
}

// Discards the prepared text alone; the layout and its freshness are left as they are. It takes
// the mutex, so it must not be called by a method that already holds it.
void LogIndex::drop_ready_reply() {
    std::lock_guard lock(whole_map_mutex_);
    ready_world_.reset();
}

json::Value LogIndex::statistics(store::Connection& connection, const StatisticsRequest& request, statistics::Date today) const {
    const std::string day = statistics::day_prefix(today);
    const LogFilter& filter = request.filter;
    // Without a filter the running tally_ already covers the log, and just the day's contacts and
    // the earliest start are added to it.
    if (filter == LogFilter{}) {
        std::vector<statistics::Contribution> todays_contacts;
        for (uint32_t item : todays(day)) todays_contacts.push_back(entries_[item].block.unpack());
        // The pointers are collected in a second loop, after the vector has stopped growing;
        // growth would move its elements and leave earlier pointers dangling.
        std::vector<const statistics::Contribution*> todays_list;
        for (const statistics::Contribution& c : todays_contacts) todays_list.push_back(&c);
        return statistics::to_value(tally_.finish(today, earliest_live(), todays_list));
    }
    // A filtered log is counted afresh, over its live contacts that pass the table's filter.
    statistics::Tally tally;
    tally.set_home(home_);
    std::optional<std::string> earliest;
    // A deque, because emplace_back leaves references to its earlier elements valid while pointers
    // to them are being collected in the same loop.
    std::deque<statistics::Contribution> todays_contacts;
    std::vector<const statistics::Contribution*> todays_list;
    for (uint32_t item : filtered_live(connection, filter)) {
        const LogEntry& e = entries_[item];
        statistics::Contribution c = e.block.unpack();
        // Added to the tally before c may be moved into the deque; afterwards its contents could
        // no longer be relied on.
        tally.add(c, e.channels & kQrzMark, e.channels & kFileMark);
        if (!earliest || e.start.view() < *earliest) earliest = std::string(e.start.view());
        if (statistics::starts_on(e.start, day)) todays_list.push_back(&todays_contacts.emplace_back(std::move(c)));
    }
    return statistics::to_value(tally.finish(today, earliest, todays_list));
}

std::vector<uint32_t> LogIndex::filtered_live(store::Connection& connection, const LogFilter& filter) const {
    const std::string needle = unicode_lower(model::trim_unicode_whitespace(filter.query));
    const std::unordered_set<Uuid, UuidHash> ids(filter.ids.begin(), filter.ids.end());
    std::vector<uint32_t> out;
    for (uint32_t item = 0; item < entries_.size(); ++item) {
        const LogEntry& e = entries_[item];
        if (!e.live) continue;
        // Any channel counts as a confirmation here, not just the two marks shown on the log
        // screens.
        const bool confirmed = e.channels != 0;
        if (filter.only_new && !e.news) continue;
        if (filter.unconfirmed && confirmed) continue;
        if (filter.confirmed && !confirmed) continue;
        if (!ids.empty() && !ids.count(e.id)) continue;
        if (!filter.grid.empty() && !grid_begins(e.grid, filter.grid)) continue;
        if (!admits_text(filter.bands, texts_.text(e.band_key)) || !admits_text(filter.modes, texts_.text(e.mode_key)) ||
            !admits_text(filter.activities, texts_.text(e.activity)))
            continue;
        // Tested last, as a needle with a NUL byte makes needle_holds read the stored contact; the
        // tests on the entry itself come first and spare that.
        if (!needle.empty() && !needle_holds(connection, item, needle)) continue;
        out.push_back(item);
    }
    // The entries were walked in item order, which need not be the order of the table; callers get
    // them by rowid.
    std::sort(out.begin(), out.end(), [this](uint32_t a, uint32_t b) { return entries_[a].rowid < entries_[b].rowid; });
    return out;
}

// Unknown ids are dropped, so the result can be shorter than the list given. Repeated ids give the
// same item, which the sort brings together for unique to remove.
std::vector<uint32_t> LogIndex::entries_of(const std::vector<Uuid>& ids) const {
    std::vector<uint32_t> out;
    for (const Uuid& id : ids)
        if (const std::optional<uint32_t> found = by_id_.find(id)) out.push_back(*found);
    std::sort(out.begin(), out.end(), [this](uint32_t a, uint32_t b) { return entries_[a].rowid < entries_[b].rowid; });
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// The views keep the order and number of items, so a caller may pair them by position.
std::vector<store::QsoView> LogIndex::views_of(store::Connection& connection, const std::vector<uint32_t>& items) const {
    std::vector<store::QsoView> out;
    out.reserve(items.size());
    for (const std::string& text : view_texts(connection, items)) out.push_back(store::parse_qso_view(text));
    return out;
}

json::Value LogIndex::log_stats(std::string_view day) const {
    struct Row {
        uint64_t total = 0, today = 0;
    };
    std::map<std::string, Row> bands, modes;
    // Added with += because distinct keys must not overwrite one another if they lead to the same
    // name. The totals come from counters, while today's numbers are counted from the entries
    // found by todays.
    for (const auto& [band, n] : log_bands_) bands[texts_.text(band)].total += n;
    for (const auto& [mode, n] : log_modes_) modes[texts_.text(mode)].total += n;
    const std::vector<uint32_t> today = todays(day);
    for (uint32_t item : today) {
        bands[texts_.text(entries_[item].band_sort)].today += 1;
        modes[texts_.text(entries_[item].mode_upper)].today += 1;
    }
    auto list = [](const std::map<std::string, Row>& rows, const char* key) {
        Value out = Value::array();
        for (const auto& [name, row] : rows) {
            // Contacts without a band or mode get no line of their own but still count in the
            // reply's total and today.
            if (name.empty()) continue;
            Value r = Value::object();
            r.add(key, Value::string(name));
            r.add("total", Value::from_u64(row.total));
            r.add("today", Value::from_u64(row.today));
            out.push(std::move(r));
        }
        return out;
    };
    Value reply = Value::object();
    reply.add("total", Value::from_u64(live_));
    reply.add("today", Value::from_u64(today.size()));
    reply.add("bands", list(bands, "band"));
    reply.add("modes", list(modes, "mode"));
    return reply;
}

LogIndex::Station LogIndex::station(store::Connection& connection, std::string_view main_call) const {
    Station out;
    // A call the text table does not know cannot belong to any contact, so the empty station is
    // returned without a search.
    const std::optional<uint32_t> main = texts_.find(main_call);
    if (!main) return out;
    auto found = by_main_.find(*main);
    if (found == by_main_.end()) return out;
    // A copy, since the index's own list is shared and const and must keep its order.
    std::vector<uint32_t> items = found->second;
    std::sort(items.begin(), items.end(), [&](uint32_t x, uint32_t y) {
        const LogEntry &p = entries_[x], &q = entries_[y];
        // Newest first; contacts with an equal start go by ascending rowid, which keeps the order
        // the same from call to call.
        if (const int c = p.start.view().compare(q.start.view()); c != 0) return c > 0;
        return p.rowid < q.rowid;
    });
    const std::vector<std::string> texts = view_texts(connection, items);
    for (size_t i = 0; i < items.size(); ++i) {
        store::QsoView view = store::parse_qso_view(texts[i]);
        const model::Qso* q = live_qso(view);
        // The index lists these as contacts, so a view without a live one means the table and the
        // index no longer agree. Throwing keeps contacts and channels in step, where skipping
        // would shift one against the other.
        if (!q) throw Error("the view of " + view.id.str() + " changed under the index");
        out.contacts.emplace_back(view.id, *q);
        out.channels.push_back(entries_[items[i]].channels);
    }
    return out;
}

std::map<std::pair<std::string, std::string>, std::pair<uint64_t, uint64_t>> LogIndex::country_slots(
    std::string_view entity) const {
    std::map<std::pair<std::string, std::string>, std::pair<uint64_t, uint64_t>> out;
    const std::optional<uint32_t> id = texts_.find(entity);
    if (!id) return out;
    auto found = countries_.find(*id);
    if (found == countries_.end()) return out;
    // The index keeps its keys as text numbers. They are turned back into texts here, and the map
    // then orders them by text.
    for (const auto& [key, counts] : found->second) out[{texts_.text(key.first), texts_.text(key.second)}] = counts;
    return out;
}

uint64_t LogIndex::reference_count(std::string_view program, std::string_view code) const {
    // Program and code are joined into one key by reference_key, the form the counts must have
    // been stored under. A key that was never seen gives 0, like one without a count.
    const std::optional<uint32_t> id = texts_.find(reference_key(program, code));
    if (!id) return 0;
    auto found = reference_counts_.find(*id);
    return found == reference_counts_.end() ? 0 : found->second;
}

std::vector<std::string> LogIndex::import_keys() const {
    std::vector<std::string> out;
    // Every entry with a contact gives a key, whether it is live or not, in item order. Equal keys
    // are not merged.
    for (const LogEntry& e : entries_)
        if (e.contact)
            // The band as its ASCII lower case: the key upper-cases it.
            out.push_back(adif::duplicate_key(texts_.text(e.station), texts_.text(e.call), texts_.text(e.band_key),
                                              texts_.text(e.mode), e.start));
    return out;
}

std::vector<uint32_t> LogIndex::trashed() const {
    std::vector<uint32_t> out;
    for (uint32_t item = 0; item < entries_.size(); ++item)
        if (entries_[item].page == Page::Trash) out.push_back(item);
    std::sort(out.begin(), out.end(), [this](uint32_t a, uint32_t b) { return entries_[a].rowid < entries_[b].rowid; });
    return out;
}

std::vector<uint32_t> LogIndex::newest_live(size_t n, const std::function<bool(const Uuid&)>& skip) const {
    // Admitted per cell as in earliest_live. Each entry is still tested for being live below,
    // together with the caller's skip.
    std::vector<uint8_t> live(cells_.size());
    for (size_t k = 0; k < cells_.size(); ++k) live[k] = cells_[k].page == Page::Active && cells_[k].contact;
    // From the newest back, a batch at a time, until `n` are taken and every contact sharing
    // the last one's start with them is met too (equal starts then go by id ascending).
    std::vector<uint32_t> taken, batch;
    // batch still holds the previous round when the loop advances, so offset grows by what was
    // really received. Skipped entries count too, as the offset is a place in the order and not a
    // number of contacts taken.
    for (uint64_t offset = 0;; offset += batch.size()) {
        batch.clear();
        order(RowsSort::Time).select(live, offset, 256, true, batch);
        bool more = !batch.empty();
        for (uint32_t item : batch) {
            const LogEntry& e = entries_[item];
            // With n = 2 and starts 12:00, 11:00, 11:00, 10:00, the third is taken because it
            // shares the start of the second, and the fourth ends the search. Ids then decide
            // which of the two at 11:00 stays.
            if (taken.size() >= n && e.start.view() != entries_[taken.back()].start.view()) {
                more = false;
                break;
            }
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
    // Cuts the surplus that equal starts brought in. This has to follow the sort, which decides
    // who among them comes first.
    if (taken.size() > n) taken.resize(n);
    return taken;
}

std::vector<std::pair<Uuid, model::Qso>> LogIndex::contest_contacts(store::Connection& connection) const {
    std::vector<uint32_t> items;
    for (const auto& [rowid, item] : contests_) items.push_back(item);
    std::vector<std::pair<Uuid, model::Qso>> out;
    // A view without a live contact is left out without an error, unlike in station, so the result
    // may be shorter than contests_. The contact is moved out of the view, which is not used
    // again.
    for (store::QsoView& view : views_of(connection, items))
        if (live_qso(view)) out.emplace_back(view.id, std::move(view.variants[0].change.qso));
    return out;
}

uint64_t LogIndex::todays_with_own(std::string_view day, std::string_view program, std::string_view code) const {
    // The texts compared with are taken to be in ASCII upper case, so the caller's spelling is
    // brought to that form once, before the loop.
    const std::string p = ascii_upper(program), c = ascii_upper(code);
    uint64_t n = 0;
    for (uint32_t item : todays(day))
        for (const auto& [own_program, own_code] : entries_[item].block.own_references())
            if (texts_.text(own_program) == p && texts_.text(own_code) == c) {
                n += 1;
                // A contact naming the same reference twice still counts once.
                break;
            }
    return n;
}

uint64_t LogIndex::todays_in_activation(std::string_view day, std::string_view call,
                                        const std::vector<model::Reference>& own) const {
    std::vector<std::pair<std::string, std::string>> wanted;
    // Keeps the references of the own side alone. If none remain, no contact can match and the
    // result is 0.
    for (const model::Reference& o : own)
        if (o.side == model::Side::Local) wanted.emplace_back(ascii_upper(o.program), ascii_upper(o.code));
    uint64_t n = 0;
    for (uint32_t item : todays(day)) {
        const LogEntry& e = entries_[item];
        // The call is compared without regard to ASCII case and comes first, so the references are
        // searched for contacts with that call alone.
        if (!ascii_iequal(texts_.text(e.call), call)) continue;
        bool hit = false;
        // One shared reference is enough, and program and code must both come from the same pair.
        // hit stays true once set, so a contact sharing several adds 1.
        for (const auto& [program, code] : e.block.own_references())
            for (const auto& [p, c] : wanted) hit = hit || (texts_.text(program) == p && texts_.text(code) == c);
        n += hit;
    }
    return n;
}

}  // namespace vantrel::requests
