/*
 * Rebuilds each log read's JSON reply by loading the stored views afresh and scanning them in
 * memory. Each reader first calls all_views, reduces the views to the contacts it wants, counts or
 * sorts them in ordinary maps and vectors, and writes the reply member by member. Filtering,
 * country lookup and statistics are delegated to the log_index, cty and statistics helpers, while
 * grouping, paging and ordering are mostly spelled out here. Nothing is kept between calls. Within
 * a call, raw contact and view pointers refer into the loaded list, so that list must outlive
 * everything built from it.
 */
#include "requests/tests/log_reads_reference.h"
#include "log_index/map_squares.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <vector>

#include "adif/cabrillo.h"
#include "claim/callsign.h"
#include "cty/country_fields.h"
#include "cty/country_table.h"
#include "model/bands.h"
#include "model/text.h"
#include "base/ascii.h"
#include "programs/registry.h"
#include "projection/erase.h"
#include "qrz/receipts.h"
#include "log_index/log_news.h"
#include "log_index/row_filter.h"
#include "statistics/confirmations.h"
#include "statistics/log_statistics.h"
#include "store/operating.h"
#include "store/presets.h"
#include "store/sqlite.h"
#include "store/view.h"
#include "rules/confirmation.h"

namespace vantrel::requests::reference {

using log_index::activity_of;
using log_index::build_log_news;
using log_index::ConfirmationMarks;
using log_index::fair_map_cut;
using log_index::head_matches_row_filter;
using log_index::kActivityNameField;
using log_index::live_qso;
using log_index::log_news;
using log_index::log_news_twin;
using log_index::map_square_of;
using log_index::map_station_cap;
using log_index::MapArea;
using log_index::MapCandidate;
using log_index::marks_for;
using log_index::matches_query;
using log_index::NewsIndex;
using log_index::next_filtered_qso;
using log_index::PreparedFilter;
using log_index::row_contact;
using log_index::unicode_lower;
using log_index::unicode_upper;
using log_index::WorkedSets;
namespace {

using json::Value;

// Every view as stored, in the table's own order.
std::vector<std::shared_ptr<const store::QsoView>> all_views(store::Store& store) {
    // The returned vector owns the parsed views. Callers take plain QsoView and Qso pointers into
    // them, so they must hold the list until the reply is written.
    std::vector<std::shared_ptr<const store::QsoView>> out;
    // The fixed order matters wherever a later step breaks ties by first seen, as the stable sort
    // in contact_history does. stored_text is not an SQLite built-in, so the statement has to be
    // prepared on a connection that knows it.
    store::Statement st = store.connection().prepare("SELECT stored_text(json) FROM views ORDER BY rowid");
    while (st.step()) out.push_back(std::make_shared<const store::QsoView>(store::parse_qso_view(st.text(0))));
    return out;
}

// Copies the QRZ receipts into the map type that marks_for and the row filters take. They are
// loaded anew in each call, so a receipt stored between two reads shows in the second.
ConfirmationMarks all_marks(store::Store& store) {
    qrz::Marks marks = qrz::load_qrz_receipts(store);
    return ConfirmationMarks(marks.begin(), marks.end());
}

// Flooring the system clock to whole days gives the UTC day, whatever the machine's time zone. At
// 23:30 UTC on 5 March the result is still 5 March, even where local clocks already show the 6th.
statistics::Date today_utc() {
    const std::chrono::year_month_day ymd{std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now())};
    return {static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day())};
}

// Zero padding makes the text line up with the first ten characters of a contact's start_utc, so 3
// January 2026 becomes 2026-01-03 and a plain prefix comparison finds that day's contacts.
std::string today_text() {
    const statistics::Date d = today_utc();
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", d.year, d.month, d.day);
    return buf;
}

// A null label leaves the member out altogether, which differs from a label that is present but
// empty.
Value facet(const std::string& name, uint64_t n, const std::string* label) {
    Value f = Value::object();
    f.add("name", Value::string(name));
    f.add("count", Value::from_u64(n));
    if (label) f.add("label", Value::string(*label));
    return f;
}

Value strings(const std::vector<std::string>& items) {
    Value v = Value::array();
    for (const std::string& s : items) v.push(Value::string(s));
    return v;
}

// Names the confirming channels in the order of kChannels. An empty result means that no channel
// confirms the contact, and contact_history relies on this when it counts confirmed contacts.
std::vector<std::string> channels_of(const model::Qso& q, const std::vector<std::string>& marks) {
    std::vector<std::string> out;
    for (statistics::Channel c : statistics::kChannels)
        if (statistics::is_confirmed_by(c, q, marks)) out.emplace_back(statistics::channel_name(c));
    return out;
}

// Puts each view on exactly one page. A conflict outranks deletion, so a view that is both deleted
// and in conflict appears under Conflicts and not in the trash.
bool in_page(const store::QsoView& view, RowsPage page) {
    switch (page) {
        case RowsPage::Active: return !view.deleted && !view.conflict;
        case RowsPage::Trash: return view.deleted && !view.conflict;
        case RowsPage::Conflicts: return view.conflict;
    }
    // Reached only if page holds a value outside the three enumerators; such a page has no rows.
    return false;
}

