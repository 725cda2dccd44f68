// The contact table's rows page: its rows, the facets and the flags, found by the counted
// orders; and which requests the opening page answers.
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

namespace {

bool in_page(Page page, RowsPage wanted) {
    switch (wanted) {
        case RowsPage::Active: return page == Page::Active;
        case RowsPage::Trash: return page == Page::Trash;
        case RowsPage::Conflicts: return page == Page::Conflicts;
    }
    return false;
}

// A null label leaves the "label" key out of the object altogether. The name may be empty: that is
// the entry for contacts whose cell text is empty.
Value facet(const std::string& name, uint64_t n, const std::string* label) {
    Value f = Value::object();
    f.add("name", Value::string(name));
    f.add("count", Value::from_u64(n));
    if (label) f.add("label", Value::string(*label));
    return f;
}

Value marks_value(uint8_t channels) {
    Value list = Value::array();
    if (channels & kQrzMark) list.push(Value::string("QRZ"));
    if (channels & kFileMark) list.push(Value::string("Plik"));
    return list;
}

}  // namespace

// Works in two steps. Tests on a cell's shared values are decided once per cell, then either the
// cells' own counts and a ready order give the page, or single contacts are gathered one by one
// and sorted. Both branches must leave counts, last_named, total and page filled alike, since the
// facets and rows below are built from these alone.
RowsPageParts IndexState::rows_parts(store::Connection& connection, const RowsRequest& request) const {
    LogFilter filter = request.filter;
    filter.grid = std::string(model::trim_unicode_whitespace(filter.grid));
    // Trimmed before it is tested, so a query of nothing but whitespace is no search at all and
    // takes the quick branch.
    const std::string needle = unicode_lower(model::trim_unicode_whitespace(filter.query));
    // The first pages by time need only the cells and the order by time; a plain search finds
    // its texts itself, and a page of another sort unfiltered needs its order alone.
    if (!needle.empty() && (!filter.grid.empty() || !filter.ids.empty())) await_search();
    if (!filter.grid.empty()) await_grid_order();
    else if (needle.empty() && filter.ids.empty()) await_order(request.sort);

    // What each cell says of the filter: the view tests, the three facet tests, and whether
    // its contacts are in the list.
    const size_t nc = cells_.size();
    // The facet tests start at 1 and are run for contact cells alone, so a cell that is no contact
    // stays admitted under a band, mode or activity filter. A search or a grid filter does shut it
    // out, through view_ok.
    std::vector<uint8_t> view_ok(nc), b(nc, 1), m(nc, 1), a(nc, 1), admitted(nc);
    for (size_t k = 0; k < nc; ++k) {
        const Cell& cell = cells_[k];
        bool ok = in_page(cell.page, request.page);
        if (filter.only_new && !cell.news) ok = false;
        if (filter.unconfirmed && (cell.confirmed || !cell.contact)) ok = false;
        if (filter.confirmed && !cell.confirmed) ok = false;
        if ((!needle.empty() || !filter.grid.empty()) && !cell.contact) ok = false;
        view_ok[k] = ok;
        if (cell.contact) {
            b[k] = admits_text(filter.bands, texts_.text(cell.band));
            m[k] = admits_text(filter.modes, texts_.text(cell.mode));
            a[k] = admits_text(filter.activities, texts_.text(cell.activity));
        }
        // view_ok is kept apart from admitted because the facets need contacts that the list
        // leaves out. With bands set to 20m, a 40m cell has view_ok 1 and b 0: its contacts are
        // not listed, yet the band facet still counts them.
        admitted[k] = ok && b[k] && m[k] && a[k];
    }

    // Per cell: how many of its contacts pass the view tests, and the last of them (in the log
    // reads' order) that names its profile.
    std::vector<uint64_t> counts(nc, 0);
    // INT64_MIN stands for a cell where no passing contact names the profile; the facet loop tests
    // for it before it takes a name.
    std::vector<int64_t> last_named(nc, INT64_MIN);
    std::vector<uint32_t> page;
    uint64_t total = 0;
    // Capped while still 64 bits wide, so the cast to size_t cannot cut a huge limit down to some
    // other number.
    const size_t limit = static_cast<size_t>(std::min<uint64_t>(request.limit, kRowsPageCap));
    // Without a search, a grid or ids, contacts of one cell pass or fail together, so the cell's
    // count serves and no entry is visited.
    if (needle.empty() && filter.grid.empty() && filter.ids.empty()) {
        for (size_t k = 0; k < nc; ++k) {
            counts[k] = cells_[k].count;
            if (!cells_[k].named.empty()) last_named[k] = *cells_[k].named.rbegin();
            // The total takes admitted cells, while counts is filled for every cell, since the
            // facets look at cells that fail one facet test.
            if (admitted[k]) total += counts[k];
        }
        order(request.sort).select(admitted, request.offset, limit, request.descending, page);
    } else {
        std::vector<uint32_t> matching;
        // A set, so an id sent twice is considered once; a repeat would raise the count and put
        // the same row in the list twice.
        const std::unordered_set<Uuid, UuidHash> ids(filter.ids.begin(), filter.ids.end());
        // The one gate for the three ways of finding contacts below. It counts on view_ok and
        // lists on admitted, so a contact stopped by a facet filter still reaches the facets. It
        // does not test the needle: whoever calls it must have done that.
        auto consider = [&](uint32_t item) {
            const LogEntry& e = entries_[item];
            if (!view_ok[e.cell]) return;
            if (!ids.empty() && !ids.count(e.id)) return;
            if (!filter.grid.empty() && !grid_begins(e.grid, filter.grid)) return;
            counts[e.cell] += 1;
            // The maximum is needed because contacts come here in the order of the set, the grid
            // or the search, not by rowid.
            if (cells_[e.cell].name != kNoText) last_named[e.cell] = std::max(last_named[e.cell], e.rowid);
            if (admitted[e.cell]) matching.push_back(item);
        };
        if (!ids.empty()) {
            await_ids();
            std::vector<uint32_t> items;
            // An id the index does not hold is passed over without an error and adds nothing to
            // the total.
            for (const Uuid& id : ids)
                if (const std::optional<uint32_t> found = by_id_.find(id)) items.push_back(*found);
            for (uint32_t item : items)
                if (needle.empty() || needle_holds(connection, item, needle)) consider(item);
        } else if (!filter.grid.empty()) {
            // The first function tells whether an item sorts before the wanted prefix, the second
            // takes items until it returns false. For "JO9", "JN99" is before by its second letter
            // and "JO" by being shorter, while "JO90" is not, so the run starts there. It can stop
            // at the first grid without the prefix because grids sharing a prefix lie together in
            // this order.
            grid_order_.scan_from(
                [&](uint32_t item) {
                    const std::string_view g = entries_[item].grid;
                    for (size_t i = 0; i < std::min(g.size(), filter.grid.size()); ++i)
                        if (fold(g[i]) != fold(filter.grid[i])) return fold(g[i]) < fold(filter.grid[i]);
                    return g.size() < filter.grid.size();
                },
                [&](uint32_t item) {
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
        // With 130 matches, offset 100 and limit 50 give 100 to 130. Offset 500 is clamped to 130,
        // so the page is empty but the total is still 130.
        const size_t end = std::min<size_t>(total, begin + limit);
        // Descending swaps the arguments instead of negating the result. A negated test would call
        // equal items before each other, which the standard sorting algorithms do not allow.
        auto before = [&](uint32_t x, uint32_t y) {
            return request.descending ? row_less(request.sort, y, x) : row_less(request.sort, x, y);
        };
        if (begin > 0)
            std::nth_element(matching.begin(), matching.begin() + static_cast<std::ptrdiff_t>(begin), matching.end(), before);
        std::partial_sort(matching.begin() + static_cast<std::ptrdiff_t>(begin),
                          matching.begin() + static_cast<std::ptrdiff_t>(end), matching.end(), before);
        page.assign(matching.begin() + static_cast<std::ptrdiff_t>(begin), matching.begin() + static_cast<std::ptrdiff_t>(end));
    }

    // The facets: each counts what passes every filter but its own.
    RowsPageParts parts;
    std::map<std::string, uint64_t>&band_counts = parts.bands, &mode_counts = parts.modes, &activity_counts = parts.activities;
    std::map<std::string, std::pair<int64_t, std::string>> named;  // activity: (last rowid, its name)
    for (size_t k = 0; k < nc; ++k) {
        const Cell& cell = cells_[k];
        // Skipping empty counts keeps values with no passing contact out of the facets, rather
        // than listing them with 0.
        if (!counts[k] || !view_ok[k] || !cell.contact) continue;
        if (m[k] && a[k]) band_counts[texts_.text(cell.band)] += counts[k];
        if (b[k] && a[k]) mode_counts[texts_.text(cell.mode)] += counts[k];
        if (b[k] && m[k]) {
            const std::string& activity = texts_.text(cell.activity);
            activity_counts[activity] += counts[k];
            if (cell.name != kNoText && last_named[k] != INT64_MIN) {
                auto [it, fresh] = named.try_emplace(activity, last_named[k], texts_.text(cell.name));
                // Several cells can share an activity under different names, and the name on the
                // highest rowid wins. If one cell's last is 12 and another's is 40, the label
                // comes from the second, whichever is visited first.
                if (!fresh && it->second.first < last_named[k]) it->second = {last_named[k], texts_.text(cell.name)};
            }
        }
    }
    for (auto& [activity, last] : named) parts.labels[activity] = std::move(last.second);

    parts.total = total;
    parts.rows.reserve(page.size());
    for (uint32_t item : page) {
        const LogEntry& e = entries_[item];
        RowsPageParts::Row& row = parts.rows.emplace_back();
        row.id = e.id;
        row.rowid = e.rowid;
        row.plain = e.plain;
        row.marks = e.channels & (kQrzMark | kFileMark);
        // The kinds are worked out for the page's flagged rows alone; the others leave news unset,
        // and the reply then has no entry for them.
        if (e.news) row.news = news_kinds(e);
        if (request.page == RowsPage::Trash)
            if (auto found = remembered_.find(item); found != remembered_.end()) row.remembered = found->second;
    }
    return parts;
}

json::Value IndexState::rows(store::Connection& connection, const RowsRequest& request,
                             const std::vector<store::Preset>& presets) const {
    RowsPageParts parts = rows_parts(connection, request);
    return rows_reply(connection, parts, 0, parts.rows.size(), presets);
}

// Writes rows begin up to, but not including, end; the caller must keep both within parts.rows.
// The total and the facets are those of the whole result, whatever range is asked for.
json::Value rows_reply(store::Connection& connection, const RowsPageParts& parts, size_t begin, size_t end,
                       const std::vector<store::Preset>& presets) {
    // Copies, because the presets are merged in below and parts is const: an opening page's parts
    // serve more than one request.
    std::map<std::string, uint64_t> activity_counts = parts.activities;
    std::map<std::string, std::string> labels = parts.labels;
    for (const store::Preset& p : presets) {
        const std::string id = p.id.str();
        // try_emplace leaves an existing count alone and gives an unused preset 0, so it is still
        // offered. The label is overwritten instead: a preset's present name goes before the one
        // found on contacts.
        activity_counts.try_emplace(id, 0);
        labels[id] = p.name;
    }

    std::vector<std::string> texts(end - begin);
    fetch_stored_texts(
        connection, end - begin, [&](size_t i) -> const RowsPageParts::Row& { return parts.rows[begin + i]; }, texts);
    // The stored texts are joined as they are and passed on raw, without being parsed, so each
    // must already be valid JSON.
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
        // The lists hold pointers into the map, which must not change until the facets are
        // written. A stable sort keeps bands that compare equal in the map's order by name.
        std::stable_sort(list.begin(), list.end(),
                         [](auto* x, auto* y) { return statistics::compare_bands_by_edge(x->first, y->first); });
        for (auto* e : list) bands.push(facet(e->first, e->second, nullptr));
    }
    {
        std::vector<const std::pair<const std::string, uint64_t>*> list;
        for (const auto& entry : parts.modes) list.push_back(&entry);
        std::stable_sort(list.begin(), list.end(),
                         [](auto* x, auto* y) { return x->second != y->second ? x->second > y->second : x->first < y->first; });
        for (auto* e : list) modes.push(facet(e->first, e->second, nullptr));
    }
    // With no presets and nothing but the empty name, the activities array is left empty, as there
    // would be nothing to choose between.
    const bool only_unassigned = activity_counts.size() == 1 && activity_counts.begin()->first.empty();
    if (!(presets.empty() && (activity_counts.empty() || only_unassigned))) {
        struct Entry {
            const std::string* name;
            uint64_t count;
            const std::string* label;
        };
        std::vector<Entry> list;
        for (const auto& [name, n] : activity_counts) {
            auto label = labels.find(name);
            list.push_back(Entry{&name, n, label == labels.end() ? nullptr : &label->second});
        }
        // The empty name goes last whatever its count: with 90 unassigned, 5 under one preset and
        // 0 under another, the order is 5, 0, 90. The final comparison by name settles every tie,
        // since names are map keys and differ.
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
    // News and remembered are left out when empty, while confirmations is sent even as an empty
    // object.
    if (!news_out.members.empty()) reply.add("news", std::move(news_out));
    reply.add("confirmations", std::move(confirmations));
    if (!remembered_out.members.empty()) reply.add("remembered", std::move(remembered_out));
    reply.add("bands", std::move(bands));
    reply.add("modes", std::move(modes));
    reply.add("activities", std::move(activities));
    return reply;
}

// Offset and limit are not looked at here; opening_rows checks whether the rows it holds reach far
// enough.
bool opening_request(const RowsRequest& request) {
    const LogFilter& f = request.filter;
    return request.page == RowsPage::Active && request.sort == RowsSort::Time && request.descending &&
           model::trim_unicode_whitespace(f.query).empty() && model::trim_unicode_whitespace(f.grid).empty() && f.ids.empty() &&
           !f.only_new && !f.unconfirmed && !f.confirmed && f.bands.empty() && f.modes.empty() && f.activities.empty();
}

// An empty result means that the held page cannot answer and the request needs the full read; it
// does not mean that there are no rows.
std::optional<json::Value> opening_rows(store::Connection& connection, const OpeningPage& page, const RowsRequest& request,
                                        const std::vector<store::Preset>& presets) {
    if (!opening_request(request)) return std::nullopt;
    const RowsPageParts& parts = page.parts;
    const uint64_t limit = std::min<uint64_t>(request.limit, kRowsPageCap);
    const uint64_t begin = std::min(request.offset, parts.total), end = std::min(parts.total, begin + limit);
    // If 200 rows are held of 1000, offset 100 with limit 100 ends at 200 and is answered, while
    // offset 150 ends at 250 and is refused rather than cut short.
    if (end > parts.rows.size()) return std::nullopt;
    return rows_reply(connection, parts, static_cast<size_t>(begin), static_cast<size_t>(end), presets);
}

// The map: every square of the located stations with its contacts, stations and channels (a
// bit each, in the order of statistics::kChannels), whatever the log's size; and the stations
// as four lists side by side, station i the i-th of each (calls, locators, counts, channels),
// those of the area shown, cut fairly over its squares when they are too many for one reply,
// with the number left out. The contacts themselves are read for the place that is opened.

}  // namespace vantrel::log_index