Value count(uint64_t n) { return Value::from_u64(n); }

// The statistics record with its members named as the statistics view reads them.
Value statistics_value(const statistics::LogStatistics& s) {
    // dxcc is an object keyed by entity and then by band, while the other groups are arrays that
    // keep the order in which log_statistics returned them.
    Value years = Value::array(), bands = Value::array(), modes = Value::array(), dxcc = Value::object(), vhf = Value::array();
    for (const statistics::YearCount& y : s.years) {
        Value row = Value::object();
        row.add("year", Value::from_i64(y.year));
        row.add("count", count(y.count));
        years.push(std::move(row));
    }
    for (const statistics::BandStats& b : s.bands) {
        Value row = Value::object();
        row.add("band", Value::string(b.band));
        row.add("cw", count(b.cw));
        row.add("phone", count(b.phone));
        row.add("data", count(b.data));
        row.add("total", count(b.total));
        row.add("today", count(b.today));
        bands.push(std::move(row));
    }
    for (const statistics::ModeStats& m : s.modes) {
        Value row = Value::object();
        row.add("mode", Value::string(m.mode));
        row.add("total", count(m.total));
        row.add("today", count(m.today));
        modes.push(std::move(row));
    }
    for (const auto& [entity, per_band] : s.dxcc) {
        Value row = Value::object();
        for (const auto& [band, status] : per_band)
            row.add(band, Value::string(status == statistics::DxccStatus::Confirmed ? "confirmed" : "worked"));
        dxcc.add(entity, std::move(row));
    }
    for (const statistics::VhfBand& b : s.vhf) {
        Value row = Value::object();
        row.add("band", Value::string(b.band));
        row.add("squares", count(b.squares));
        // A band without a distance leaves the member out.
        if (b.odx) {
            Value odx = Value::object();
            odx.add("km", count(b.odx->km));
            odx.add("call", Value::string(b.odx->call));
            odx.add("gridsquare", Value::string(b.odx->gridsquare));
            odx.add("start_utc", Value::string(b.odx->start_utc));
            row.add("odx", std::move(odx));
        }
        vhf.push(std::move(row));
    }
    const statistics::Confirmations& c = s.confirmations;
    Value confirmations = Value::object();
    // The braces form an initializer list, so all these pairs must have one type. A new counter of
    // another integer type would not compile here without a conversion.
    for (auto [key, n] : {std::pair{"confirmed", c.confirmed}, std::pair{"card", c.card}, std::pair{"lotw", c.lotw},
                          std::pair{"eqsl", c.eqsl}, std::pair{"qrz", c.qrz}, std::pair{"file", c.file},
                          std::pair{"cards_sent", c.cards_sent}, std::pair{"cards_awaited", c.cards_awaited}})
        confirmations.add(key, count(n));
    Value v = Value::object();
    v.add("qsos", count(s.qsos));
    v.add("calls", count(s.calls));
    v.add("squares", count(s.squares));
    v.add("years_on_air", count(s.years_on_air));
    v.add("years", std::move(years));
    v.add("bands", std::move(bands));
    v.add("today", count(s.today));
    v.add("modes", std::move(modes));
    v.add("dxcc", std::move(dxcc));
    v.add("vhf", std::move(vhf));
    v.add("confirmations", std::move(confirmations));
    return v;
}

}  // namespace

// Filters in two stages. The tests that concern the whole view give the candidates, from which the
// facets are counted; the band, mode and activity choices are then applied to get the matching
// rows, which are sorted and cut to the requested page.
Value rows(store::Store& store, const RowsRequest& request) {
    const auto views = all_views(store);
    const ConfirmationMarks marks = all_marks(store);
    // News is worked out over all views, before any filtering, because whether a contact was new
    // depends on the rest of the log and not on the page being shown.
    const NewsIndex news = build_log_news(views);
    LogFilter filter = request.filter;
    filter.grid = std::string(model::trim_unicode_whitespace(filter.grid));
    const PreparedFilter prepared(filter);
    // Stays empty on the other pages, so their replies carry no remembered member.
    std::map<Uuid, model::Qso> remembered;
    if (request.page == RowsPage::Trash) remembered = projection::load_trash(store);

    std::vector<const store::QsoView*> candidates;
    for (const auto& v : views)
        if (in_page(*v, request.page) && prepared.view_tests(*v, row_contact(*v, remembered), news.news, marks))
            candidates.push_back(v.get());
    // Each facet is counted under the other two choices but not its own, so the alternatives stay
    // visible. With 20m and CW chosen and a log of 20m CW, 40m CW and 20m SSB, the bands show 20m
    // 1 and 40m 1, and the modes show CW 1 and SSB 1.
    std::map<std::string, uint64_t> bands, modes, activities;
    std::map<std::string, std::string> labels;
    for (const store::QsoView* v : candidates) {
        const model::Qso* q = row_contact(*v, remembered);
        // A view without a contact has no band, mode or activity to count. It is passed over here
        // but stays among the candidates.
        if (!q) continue;
        const bool b = prepared.bands_pass(*q), m = prepared.modes_pass(*q), a = prepared.activities_pass(*q);
        if (m && a) bands[ascii_lower(q->band)] += 1;
        if (b && a) modes[ascii_upper(q->mode)] += 1;
        if (b && m) {
            const std::string key(activity_of(*q));
            activities[key] += 1;
            // When contacts of one activity carry different names, the last one in table order
            // wins, until a preset with the same key replaces it below.
            if (auto name = q->fields.find(std::string(kActivityNameField)); name != q->fields.end()) labels[key] = name->second;
        }
    }
    const std::vector<store::Preset> presets = store::load_presets(store);
    for (const store::Preset& p : presets) {
        // try_emplace adds a zero for a preset without contacts and leaves an existing count
        // alone. The preset's current name is then assigned over any label taken from a contact.
        activities.try_emplace(p.id.str(), 0);
        labels[p.id.str()] = p.name;
    }
    // The sort column, then the id.
    struct Key {
        // Compared first, so rows without a contact come last in ascending order. The view's id is
        // compared last and settles equal texts, which gives a definite order even though
        // std::sort is not stable.
        bool no_contact;
        std::string text;
        const store::QsoView* view;
    };
    std::vector<Key> matching;
    // The helper returns the index of the next candidate that passes, searching from the given
    // position. The search resumes at at + 1, since starting again at the same index would find
    // the same row for ever.
    for (size_t at = next_filtered_qso(candidates, 0, remembered, prepared); at < candidates.size();
         at = next_filtered_qso(candidates, at + 1, remembered, prepared)) {
        const store::QsoView* v = candidates[at];
        const model::Qso* q = row_contact(*v, remembered);
        // Sorting is by text, also for bands: 10m comes before 160m, and 160m before 20m. The band
        // facets use the band edges instead. A row without a contact keeps an empty text.
        std::string text;
        if (q) switch (request.sort) {
                case RowsSort::Time: text = q->start_utc; break;
                case RowsSort::Call: text = q->call; break;
                case RowsSort::Mode: text = q->mode; break;
                case RowsSort::Band: text = unicode_lower(q->band); break;
            }
        matching.push_back(Key{q == nullptr, std::move(text), v});
    }
    std::sort(matching.begin(), matching.end(), [](const Key& a, const Key& b) {
        return std::tie(a.no_contact, a.text, a.view->id) < std::tie(b.no_contact, b.text, b.view->id);
    });
    // Reverses the complete order, ties included: rows with equal text then run from the highest
    // id to the lowest, and rows without a contact come first.
    if (request.descending) std::reverse(matching.begin(), matching.end());
    // An offset past the end is pulled back to the end and gives an empty page. The limit is
    // capped at 1000 before it is added: with 2500 matches, offset 2000 and limit 5000, end is
    // 2500 and 500 rows are returned, while total still says 2500.
    const size_t offset = std::min<uint64_t>(request.offset, matching.size());
    const size_t end = std::min<uint64_t>(matching.size(), offset + std::min<uint64_t>(request.limit, 1000));

    // Each row is the view as stored, and a remembered contact the contact as stored: written
    // from their records' declarations, not by the replies' own text writers.
    Value row_list = Value::array();
    Value news_out = Value::object(), confirmations = Value::object(), remembered_out = Value::object();
    for (size_t i = offset; i < end; ++i) {
        const store::QsoView& v = *matching[i].view;
        row_list.push(store::to_value(v));
        // News, marks and remembered contacts are looked up for the rows of this page alone, and a
        // row that has none gets no entry under its id.
        if (auto found = news.news.find(v.id); found != news.news.end()) news_out.add(v.id.str(), strings(found->second));
        if (const auto& m = marks_for(marks, v.id); !m.empty()) confirmations.add(v.id.str(), strings(m));
        if (auto found = remembered.find(v.id); found != remembered.end())
            remembered_out.add(v.id.str(), model::to_value(found->second));
    }

    std::vector<std::pair<std::string, uint64_t>> band_list(bands.begin(), bands.end()), mode_list(modes.begin(), modes.end());
    // The lists come out of the maps in alphabetical order, and the stable sort keeps that order
    // for bands which the edge comparison treats as equal.
    std::stable_sort(band_list.begin(), band_list.end(),
                     [](const auto& a, const auto& b) { return statistics::compare_bands_by_edge(a.first, b.first); });
    // Most used first, then by name: CW 5, SSB 5 and FT8 9 come out as FT8, CW, SSB.
    std::stable_sort(mode_list.begin(), mode_list.end(),
                     [](const auto& a, const auto& b) { return a.second != b.second ? a.second > b.second : a.first < b.first; });
    Value band_facets = Value::array(), mode_facets = Value::array(), activity_facets = Value::array();
    for (const auto& [name, n] : band_list) band_facets.push(facet(name, n, nullptr));
    for (const auto& [name, n] : mode_list) mode_facets.push(facet(name, n, nullptr));
    // The empty key collects contacts without an activity. If there are no presets and nothing but
    // that key, the activities array stays empty; a single preset is enough to list both the
    // preset and the empty key's count.
    const bool only_unassigned = activities.size() == 1 && activities.begin()->first.empty();
    if (!(presets.empty() && (activities.empty() || only_unassigned))) {
        std::vector<std::pair<std::string, uint64_t>> list(activities.begin(), activities.end());
        // Returns a pointer into labels, or null where an activity has no name. The map must not
        // lose entries while the sort and the facet calls use these pointers.
        auto label = [&](const std::string& name) -> const std::string* {
            auto found = labels.find(name);
            return found == labels.end() ? nullptr : &found->second;
        };
        // The empty key goes last whatever its count. The others go by falling count, then those
        // without a label before those with one, then by label, and at last by key so that two
        // equal labels still have a fixed order.
        std::stable_sort(list.begin(), list.end(), [&](const auto& a, const auto& b) {
            if (a.first.empty() != b.first.empty()) return !a.first.empty();
            if (a.second != b.second) return a.second > b.second;
            const std::string *la = label(a.first), *lb = label(b.first);
            if ((la != nullptr) != (lb != nullptr)) return la == nullptr;
            if (la && *la != *lb) return *la < *lb;
            return a.first < b.first;
        });
        for (const auto& [name, n] : list) activity_facets.push(facet(name, n, label(name)));
    }
    Value reply = Value::object();
    reply.add("total", Value::from_u64(matching.size()));
    reply.add("rows", std::move(row_list));
    // news and remembered are left out when empty, whereas confirmations is written even as an
    // empty object. A comparison of whole replies depends on this difference.
    if (!news_out.members.empty()) reply.add("news", std::move(news_out));
    reply.add("confirmations", std::move(confirmations));
    if (!remembered_out.members.empty()) reply.add("remembered", std::move(remembered_out));
    reply.add("bands", std::move(band_facets));
    reply.add("modes", std::move(mode_facets));
    reply.add("activities", std::move(activity_facets));
    return reply;
}

// Groups live contacts into stations by call and grid square, sums the stations into squares, and
// lists only the stations inside the requested area, up to the cap. The squares always describe
// the whole filtered log, not just the area.
Value map_rows(store::Store& store, const MapRowsRequest& request) {
    const auto views = all_views(store);
    const ConfirmationMarks marks = all_marks(store);
    const std::string needle = unicode_lower(model::trim_unicode_whitespace(request.query));
    std::set<std::string> band_set;
    for (const std::string& b : request.bands) band_set.insert(ascii_lower(b));
    struct Station {
        const store::QsoView* row = nullptr;
        uint64_t count = 0;
        std::set<size_t> channels;
    };
    std::map<std::pair<std::string, std::string>, Station> stations;
    std::map<std::string, uint64_t> band_counts;
    uint64_t total = 0, unlocated = 0;
    for (const auto& v : views) {
        const model::Qso* q = live_qso(*v);
        if (!q || (!needle.empty() && !matches_query(*q, needle))) continue;
        const std::string band = ascii_lower(q->band);
        // Counted before the band choice is applied, so the other bands stay on offer. With three
        // contacts on 20m, two on 40m and 20m chosen, the band list shows both counts while total
        // is 3.
        band_counts[band] += 1;
        if (!band_set.empty() && !band_set.count(band)) continue;
        total += 1;
        // Trimming and upper-casing put jo91ab and JO91AB in one station. The call is used as
        // stored, so calls that differ in case stay separate. A blank grid still counts in total,
        // and in unlocated too.
        const std::string grid = ascii_upper(model::trim_unicode_whitespace(q->gridsquare));
        if (grid.empty()) {
            unlocated += 1;
            continue;
        }
        Station& s = stations[{q->call, grid}];
        if (!s.row) s.row = v.get();
        s.count += 1;
        // Stores the position in kChannels, which later becomes a bit number. Reordering that
        // array therefore changes the numbers in the reply. The set gathers the channels of all
        // the station's contacts, not of a single one.
        for (size_t c = 0; c < std::size(statistics::kChannels); ++c)
            if (statistics::is_confirmed_by(statistics::kChannels[c], *q, marks_for(marks, v->id))) s.channels.insert(c);
        if (live_qso(*s.row)->start_utc < q->start_utc) s.row = v.get();
    }
    std::vector<std::pair<std::string, uint64_t>> bands;
    // Contacts without a band are in total but get no entry in the band list.
    for (const auto& [band, n] : band_counts)
        if (!band.empty()) bands.emplace_back(band, n);
    std::stable_sort(bands.begin(), bands.end(),
                     [](const auto& a, const auto& b) { return statistics::compare_bands_by_edge(a.first, b.first); });
    Value band_list = Value::array(), station_list = Value::array();
    for (const auto& [band, n] : bands) {
        Value b = Value::object();
        b.add("band", Value::string(band));
        b.add("count", Value::from_u64(n));
        band_list.push(std::move(b));
    }
    // Every square, and the stations of the area cut fairly over its squares.
    const std::optional<MapArea> area = MapArea::parse(request.area);
    // An area that cannot be parsed fails the whole read; there is no fallback to the full map.
    if (!area) throw Error("a bad area");
    struct Square {
        uint64_t contacts = 0, stations = 0, channels = 0;
    };
    std::map<std::string, Square> squares;
    std::vector<MapCandidate> candidates;
    std::vector<const std::pair<const std::pair<std::string, std::string>, Station>*> inside;
    for (const auto& entry : stations) {
        const auto& [key, s] = entry;
        Square& square = squares[std::string(map_square_of(key.second))];
        square.contacts += s.count;
        square.stations += 1;
        // Channels are joined with a bitwise or, so a channel shared by several stations is set
        // once. Positions 0 and 2 give 1 + 4 = 5.
        for (size_t c : s.channels) square.channels |= uint64_t{1} << c;
    }
    std::map<std::string, uint32_t> number;
    // Numbers the squares from zero in name order: the size is read before the new entry goes in,
    // so JO90, JO91 and KO00 get 0, 1 and 2. fair_map_cut receives these numbers instead of names.
    for (const auto& [name, square] : squares) number.emplace(name, static_cast<uint32_t>(number.size()));
    for (const auto& entry : stations) {
        const std::string name(map_square_of(entry.first.second));
        // inside and candidates must grow together, because the indexes that fair_map_cut returns
        // are used to look up inside. Skipping a station has to happen before either push.
        if (!area->holds(name)) continue;
        inside.push_back(&entry);
        candidates.push_back({number.at(name), entry.second.count});
    }
    const std::vector<size_t> chosen = fair_map_cut(candidates, map_station_cap());
    Value calls = Value::array(), grids = Value::array(), counts = Value::array(), channel_list = Value::array();
    for (size_t k : chosen) {
        const auto& [key, s] = *inside[k];
        std::string grid = key.second;
        // Restores the usual letter case of a long locator. Pairs alternate from index 4:
        // characters 4 and 5 are lowered, 6 and 7 left, 8 and 9 lowered, so JO91AB12CD becomes
        // JO91ab12cd. The first four characters stay as they are.
        for (size_t i = 4; i < grid.size(); ++i)
            if ((i / 2) % 2 == 0 && grid[i] >= 'A' && grid[i] <= 'Z') grid[i] = static_cast<char>(grid[i] - 'A' + 'a');
        uint64_t channels = 0;
        for (size_t c : s.channels) channels |= uint64_t{1} << c;
        // The four arrays run in parallel: one position in calls, grids, counts and channels
        // describes one station, so each pass must push to all of them.
        calls.push(Value::string(key.first));
        grids.push(Value::string(grid));
        counts.push(Value::from_u64(s.count));
        channel_list.push(Value::from_u64(channels));
    }
    Value square_grids = Value::array(), square_counts = Value::array(), square_stations = Value::array(),
          square_channels = Value::array();
    for (const auto& [name, square] : squares) {
        square_grids.push(Value::string(name));
        square_counts.push(Value::from_u64(square.contacts));
        square_stations.push(Value::from_u64(square.stations));
        square_channels.push(Value::from_u64(square.channels));
    }
    Value square_member = Value::object();
    square_member.add("channels", std::move(square_channels));
    square_member.add("counts", std::move(square_counts));
    square_member.add("grids", std::move(square_grids));
    square_member.add("stations", std::move(square_stations));
    Value reply = Value::object();
    reply.add("bands", std::move(band_list));
    reply.add("calls", std::move(calls));
    reply.add("channels", std::move(channel_list));
    reply.add("counts", std::move(counts));
    reply.add("grids", std::move(grids));
    // Stations inside the area that the cap left out. Those outside the area are not counted here,
    // though their squares are still listed.
    reply.add("omitted", Value::from_u64(inside.size() - chosen.size()));
    reply.add("squares", std::move(square_member));
    reply.add("total", Value::from_u64(total));
    reply.add("unlocated", Value::from_u64(unlocated));
    return reply;
}

// Applies the row filter to views that are neither deleted nor in conflict and passes the
// surviving contacts to log_statistics, together with the operator's own grid square and today's
// UTC date.
Value statistics(store::Store& store, const StatisticsRequest& request) {
    const auto views = all_views(store);
    const ConfirmationMarks marks = all_marks(store);
    const NewsIndex news = build_log_news(views);
    const PreparedFilter filter(request.filter);
    // Holds pointers to contacts and to their marks, not copies, so views and marks have to stay
    // in scope until log_statistics returns.
    std::vector<statistics::CountedContact> counted;
    for (const auto& v : views) {
        if (v->deleted || v->conflict || !head_matches_row_filter(filter, *v, news.news, marks)) continue;
        if (const model::Qso* q = live_qso(*v)) counted.push_back({q, &marks_for(marks, v->id)});
    }
    return statistics_value(statistics::log_statistics(counted, store::load_operating(store).my_gridsquare, today_utc()));
}

Value log_stats(store::Store& store) {
    // Taken once before the scan, so that every contact is judged against the same day even if
    // midnight passes meanwhile.
    const std::string today = today_text();
    struct Row {
        uint64_t total = 0, today = 0;
    };
    std::map<std::string, Row> bands, modes;
    uint64_t total = 0, today_count = 0;
    for (const auto& v : all_views(store)) {
        const model::Qso* q = live_qso(*v);
        if (!q) continue;
        // Compares the date part only. A start_utc shorter than ten characters, even an empty one,
        // compares unequal and does not throw.
        const bool is_today = q->start_utc.compare(0, today.size(), today) == 0;
        total += 1;
        today_count += is_today;
        // One contact adds to both maps, under its band in lower case and its mode in upper case,
        // so 20M and 20m share a row.
        for (auto [map, key] : {std::pair{&bands, unicode_lower(q->band)}, std::pair{&modes, unicode_upper(q->mode)}}) {
            (*map)[key].total += 1;
            (*map)[key].today += is_today;
        }
    }
    auto list = [](const std::map<std::string, Row>& rows, const char* key) {
        Value out = Value::array();
        for (const auto& [name, row] : rows) {
            // Contacts with an empty band or mode still count in total and today, so a list's sums
            // can be smaller than those figures. Rows follow the map's alphabetical order.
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
    reply.add("total", Value::from_u64(total));
    reply.add("today", Value::from_u64(today_count));
    reply.add("bands", list(bands, "band"));
    reply.add("modes", list(modes, "mode"));
    return reply;
}

Value contest_sessions(store::Store& store) {
    const auto views = all_views(store);
    // The sessions are worked out from live contacts alone, passed in table order as pointers into
    // views.
    std::vector<const model::Qso*> live;
    for (const auto& v : views)
        if (const model::Qso* q = live_qso(*v)) live.push_back(q);
    Value list = Value::array();
    for (const adif::ContestSession& s : adif::contest_sessions(live)) {
        Value v = Value::object();
        v.add("contest", Value::string(s.contest));
        v.add("start", Value::string(s.start));
        v.add("end", Value::string(s.end));
        v.add("count", Value::from_u64(s.count));
        v.add("station", Value::string(s.station));
        v.add("exchange_locator", Value::from_bool(s.exchange_locator));
        list.push(std::move(v));
    }
    return list;
}

Value claimable(store::Store& store) {
    std::vector<std::pair<std::string, std::pair<Uuid, const model::Qso*>>> live;
    const auto views = all_views(store);
    for (const auto& v : views)
        if (const model::Qso* q = live_qso(*v)) live.push_back({q->start_utc, {v->id, q}});
    // Newest first, with equal times settled by ascending id. That makes the cut at 200 definite:
    // out of 250 live contacts the 50 oldest are left out, and a tie at the boundary resolves the
    // same way each time.
    std::sort(live.begin(), live.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second.first < b.second.first;
    });
    Value list = Value::array();
    for (size_t i = 0; i < live.size() && i < 200; ++i) {
        const model::Qso& q = *live[i].second.second;
        Value v = Value::object();
        v.add("qso_id", Value::string(live[i].second.first.str()));
        v.add("call", Value::string(q.call));
        v.add("start_utc", Value::string(q.start_utc));
        v.add("band", Value::string(q.band));
        list.push(std::move(v));
    }
    return list;
}

// Works at three widths: the contact list takes every call with the same main callsign, b4 demands
// the very call apart from case, and the country counts take all live contacts in the call's DXCC
// entity.
Value contact_history(store::Store& store, const ContactHistoryRequest& request) {
    const std::string call = unicode_upper(model::trim_unicode_whitespace(request.call));
    const auto views = all_views(store);
    const ConfirmationMarks marks = all_marks(store);
    const std::string main = claim::main_callsign(call);
    std::vector<std::pair<const Uuid*, const model::Qso*>> contacts;
    for (const auto& v : views)
        if (const model::Qso* q = live_qso(*v); q && claim::main_callsign(q->call) == main) contacts.emplace_back(&v->id, q);
    // Newest first, with table order kept between equal times. The first element also becomes the
    // reply's last member, and the ids within each slot follow this order.
    std::stable_sort(contacts.begin(), contacts.end(),
                     [](const auto& a, const auto& b) { return a.second->start_utc > b.second->start_utc; });
    using Slot = std::pair<std::string, std::string>;
    // Keyed by lower-case band and mode group. The value pairs the contact ids with the number of
    // them that at least one channel confirms.
    std::map<Slot, std::pair<std::vector<std::string>, uint64_t>> slots;
    Value list = Value::array(), ids = Value::array(), channel_lists = Value::array();
    for (const auto& [id, q] : contacts) {
        const std::vector<std::string> channels = channels_of(*q, marks_for(marks, *id));
        auto& slot = slots[{unicode_lower(q->band), std::string(model::mode_group(q->mode))}];
        slot.first.push_back(id->str());
        // Adds one for a confirmed contact however many channels confirm it.
        slot.second += !channels.empty();
        list.push(model::to_value(*q));
        ids.push(Value::string(id->str()));
        channel_lists.push(strings(channels));
    }
    const std::string group(model::mode_group(request.mode));
    const std::string contest(model::trim_unicode_whitespace(request.contest));
    const std::string band(model::trim_unicode_whitespace(request.band));
    std::string from, to;
    bool program_window = false;
    if (!contest.empty()) {
        for (const programs::Program& p : programs::load_programs(store)) {
            // The first active program whose logging rules name this contest decides. The loop
            // stops there even if that program sets no start, and the window then falls back to
            // today.
            if (!p.active || !p.rules.logging || !ascii_iequal(p.rules.logging->contest_id, contest)) continue;
            if (p.rules.filter.start_utc) {
                program_window = true;
                from = *p.rules.filter.start_utc;
                // Times are compared as text, so an open end of 9999 sorts after any timestamp of
                // an earlier four-digit year.
                to = p.rules.filter.end_utc.value_or("9999");
            }
            break;
        }
        if (!program_window) {
            from = today_text() + "T00:00:00Z";
            to = today_text() + "T23:59:59Z";
        }
    }
    // Stays zero unless both a band and a recognised mode group are given. Without a contest,
    // earlier contacts of any date count; with one, the contact must carry the same CONTEST_ID and
    // fall inside the window.
    uint64_t b4 = 0;
    if (!band.empty() && !group.empty())
        for (const auto& [id, q] : contacts) {
            if (!ascii_iequal(q->call, call) || !ascii_iequal(q->band, band) || model::mode_group(q->mode) != group) continue;
            if (!contest.empty()) {
                auto found = q->fields.find("CONTEST_ID");
                if (found == q->fields.end() || !ascii_iequal(found->second, contest)) continue;
                // A program's end is exclusive and the day's end inclusive. With a program ending
                // at 2026-01-02T00:00:00Z a contact at that very second is out, while in the day
                // window one at 23:59:59Z is still in.
                if (q->start_utc < from || (program_window ? q->start_utc >= to : q->start_utc > to)) continue;
            }
            b4 += 1;
        }
    const std::optional<cty::CountryEntity> entity = cty::callsign_entity(call);
    const std::string dxcc = entity ? std::to_string(entity->dxcc) : std::string();
    std::map<Slot, std::pair<uint64_t, uint64_t>> country;
    // Goes over all views again, because other stations of the same country count here and are
    // missing from contacts. For a call without an entity the map stays empty, and dxcc and place
    // are null.
    if (entity)
        for (const auto& v : views) {
            const model::Qso* q = live_qso(*v);
            if (!q || !cty::qso_in_dxcc_entity(dxcc, *q)) continue;
            auto& slot = country[{unicode_lower(q->band), std::string(model::mode_group(q->mode))}];
            slot.first += 1;
            slot.second += !channels_of(*q, marks_for(marks, v->id)).empty();
        }
    Value slot_list = Value::array(), country_list = Value::array();
    for (const auto& [key, slot] : slots) {
        Value s = Value::object();
        s.add("band", Value::string(key.first));
        s.add("group", Value::string(key.second));
        s.add("ids", strings(slot.first));
        s.add("confirmed", Value::from_u64(slot.second));
        // Both maps use the same key of band and group, so a worked slot finds its country counts
        // directly. A slot missing there reports zeros.
        const auto joined = country.find(key);
        s.add("country", Value::from_u64(joined == country.end() ? 0 : joined->second.first));
        s.add("country_confirmed", Value::from_u64(joined == country.end() ? 0 : joined->second.second));
        slot_list.push(std::move(s));
    }
    for (const auto& [key, slot] : country) {
        Value s = Value::object();
        s.add("band", Value::string(key.first));
        s.add("group", Value::string(key.second));
        s.add("count", Value::from_u64(slot.first));
        s.add("confirmed", Value::from_u64(slot.second));
        country_list.push(std::move(s));
    }
    Value place = Value::null();
    if (entity) {
        place = Value::object();
        // The table's coordinates are divided by 100 to give degrees, so 5225 becomes 52.25.
        place.add("latitude", Value::from_f64(entity->latitude / 100.0));
        place.add("longitude", Value::from_f64(entity->longitude / 100.0));
    }
    Value reply = Value::object();
    reply.add("b4", Value::from_u64(b4));
    reply.add("dxcc", entity ? Value::string(dxcc) : Value::null());
    reply.add("count", Value::from_u64(contacts.size()));
    // Copies the newest contact out of list, so it has to come before the next line moves the list
    // away.
    reply.add("last", contacts.empty() ? Value::null() : list.items[0]);
    reply.add("contacts", std::move(list));
    reply.add("ids", std::move(ids));
    reply.add("channels", std::move(channel_lists));
    reply.add("group", Value::string(group));
    reply.add("slots", std::move(slot_list));
    reply.add("country", std::move(country_list));
    reply.add("place", std::move(place));
    return reply;
}

Value reference_marks(store::Store& store, const ReferenceMarksRequest& request) {
    const auto views = all_views(store);
    std::vector<const model::Qso*> live;
    for (const auto& v : views)
        if (const model::Qso* q = live_qso(*v)) live.push_back(q);
    // Two WWFF programs count as the same even when their names differ. This looser match serves
    // the marks only; the activation counts below want the same program name apart from case.
    auto same_program = [](std::string_view a, std::string_view b) {
        return ascii_iequal(a, b) || (rules::is_wwff_program(a) && rules::is_wwff_program(b));
    };
    // Returns at the first matching reference, so a contact that lists the same reference twice
    // adds one to the count. Codes are compared without regard to ASCII case.
    auto holds = [](const model::Qso& q, model::Side side, auto&& program_matches, std::string_view code) {
        for (const model::Reference& r : q.references)
            if (r.side == side && program_matches(r.program) && ascii_iequal(r.code, code)) return true;
        return false;
    };
    Value marks = Value::array();
    for (const model::Reference& ref : request.references) {
        // References of the local side get no mark, so the marks array can be shorter than the
        // request's list.
        if (ref.side != model::Side::Remote) continue;
        uint64_t n = 0;
        for (const model::Qso* q : live)
            n += holds(
                *q, model::Side::Remote, [&](std::string_view p) { return same_program(p, ref.program); }, ref.code);
        Value mark = Value::object();
        mark.add("program", Value::string(ref.program));
        mark.add("code", Value::string(ref.code));
        mark.add("count", Value::from_u64(n));
        mark.add("new", Value::from_bool(n == 0));
        marks.push(std::move(mark));
    }
    // Shapes the draft as a contact so that log_news can judge it like a logged one. A blank DXCC,
    // CQZ or STATE leaves the field absent instead of storing an empty value.
    model::Qso typed;
    typed.band = request.draft.band;
    typed.mode = request.draft.mode;
    typed.gridsquare = request.draft.gridsquare;
    for (auto [name, value] :
         {std::pair{"DXCC", &request.draft.dxcc}, std::pair{"CQZ", &request.draft.cqz}, std::pair{"STATE", &request.draft.state}})
        if (std::string_view t = model::trim_unicode_whitespace(*value); !t.empty()) typed.fields.emplace(name, std::string(t));
    // The sets must have taken in every live contact before log_news judges the draft, or kinds
    // already worked would be reported as new.
    WorkedSets sets;
    for (const model::Qso* q : live) log_news_twin(sets, *q);
    std::vector<std::string> new_ones;
    // Passes on only the kinds listed here, in the order log_news gives them; any other kind is
    // dropped.
    for (std::string& kind : log_news(sets, typed))
        if (kind == "DXCC" || kind == "BAND" || kind == "MODE" || kind == "GRID" || kind == "GRID_BAND" || kind == "STREFA" ||
            kind == "STAN")
            new_ones.push_back(std::move(kind));
    const std::string today = today_text();
    std::vector<const model::Qso*> todays;
    for (const model::Qso* q : live)
        if (q->start_utc.compare(0, today.size(), today) == 0) todays.push_back(q);
    Value activation = Value::array();
    // Counts today's contacts for each of the operator's own local references. An entry with no
    // contacts is still written, with count 0.
    for (const model::Reference& own : request.own) {
        if (own.side != model::Side::Local) continue;
        uint64_t n = 0;
        for (const model::Qso* q : todays)
            n += holds(
                *q, model::Side::Local, [&](std::string_view p) { return ascii_iequal(p, own.program); }, own.code);
        Value entry = Value::object();
        entry.add("program", Value::string(own.program));
        entry.add("code", Value::string(own.code));
        entry.add("count", Value::from_u64(n));
        activation.push(std::move(entry));
    }
    const std::string call(model::trim_unicode_whitespace(request.draft.call));
    uint64_t in_activation = 0;
    if (!call.empty())
        for (const model::Qso* q : todays) {
            if (!ascii_iequal(q->call, call)) continue;
            // Several own references can match one contact, yet it counts once. A contact logged
            // today under two own references adds one to each activation entry but only one to
            // in_activation.
            bool hit = false;
            for (const model::Reference& o : request.own)
                if (o.side == model::Side::Local)
                    hit = hit ||
                          holds(
                              *q, model::Side::Local, [&](std::string_view p) { return ascii_iequal(p, o.program); }, o.code);
            in_activation += hit;
        }
    Value reply = Value::object();
    reply.add("marks", std::move(marks));
    reply.add("new_ones", strings(new_ones));
    reply.add("activation", std::move(activation));
    reply.add("in_activation", Value::from_u64(in_activation));
    return reply;
}

}  // namespace vantrel::requests::reference
