// The log map's reply: the stations of the world or of an area, with the squares member kept in
// runs and the world's cut and lists followed by what changed, rather than laid out anew.
#include <string.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <limits>
#include <numeric>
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

// Bytes reserved past a placed reply for the members written after its list.
constexpr size_t kReplyTailRoom = 256;

// The station lists of a reply that lists none.
constexpr std::string_view kNoStationLists = R"("calls":[],"channels":[],"counts":[],"grids":[])";

// A locator quoted in the lettering of the log screens: pairs 1-2 upper case, 5-6, 9-10, ...
// lower case. A locator's few bytes are lettered on the stack: a map reply writes tens of
// thousands.
void append_lettered(std::string& out, std::string_view grid) {
    const auto letter = [](char* text, size_t size) {
        for (size_t i = 4; i < size; ++i)
            if ((i / 2) % 2 == 0 && text[i] >= 'A' && text[i] <= 'Z') text[i] = static_cast<char>(text[i] - 'A' + 'a');
    };
    char small[16];
    if (grid.size() <= sizeof small) {
        std::copy(grid.begin(), grid.end(), small);
        letter(small, grid.size());
        json::append_quoted_lossy(out, std::string_view(small, grid.size()));
        return;
    }
    std::string text(grid);
    letter(text.data(), text.size());
    json::append_quoted_lossy(out, text);
}

}  // namespace

json::Value IndexState::map_rows(store::Connection& connection, const MapRowsRequest& request) const {
    const std::optional<MapArea> area = MapArea::parse(request.area);
    if (!area)
        throw Error(bilingual("obszar mapy to dwa kwadraty lokatora: południowo-zachodni i północno-wschodni",
                              "the map's area is two locator squares: the south-west and the north-east one"));
    const std::string needle = unicode_lower(model::trim_unicode_whitespace(request.query));
    std::vector<std::string> band_set;
    for (const std::string& band : request.bands) band_set.push_back(ascii_lower(band));
    std::sort(band_set.begin(), band_set.end());
    band_set.erase(std::unique(band_set.begin(), band_set.end()), band_set.end());
    auto in_set = [&](uint32_t band_key) {
        return band_set.empty() || std::binary_search(band_set.begin(), band_set.end(), texts_.text(band_key));
    };

    // A view of the world that draws squares: its stations only when few enough to name.
    const auto squares_alone = [&](size_t stations) {
        return request.squares_only && area->whole && stations > map_few_stations();
    };
    uint64_t total = 0, unlocated = 0, omitted = 0;
    std::map<std::string, uint64_t> band_counts;
    std::string squares_text, lists;
    // The whole map's texts are written from where they are laid out, under their lock.
    const std::string *squares_of = &squares_text, *lists_of = &lists;
    std::unique_lock<std::mutex> whole;
    // The stations of a filtered map, in key order, each from the members that pass.
    auto filtered_map = [&](const auto& each_station) {
        std::map<std::string, uint32_t> numbers;  // square -> first number given, renumbered below
        std::vector<MapStationRow> stations;
        std::vector<std::string> names;
        std::vector<SquareCount> counts;
        each_station([&](const StationKey& key, const std::vector<uint32_t>& members) {
            MapStationRow row{key.call, key.grid, 0, 0, 0};
            for (uint32_t item : members) {
                const LogEntry& e = entries_[item];
                if (!in_set(e.band_key)) continue;
                row.count += 1;
                row.channels |= e.channels;
            }
            if (row.count == 0) return;
            const std::string name(map_square_of(texts_.text(key.grid)));
            auto [at, fresh] = numbers.try_emplace(name, static_cast<uint32_t>(names.size()));
            if (fresh) {
                names.push_back(name);
                counts.emplace_back();
            }
            row.square = at->second;
            SquareCount& square = counts[row.square];
            square.contacts += row.count;
            square.stations += 1;
            for (size_t c = 0; c < square.channels.size(); ++c)
                if (row.channels & (1u << c)) square.channels[c] += 1;
            stations.push_back(row);
        });
        // Squares by number in byte order, as the whole map has them.
        std::vector<uint32_t> renumber(names.size());
        std::vector<std::string> sorted_names;
        std::vector<SquareCount> sorted_counts;
        for (const auto& [name, number] : numbers) {
            renumber[number] = static_cast<uint32_t>(sorted_names.size());
            sorted_names.push_back(name);
            sorted_counts.push_back(counts[number]);
        }
        for (MapStationRow& row : stations) row.square = renumber[row.square];
        squares_text = squares_member(sorted_names, sorted_counts);
        if (squares_alone(stations.size())) {
            lists = kNoStationLists;
            omitted = stations.size();
            return;
        }
        lists = station_lists(stations, sorted_names, *area, omitted);
    };
    if (needle.empty() && band_set.empty() && area->whole) {
        std::lock_guard lock(whole_map_mutex_);
        // The squares alone come straight from their counts while the stations are not laid
        // out (the first read after opening, or after a change), and ask for no layout after a
        // change: laying out every station, which these squares do not need, held the map's
        // first squares back by seconds in a large log.
        if (!whole_map_fresh_ && squares_alone(stations_.size())) return Value::raw(squares_alone_reply());
        whole_map_wanted_ = true;
        if (!whole_map_fresh_) lay_out_whole_map();
        // The squares alone are written afresh from the layout, without its world lists; the
        // world reply made ready stays for the view that lists them.
        if (squares_alone(whole_map_.stations.size())) return Value::raw(whole_world_reply(true));
        if (ready_world_) {
            Value reply = Value::raw(std::move(*ready_world_));
            ready_world_.reset();
            return reply;
        }
        return Value::raw(whole_world_reply());
    }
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
            lists = area_lists(*area, omitted);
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
            band_counts[texts_.text(e.band_key)] += 1;
            if (!in_set(e.band_key)) return;
            total += 1;
            if (e.station_grid == kNoText) unlocated += 1;
            else located.emplace_back(StationKey{e.call, e.station_grid}, item);
        });
        const StationLess less{&texts_};
        std::stable_sort(located.begin(), located.end(), [&](const auto& x, const auto& y) { return less(x.first, y.first); });
        filtered_map([&](const auto& take) {
            std::vector<uint32_t> members;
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

IndexState::MapTotals IndexState::whole_log_map_totals() const {
    MapTotals totals;
    for (const auto& [band, n] : map_bands_) {
        totals.band_counts[texts_.text(band)] += n;
        totals.total += n;
    }
    for (const auto& [band, n] : unlocated_) totals.unlocated += n;
    return totals;
}

std::string IndexState::squares_alone_reply() const {
    const auto [band_counts, total, unlocated] = whole_log_map_totals();
    // In byte order, as a layout numbers them. Sorted by their first eight bytes as one number
    // (the whole of a locator square), the names compared only where those are equal: comparing
    // the names themselves, scattered over the table's memory, took most of a reply.
    struct Named {
        uint64_t head;
        const std::string* name;
        const SquareCount* count;
    };
    std::vector<Named> named;
    named.reserve(squares_.size());
    for (const auto& [name, count] : squares_) {
        uint64_t head = 0;
        for (size_t i = 0; i < 8; ++i) head = head << 8 | (i < name.size() ? static_cast<unsigned char>(name[i]) : 0u);
        named.push_back({head, &name, &count});
    }
    std::sort(named.begin(), named.end(),
              [](const Named& a, const Named& b) { return a.head != b.head ? a.head < b.head : *a.name < *b.name; });
    std::vector<std::string> names;
    std::vector<SquareCount> counts;
    names.reserve(named.size());
    counts.reserve(named.size());
    for (const Named& n : named) {
        names.push_back(*n.name);
        counts.push_back(*n.count);
    }
    return map_reply_text(band_counts, kNoStationLists, stations_.size(), squares_member(names, counts), total, unlocated);
}

bool IndexState::world_squares_alone(const MapRowsRequest& request) {
    return request.squares_only && request.area.empty() && request.bands.empty() &&
           model::trim_unicode_whitespace(request.query).empty();
}

std::optional<json::Value> IndexState::squares_before_stations(const MapRowsRequest& request) const {
    using namespace std::chrono_literals;
    if (!world_squares_alone(request) || !stations_ready_.valid() || stations_ready_.wait_for(0s) == std::future_status::ready)
        return std::nullopt;
    // A change before the stations are counted lets this tally go (defer_stations), so the
    // tally made once stands until the next.
    std::lock_guard lock(early_squares_mutex_);
    if (!early_squares_) early_squares_ = tally_squares_from_entries();
    if (early_squares_->empty()) return std::nullopt;
    count_stations_behind();
    return Value::raw(*early_squares_);
}

std::string IndexState::tally_squares_from_entries() const {
    // One pass over the entries, each locator's square found once by its text's number; the
    // stations are the distinct (locator, call) numbers, a text having one number. Counting and
    // laying out the stations themselves waits behind the search texts, and the squares need
    // neither.
    struct Band {
        uint32_t key;
        uint64_t all = 0, unlocated = 0;
    };
    std::vector<Band> bands;
    size_t band = 0;
    std::vector<uint32_t> square_of_grid(texts_.size(), UINT32_MAX);
    std::unordered_map<std::string_view, uint32_t> square_named;
    std::vector<std::string_view> names;
    std::vector<SquareCount> counts;
    std::vector<uint64_t> stations;
    stations.reserve(entries_.size());
    for (const LogEntry& e : entries_) {
        if (!e.live) continue;
        if (band >= bands.size() || bands[band].key != e.band_key) {
            band = 0;
            while (band < bands.size() && bands[band].key != e.band_key) ++band;
            if (band == bands.size()) bands.push_back({e.band_key});
        }
        bands[band].all += 1;
        if (e.station_grid == kNoText) {
            bands[band].unlocated += 1;
            continue;
        }
        uint32_t& square = square_of_grid[e.station_grid];
        if (square == UINT32_MAX) {
            const std::string_view name = map_square_of(texts_.text(e.station_grid));
            auto [named, added] = square_named.try_emplace(name, static_cast<uint32_t>(names.size()));
            if (added) {
                names.push_back(name);
                counts.emplace_back();
            }
            square = named->second;
        }
        SquareCount& count = counts[square];
        count.contacts += 1;
        for (size_t k = 0; k < count.channels.size(); ++k)
            if (e.channels & (1u << k)) count.channels[k] += 1;
        stations.push_back(uint64_t{e.station_grid} << 32 | e.call);
    }
    std::sort(stations.begin(), stations.end());
    stations.erase(std::unique(stations.begin(), stations.end()), stations.end());
    // Few enough to be listed: the reply waits for them.
    if (stations.size() <= map_few_stations()) return {};
    for (const uint64_t station : stations) counts[square_of_grid[station >> 32]].stations += 1;
    // In byte order, as the counted stations' reply has them.
    std::vector<uint32_t> order(names.size());
    std::iota(order.begin(), order.end(), 0u);
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return names[a] < names[b]; });
    std::vector<std::string> sorted_names;
    std::vector<SquareCount> sorted_counts;
    sorted_names.reserve(order.size());
    sorted_counts.reserve(order.size());
    for (uint32_t k : order) {
        sorted_names.emplace_back(names[k]);
        sorted_counts.push_back(counts[k]);
    }
    std::map<std::string, uint64_t> band_counts;
    uint64_t total = 0, unlocated = 0;
    for (const Band& b : bands) {
        band_counts[texts_.text(b.key)] += b.all;
        total += b.all;
        unlocated += b.unlocated;
    }
    return map_reply_text(band_counts, kNoStationLists, stations.size(), squares_member(sorted_names, sorted_counts), total,
                          unlocated);
}

std::string IndexState::whole_world_reply(bool squares_alone) const {
    const auto [band_counts, total, unlocated] = whole_log_map_totals();
    if (squares_alone)
        return map_reply_text(band_counts, kNoStationLists, whole_map_.stations.size(), whole_map_.squares_text, total,
                              unlocated);
    return map_reply_text(band_counts, whole_map_.world_lists, whole_map_.world_omitted, whole_map_.squares_text, total,
                          unlocated);
}

std::string IndexState::map_reply_text(const std::map<std::string, uint64_t>& band_counts, std::string_view lists,
                                       uint64_t omitted, std::string_view squares, uint64_t total, uint64_t unlocated) {
    std::vector<std::pair<std::string, uint64_t>> bands;
    for (auto& [band, n] : band_counts)
        if (!band.empty()) bands.emplace_back(band, n);
    std::stable_sort(bands.begin(), bands.end(),
                     [](const auto& x, const auto& y) { return statistics::compare_bands_by_edge(x.first, y.first); });
    // The reply's members in ascending key order: bands, calls, channels, counts, grids (these
    // four in `lists`), omitted, squares, total, unlocated.
    std::string out;
    out.reserve(lists.size() + squares.size() + kReplyTailRoom + 48 * bands.size());
    out += "{\"bands\":[";
    for (size_t i = 0; i < bands.size(); ++i) {
        if (i) out += ',';
        out += "{\"band\":";
        json::append_quoted_lossy(out, bands[i].first);
        out += ",\"count\":";
        json::append_u64(out, bands[i].second);
        out += '}';
    }
    out += "],";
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
    if (!grids.empty()) {
        channels += ',';
        contacts += ',';
        grids += ',';
        stations += ',';
    }
    json::append_quoted_lossy(grids, name);
    json::append_u64(contacts, count.contacts);
    json::append_u64(stations, count.stations);
    uint64_t bits = 0;
    for (size_t c = 0; c < count.channels.size(); ++c)
        if (count.channels[c] > 0) bits |= uint64_t{1} << c;
    json::append_u64(channels, bits);
}

// A list member of the map's reply joined from the same member of each of its parts, each part's
// text being its items with commas between them; empty parts are left out.
template <class Parts, class Part>
void join_parts(std::string& out, const char* name, const Parts& parts, std::string Part::*member) {
    out += name;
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

std::string IndexState::squares_member(const std::vector<std::string>& names, const std::vector<SquareCount>& counts) {
    SquarePiece all[1];
    for (size_t i = 0; i < names.size(); ++i)
        append_square(names[i], counts[i], all[0].channels, all[0].counts, all[0].grids, all[0].stations);
    return squares_text_of(all);
}

void IndexState::write_squares_text(const MapChanges* changes) const {
    MapLayout& l = whole_map_;
    const size_t pieces = (l.squares.size() + kSquarePieceRows - 1) / kSquarePieceRows;
    if (!changes || changes->squares_renumbered || l.square_pieces.size() != pieces) {
        l.square_pieces.assign(pieces, SquarePiece{});
    } else {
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
    l.squares_text = squares_text_of(l.square_pieces);
}

std::vector<uint32_t> IndexState::listed_rows(const std::vector<MapStationRow>& stations, const std::vector<std::string>& squares,
                                              const MapArea& area, uint64_t& omitted) {
    std::vector<uint32_t> inside;
    std::vector<MapCandidate> candidates;
    {
        std::vector<signed char> held(squares.size(), -1);  // per square: unknown, out, in
        for (uint32_t i = 0; i < stations.size(); ++i) {
            const MapStationRow& row = stations[i];
            signed char& h = held[row.square];
            if (h < 0) h = area.holds(squares[row.square]) ? 1 : 0;
            if (!h) continue;
            inside.push_back(i);
            candidates.push_back({row.square, row.count});
        }
    }
    size_t cap = map_station_cap();
    if (!area.whole) {
        std::vector<bool> seen(squares.size(), false);
        size_t squares_inside = 0;
        for (const MapCandidate& c : candidates)
            if (!seen[c.square]) {
                seen[c.square] = true;
                ++squares_inside;
            }
        cap = map_area_station_cap(squares_inside);
    }
    const std::vector<size_t> chosen = fair_map_cut(candidates, cap);
    omitted = inside.size() - chosen.size();
    std::vector<uint32_t> out;
    out.reserve(chosen.size());
    for (size_t k : chosen) out.push_back(inside[k]);
    return out;
}

void IndexState::append_station(const MapStationRow& row, std::string& calls, std::string& channels, std::string& counts,
                                std::string& grids) const {
    if (!calls.empty()) {
        calls += ',';
        grids += ',';
        counts += ',';
        channels += ',';
    }
    json::append_quoted_lossy(calls, texts_.text(row.call));
    append_lettered(grids, texts_.text(row.grid));
    json::append_u64(counts, row.count);
    json::append_u64(channels, row.channels);
}

std::string IndexState::station_lists(const std::vector<MapStationRow>& stations, const std::vector<std::string>& squares,
                                      const MapArea& area, uint64_t& omitted) const {
    return lists_text(stations, listed_rows(stations, squares, area, omitted));
}

namespace {

// A square's stations as its cut ranks them: most worked first, equal counts in key order.
template <class Member>
bool more_worked_member(const Member& a, const Member& b) {
    return a.count != b.count ? a.count > b.count : a.row < b.row;
}

}  // namespace

void IndexState::group_square_members() const {
    const MapLayout& l = whole_map_;
    square_starts_.assign(l.squares.size() + 1, 0);
    for (const MapStationRow& row : l.stations) square_starts_[row.square + 1] += 1;
    for (size_t q = 0; q < l.squares.size(); ++q) square_starts_[q + 1] += square_starts_[q];
    square_members_.resize(l.stations.size());
    {
        std::vector<uint32_t> next(square_starts_.begin(), square_starts_.end() - 1);
        for (uint32_t i = 0, n = static_cast<uint32_t>(l.stations.size()); i < n; ++i) {
            const MapStationRow& row = l.stations[i];
            const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(row.count, UINT32_MAX));
            square_members_[next[row.square]++] = SquareMember{i, count, kTextsUnwritten, 0, 0, row.channels};
        }
    }
    // Each square's stations ranked as its cut takes them.
    run_ranges(l.squares.size(), read_workers(l.stations.size(), 1 << 14), [&](size_t, size_t begin, size_t end) {
        for (size_t q = begin; q < end; ++q)
            std::sort(square_members_.begin() + square_starts_[q], square_members_.begin() + square_starts_[q + 1],
                      more_worked_member<SquareMember>);
    });
    // The texts are written as an area first lists a member (write_member_texts): an area lists
    // the first few of each square, and writing every station's took most of a first area read
    // in a large log.
    square_texts_.clear();
    square_at_cell_.assign(size_t{180} * 180, kNoSquare);
    squares_off_cells_.clear();
    for (uint32_t q = 0; q < l.squares.size(); ++q) {
        const std::string& name = l.squares[q];
        if (name.size() != 4 || !map_locator(name)) {
            squares_off_cells_.push_back(q);
            continue;
        }
        const size_t x = static_cast<size_t>((name[0] - 'A') * 10 + (name[2] - '0'));
        const size_t y = static_cast<size_t>((name[1] - 'A') * 10 + (name[3] - '0'));
        square_at_cell_[y * 180 + x] = q;
    }
    square_members_layout_ = map_layouts_;
}

void IndexState::write_member_texts(SquareMember& m) const {
    const MapStationRow& row = whole_map_.stations[m.row];
    const size_t at = square_texts_.size();
    json::append_quoted_lossy(square_texts_, texts_.text(row.call));
    const size_t call_end = square_texts_.size();
    append_lettered(square_texts_, texts_.text(row.grid));
    if (square_texts_.size() >= kTextsUnwritten || call_end - at > UINT16_MAX || square_texts_.size() - call_end > UINT16_MAX)
        throw std::length_error("the map's station texts are too long");
    m.text_at = static_cast<uint32_t>(at);
    m.call_size = static_cast<uint16_t>(call_end - at);
    m.grid_size = static_cast<uint16_t>(square_texts_.size() - call_end);
}

namespace {

// Members in the order of their rows (their stations' key order): a sort by the rows' bytes, as
// many passes as the largest row has bytes, linear in the members listed.
template <class Member>
void sort_by_row(std::vector<Member>& members) {
    uint32_t largest = 0;
    for (const Member& m : members) largest = std::max(largest, m.row);
    std::vector<Member> other(members.size());
    for (unsigned shift = 0; shift < 32 && (largest >> shift) != 0; shift += 8) {
        size_t start[257] = {};
        for (const Member& m : members) start[((m.row >> shift) & 0xff) + 1] += 1;
        for (size_t d = 0; d < 256; ++d) start[d + 1] += start[d];
        for (const Member& m : members) other[start[(m.row >> shift) & 0xff]++] = m;
        members.swap(other);
    }
}

}  // namespace

std::string IndexState::area_lists(const MapArea& area, uint64_t& omitted) const {
    const MapLayout& l = whole_map_;
    if (square_members_layout_ != map_layouts_ || square_starts_.size() != l.squares.size() + 1) group_square_members();
    // The area's squares from its own cells, and the fields that reach into it.
    std::vector<uint32_t> inside;
    std::vector<size_t> sizes;
    const auto take = [&](uint32_t q) {
        const size_t size = square_starts_[q + 1] - square_starts_[q];
        if (size == 0) return;
        inside.push_back(q);
        sizes.push_back(size);
    };
    const int south = std::max(area.south, 0), north = std::min(area.north, 179);
    const int west = std::clamp(area.west, 0, 179), east = std::clamp(area.east, 0, 179);
    const int columns = west <= east ? east - west + 1 : 180 - west + east + 1;
    for (int y = south; y <= north; ++y) {
        const uint32_t* row = square_at_cell_.data() + static_cast<size_t>(y) * 180;
        for (int i = 0, x = west; i < columns; ++i, x = x == 179 ? 0 : x + 1)
            if (row[x] != kNoSquare) take(row[x]);
    }
    for (uint32_t q : squares_off_cells_)
        if (area.holds(l.squares[q])) take(q);
    // Every square of the area keeps the same share, its most worked stations, equal counts in
    // key order: the first of its ranked members.
    const size_t share = fair_map_share(sizes, map_area_station_cap(inside.size()));
    std::vector<SquareMember*> unwritten;
    for (size_t k = 0; k < inside.size(); ++k) {
        SquareMember* first = square_members_.data() + square_starts_[inside[k]];
        for (SquareMember* m = first; m != first + std::min(share, sizes[k]); ++m)
            if (m->text_at == kTextsUnwritten) unwritten.push_back(m);
    }
    // An area's first read writes the texts of tens of thousands of stations lying all over a
    // large log's tables: each station's row, then its texts, asked of memory ahead of writing.
    constexpr size_t kAhead = 16;
    for (size_t k = 0; k < unwritten.size(); ++k) {
        if (k + 2 * kAhead < unwritten.size()) __builtin_prefetch(&l.stations[unwritten[k + 2 * kAhead]->row]);
        if (k + kAhead < unwritten.size()) {
            const MapStationRow& next = l.stations[unwritten[k + kAhead]->row];
            __builtin_prefetch(&texts_.text(next.call));
            __builtin_prefetch(&texts_.text(next.grid));
        }
        write_member_texts(*unwritten[k]);
    }
    std::vector<SquareMember> listed;
    uint64_t held = 0;
    for (size_t k = 0; k < inside.size(); ++k) {
        const SquareMember* first = square_members_.data() + square_starts_[inside[k]];
        held += sizes[k];
        listed.insert(listed.end(), first, first + std::min(share, sizes[k]));
    }
    sort_by_row(listed);
    omitted = held - listed.size();
    return members_text(listed);
}

std::string IndexState::members_text(const std::vector<SquareMember>& listed) const {
    // The four lists written in turn straight into the reply's text, its length known before.
    size_t texts = 0;
    for (const SquareMember& m : listed) texts += m.call_size + m.grid_size;
    std::string out;
    out.reserve(64 + texts + listed.size() * (4 + 11 + 4));
    const char* all = square_texts_.data();
    out += "\"calls\":[";
    for (size_t k = 0; k < listed.size(); ++k) {
        if (k) out += ',';
        out.append(all + listed[k].text_at, listed[k].call_size);
    }
    out += "],\"channels\":[";
    for (size_t k = 0; k < listed.size(); ++k) {
        if (k) out += ',';
        json::append_u64(out, listed[k].channels);
    }
    out += "],\"counts\":[";
    for (size_t k = 0; k < listed.size(); ++k) {
        if (k) out += ',';
        json::append_u64(out, listed[k].count);
    }
    out += "],\"grids\":[";
    for (size_t k = 0; k < listed.size(); ++k) {
        if (k) out += ',';
        out.append(all + listed[k].text_at + listed[k].call_size, listed[k].grid_size);
    }
    out += ']';
    return out;
}

std::string IndexState::lists_text(const std::vector<MapStationRow>& stations, const std::vector<uint32_t>& listed) const {
    std::string calls, grids, counts, channels;
    calls.reserve(listed.size() * 12);
    grids.reserve(listed.size() * 9);
    // The stations' texts lie all over a large log's table: each is asked of memory a few
    // stations ahead, so that writing tens of thousands does not wait on every one in turn.
    constexpr size_t kAhead = 16;
    for (size_t k = 0; k < listed.size(); ++k) {
        if (k + kAhead < listed.size()) {
            const MapStationRow& next = stations[listed[k + kAhead]];
            __builtin_prefetch(&texts_.text(next.call));
            __builtin_prefetch(&texts_.text(next.grid));
        }
        append_station(stations[listed[k]], calls, channels, counts, grids);
    }
    return "\"calls\":[" + calls + "],\"channels\":[" + channels + "],\"counts\":[" + counts + "],\"grids\":[" + grids + "]";
}

namespace {

// Stations per piece of the world's lists: a few kB of text each, a few hundred pieces at most
// in the largest logs.
constexpr uint32_t kMapPieceRows = 512;

// `rows` stations cut into pieces of kMapPieceRows, each to be written.
template <class Piece>
void cut_pieces(size_t rows, std::vector<Piece>& out) {
    for (size_t left = rows; left > 0;) {
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(left, kMapPieceRows));
        out.push_back(Piece{n, true, {}, {}, {}, {}});
        left -= n;
    }
}

}  // namespace

void IndexState::write_world_lists(const MapChanges* changes) const {
    MapLayout& l = whole_map_;
    // Pieces emptied by the changes go; those grown past twice their size are cut again.
    std::vector<MapPiece> pieces;
    pieces.reserve(l.pieces.size() + 1);
    for (MapPiece& piece : l.pieces) {
        if (piece.rows == 0) continue;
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
    for (size_t at = 0; const MapPiece& piece : l.pieces) {
        starts.push_back(at);
        at += piece.rows;
    }
    // The piece of the station at `place` is to be written again.
    const auto touch = [&](size_t place) {
        l.pieces[static_cast<size_t>(std::upper_bound(starts.begin(), starts.end(), place) - starts.begin()) - 1].dirty = true;
    };
    if (!changes || !follow_world_cut(changes->stations, touch)) cut_world_afresh(touch);

    // The pieces to write, side by side: after opening, every piece of a large log's.
    std::vector<size_t> dirty;
    for (size_t k = 0; k < l.pieces.size(); ++k)
        if (l.pieces[k].dirty) dirty.push_back(k);
    run_ranges(dirty.size(), read_workers(dirty.size() * kMapPieceRows, 1 << 14), [&](size_t, size_t begin, size_t end) {
        for (size_t d = begin; d < end; ++d) {
            MapPiece& p = l.pieces[dirty[d]];
            p.calls.clear();
            p.channels.clear();
            p.counts.clear();
            p.grids.clear();
            for (size_t i = starts[dirty[d]]; i < starts[dirty[d]] + p.rows; ++i)
                if (l.stations[i].listed) append_station(l.stations[i], p.calls, p.channels, p.counts, p.grids);
            p.dirty = false;
        }
    });
    size_t total = 0;
    for (const MapPiece& p : l.pieces) total += p.calls.size() + p.channels.size() + p.counts.size() + p.grids.size() + 4;
    std::string& out = l.world_lists;
    out.clear();
    out.reserve(total + 64);
    join_parts(out, "\"calls\":[", l.pieces, &MapPiece::calls);
    join_parts(out, ",\"channels\":[", l.pieces, &MapPiece::channels);
    join_parts(out, ",\"counts\":[", l.pieces, &MapPiece::counts);
    join_parts(out, ",\"grids\":[", l.pieces, &MapPiece::grids);
}

void IndexState::cut_world_afresh(const std::function<void(size_t)>& touch) const {
    MapLayout& l = whole_map_;
    ++world_cuts_;
    // Each square's stations ranked once, as an area's read takes them: the world's cut is the
    // first share of each, and the ranking its changes follow is the same. (Ranked apart for the
    // cut, its ranking and an area, they were most of a layout after opening.) Said grouped for
    // this layout once it is numbered (lay_out_whole_map).
    group_square_members();
    square_members_layout_ = UINT64_MAX;
    grouped_in_layout_ = true;
    const size_t squares = l.squares.size(), cap = map_station_cap();
    std::vector<size_t> sizes(squares);
    for (size_t q = 0; q < squares; ++q) sizes[q] = square_starts_[q + 1] - square_starts_[q];
    l.cut = l.stations.size() > cap;
    const size_t share = l.cut ? fair_map_share(sizes, cap) : std::numeric_limits<size_t>::max();
    std::vector<uint8_t> listed(l.stations.size(), 0);
    uint64_t listing = 0;
    for (size_t q = 0; q < squares; ++q) {
        const size_t n = std::min(sizes[q], share);
        for (size_t k = 0; k < n; ++k) listed[square_members_[square_starts_[q] + k].row] = 1;
        listing += n;
    }
    l.world_omitted = l.stations.size() - listing;
    for (size_t i = 0; i < l.stations.size(); ++i)
        if (l.stations[i].listed != static_cast<bool>(listed[i])) {
            l.stations[i].listed = listed[i];
            touch(i);
        }
    std::vector<std::vector<RankedStation>>().swap(l.ranked);
    l.share = 0;
    l.within_share = l.above_share = 0;
    if (!l.cut) return;
    l.ranked.resize(squares);
    run_ranges(squares, read_workers(l.stations.size(), 1 << 14), [&](size_t, size_t begin, size_t end) {
        for (size_t q = begin; q < end; ++q) {
            std::vector<RankedStation>& ranked = l.ranked[q];
            ranked.reserve(sizes[q]);
            for (uint32_t m = square_starts_[q]; m < square_starts_[q + 1]; ++m) {
                const MapStationRow& row = l.stations[square_members_[m].row];
                ranked.push_back({row.count, {row.call, row.grid}});
            }
        }
    });
    l.share = share;
    for (size_t size : sizes) {
        l.within_share += std::min(size, l.share);
        l.above_share += size > l.share;
    }
}

bool IndexState::follow_world_cut(const std::vector<StationMove>& moves, const std::function<void(size_t)>& touch) const {
    MapLayout& l = whole_map_;
    const size_t cap = map_station_cap();
    const StationLess less{&texts_};
    const auto same = [](const StationKey& a, const StationKey& b) { return a.call == b.call && a.grid == b.grid; };
    const auto key_of = [](const MapStationRow& row) { return StationKey{row.call, row.grid}; };
    // Sets whether the station of `key` is listed; false when it is not laid out.
    const auto list = [&](const StationKey& key, bool listed) {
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
    if (l.ranked.size() != l.squares.size()) {
        ++map_repairs_;
        return false;
    }
    const auto rank_less = [&](const RankedStation& a, const RankedStation& b) {
        return a.count != b.count ? a.count > b.count : less(a.key, b.key);
    };
    const size_t share = l.share;
    std::vector<uint32_t> touched;
    for (const StationMove& m : moves) {
        if (m.was && m.was->first != kGoneSquare) touched.push_back(m.was->first);
        if (m.now) touched.push_back(m.now->square);
    }
    std::sort(touched.begin(), touched.end());
    touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
    // The stations listed before in the squares touched, and those they hold now.
    std::vector<StationKey> before, after;
    for (uint32_t q : touched) {
        const std::vector<RankedStation>& r = l.ranked[q];
        for (size_t i = 0; i < std::min(share, r.size()); ++i) before.push_back(r[i].key);
        l.within_share -= std::min(share, r.size());
        l.above_share -= r.size() > share;
    }
    for (const StationMove& m : moves) {
        if (m.was && m.was->first != kGoneSquare) {
            std::vector<RankedStation>& r = l.ranked[m.was->first];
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
            if (t < touched.size() && touched[t] == q) {
                ++t;
                continue;
            }
            const std::vector<RankedStation>& r = l.ranked[q];
            for (size_t i = low; i < std::min(high, r.size()); ++i) into.push_back(r[i].key);
        }
    }
    l.share = now_share;
    std::sort(after.begin(), after.end(), less);
    for (const StationKey& key : before)
        if (!std::binary_search(after.begin(), after.end(), key, less)) list(key, false);
    for (const StationKey& key : after)
        if (!list(key, true)) {
            ++map_repairs_;
            return false;
        }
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
    const auto at = std::lower_bound(squares.begin(), squares.end(), square,
                                     [](const std::string& name, std::string_view s) { return name < s; });
    if (at == squares.end() || *at != square) throw std::out_of_range("a station's square is not counted");
    return static_cast<uint32_t>(at - squares.begin());
}

}  // namespace

IndexState::MapStationRow IndexState::map_station_row(const StationKey& key, const std::vector<uint32_t>& members,
                                                      const std::vector<std::string>& squares) const {
    return map_station_row(key, members, square_number(squares, map_square_of(texts_.text(key.grid))));
}

IndexState::MapStationRow IndexState::map_station_row(const StationKey& key, const std::vector<uint32_t>& members,
                                                      uint32_t square) const {
    MapStationRow row{key.call, key.grid, square, 0, members.size()};
    for (uint32_t item : members) row.channels |= entries_[item].channels;
    return row;
}

void IndexState::lay_out_whole_map() const {
    // The stations grouped by square follow a layout that followed its changes while no station
    // went and no square came: the rows after a new station move one place on, a new station
    // joins its square (its texts written at the end), and the changed squares are ranked
    // anew. Otherwise they are grouped afresh at the next read of an area.
    const auto follow_square_members = [&](const MapChanges& changes) {
        const MapLayout& l = whole_map_;
        if (changes.squares_renumbered || square_starts_.size() != l.squares.size() + 1) return false;
        const StationLess less{&texts_};
        struct Placed {
            uint32_t row = 0, square = 0;
        };
        std::vector<Placed> came, changed;
        std::vector<uint32_t> points;  // per new station, the old row it comes before
        for (const StationMove& m : changes.stations) {
            if (!m.now || (m.was && m.was->first != m.now->square)) return false;
            const auto at = std::lower_bound(l.stations.begin(), l.stations.end(), m.key,
                                             [&](const MapStationRow& row, const StationKey& key) {
                                                 return less(StationKey{row.call, row.grid}, key);
                                             });
            if (at == l.stations.end() || less(m.key, StationKey{at->call, at->grid})) return false;
            const Placed placed{static_cast<uint32_t>(at - l.stations.begin()), at->square};
            if (m.was) {
                changed.push_back(placed);
                continue;
            }
            // The changes come in key order: the new stations before this one are in its row.
            points.push_back(placed.row - static_cast<uint32_t>(came.size()));
            came.push_back(placed);
        }
        if (square_members_.size() + came.size() != l.stations.size()) return false;
        if (!came.empty())
            for (SquareMember& m : square_members_)
                m.row += static_cast<uint32_t>(std::upper_bound(points.begin(), points.end(), m.row) - points.begin());
        const auto saturated = [](uint64_t count) { return static_cast<uint32_t>(std::min<uint64_t>(count, UINT32_MAX)); };
        for (const Placed& c : changed) {
            const auto first = square_members_.begin() + square_starts_[c.square];
            const auto last = square_members_.begin() + square_starts_[c.square + 1];
            const auto member = std::find_if(first, last, [&](const SquareMember& sm) { return sm.row == c.row; });
            if (member == last) return false;
            member->count = saturated(l.stations[c.row].count);
            member->channels = l.stations[c.row].channels;
        }
        if (!came.empty()) {
            std::stable_sort(came.begin(), came.end(), [](const Placed& a, const Placed& b) { return a.square < b.square; });
            std::vector<SquareMember> members;
            members.reserve(l.stations.size());
            std::vector<uint32_t> starts(l.squares.size() + 1, 0);
            size_t next = 0;
            for (uint32_t q = 0; q < l.squares.size(); ++q) {
                starts[q] = static_cast<uint32_t>(members.size());
                members.insert(members.end(), square_members_.begin() + square_starts_[q],
                               square_members_.begin() + square_starts_[q + 1]);
                for (; next < came.size() && came[next].square == q; ++next) {
                    const MapStationRow& row = l.stations[came[next].row];
                    const size_t at = square_texts_.size();
                    json::append_quoted_lossy(square_texts_, texts_.text(row.call));
                    const size_t call_end = square_texts_.size();
                    append_lettered(square_texts_, texts_.text(row.grid));
                    if (square_texts_.size() >= kTextsUnwritten || call_end - at > UINT16_MAX ||
                        square_texts_.size() - call_end > UINT16_MAX)
                        return false;
                    members.push_back(SquareMember{came[next].row, saturated(row.count), static_cast<uint32_t>(at),
                                                   static_cast<uint16_t>(call_end - at),
                                                   static_cast<uint16_t>(square_texts_.size() - call_end), row.channels});
                }
            }
            if (next != came.size()) return false;
            starts[l.squares.size()] = static_cast<uint32_t>(members.size());
            square_members_ = std::move(members);
            square_starts_ = std::move(starts);
        }
        std::vector<uint32_t> touched;
        for (const Placed& p : changed) touched.push_back(p.square);
        for (const Placed& p : came) touched.push_back(p.square);
        std::sort(touched.begin(), touched.end());
        touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
        for (uint32_t q : touched)
            std::sort(square_members_.begin() + square_starts_[q], square_members_.begin() + square_starts_[q + 1],
                      more_worked_member<SquareMember>);
        return true;
    };

    // Until it is done, a layout that stops half way leaves the next one to start afresh.
    grouped_in_layout_ = false;
    const bool afresh = stations_afresh_;
    stations_afresh_ = true;
    whole_map_fresh_ = false;
    std::optional<MapChanges> changes;
    if (afresh) lay_out_stations_afresh();
    else changes = follow_station_changes();
    std::vector<StationKey>().swap(station_changes_);
    write_squares_text(changes ? &*changes : nullptr);
    write_world_lists(changes ? &*changes : nullptr);
    const bool grouped = square_members_layout_ == map_layouts_;
    ++map_layouts_;
    if (grouped_in_layout_) square_members_layout_ = map_layouts_;
    else if (grouped && changes && follow_square_members(*changes)) square_members_layout_ = map_layouts_;
    stations_afresh_ = false;
    whole_map_fresh_ = true;
}

void IndexState::lay_out_stations_afresh() const {
    MapLayout l;
    std::vector<std::pair<std::string_view, const SquareCount*>> named;
    named.reserve(squares_.size());
    for (const auto& [name, count] : squares_) named.emplace_back(name, &count);
    std::sort(named.begin(), named.end());
    l.squares.reserve(named.size());
    l.counts.reserve(named.size());
    for (const auto& [name, count] : named) {
        l.squares.emplace_back(name);
        l.counts.push_back(*count);
    }
    // Only a count into an empty map leaves them, and any change of a station drops them: while
    // they stand they are every station, even before the stations' own map is filled.
    if (!counted_stations_.empty()) {
        // As the count left them: only their squares numbered as laid out.
        std::unordered_map<const SquareCount*, uint32_t> number_of;
        number_of.reserve(named.size());
        for (size_t q = 0; q < named.size(); ++q) number_of.emplace(named[q].second, static_cast<uint32_t>(q));
        std::vector<uint32_t> number(counted_squares_.size());
        for (size_t q = 0; q < number.size(); ++q) {
            const auto found = number_of.find(counted_squares_[q]);
            if (found == number_of.end()) throw std::out_of_range("a station's square is not counted");
            number[q] = found->second;
        }
        l.stations = std::move(counted_stations_);
        drop_counted_stations();
        run_ranges(l.stations.size(), read_workers(l.stations.size(), 1 << 14), [&](size_t, size_t begin, size_t end) {
            for (size_t i = begin; i < end; ++i) l.stations[i].square = number[l.stations[i].square];
        });
        cut_pieces(l.stations.size(), l.pieces);
        whole_map_ = std::move(l);
        return;
    }
    drop_counted_stations();
    l.stations.reserve(stations_.size());
    // Each locator's square is found once, not once per station: most locators are those of
    // many stations, and the searches' text comparisons took most of a layout. Found by name in
    // a table of the squares rather than searched for in their sorted list: tens of thousands of
    // locators took a fifth of the layout so.
    constexpr uint32_t kUnsearched = UINT32_MAX;
    std::vector<uint32_t> square_of_grid(texts_.size(), kUnsearched);
    std::unordered_map<std::string_view, uint32_t> square_named;
    square_named.reserve(l.squares.size());
    for (size_t q = 0; q < l.squares.size(); ++q) square_named.emplace(l.squares[q], static_cast<uint32_t>(q));
    std::vector<const std::vector<uint32_t>*> members_of;
    members_of.reserve(stations_.size());
    for (const auto& [key, members] : stations_) {
        uint32_t& square = square_of_grid.at(key.grid);
        if (square == kUnsearched) {
            const auto named_square = square_named.find(map_square_of(texts_.text(key.grid)));
            if (named_square == square_named.end()) throw std::out_of_range("a station's square is not counted");
            square = named_square->second;
        }
        l.stations.push_back(MapStationRow{key.call, key.grid, square, 0, members.size()});
        members_of.push_back(&members);
    }
    // The stations' confirmations from their contacts, in ranges of the stations: a read of
    // nearly every contact, each where it lies.
    run_ranges(l.stations.size(), read_workers(l.stations.size(), 1 << 14), [&](size_t, size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i)
            for (uint32_t item : *members_of[i]) l.stations[i].channels |= entries_[item].channels;
    });
    cut_pieces(l.stations.size(), l.pieces);
    whole_map_ = std::move(l);
}

// The squares of the changed stations counted anew (those that came or went renumbering the
// rest), then those stations' rows replaced, put in or taken out at their places in key order.
IndexState::MapChanges IndexState::follow_station_changes() const {
    MapLayout& l = whole_map_;
    MapChanges changes;
    const StationLess less{&texts_};
    const auto same = [&](const StationKey& a, const StationKey& b) { return !less(a, b) && !less(b, a); };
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
        if (!l.ranked.empty()) {
            std::vector<std::vector<RankedStation>> ranked(l.squares.size());
            for (size_t i = 0; i < l.ranked.size(); ++i) {
                if (renumber[i] != kGone) {
                    ranked[renumber[i]] = std::move(l.ranked[i]);
                    continue;
                }
                l.within_share -= std::min(l.share, l.ranked[i].size());
                l.above_share -= l.ranked[i].size() > l.share;
            }
            l.ranked = std::move(ranked);
        }
    }

    // The piece holding each row, by the rows' places before the changes.
    std::vector<size_t> starts;
    starts.reserve(l.pieces.size());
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
    for (size_t k = 0; k < keys.size(); ++k) {
        if (const auto found = stations_.find(keys[k]); found != stations_.end()) {
            rows[k] = map_station_row(found->first, found->second, l.squares);
        }
        const auto at = std::lower_bound(l.stations.begin(), l.stations.end(), keys[k],
                                         [&](const MapStationRow& row, const StationKey& key) { return less(key_of(row), key); });
        places[k] = static_cast<size_t>(at - l.stations.begin());
        const bool had = at != l.stations.end() && same(key_of(*at), keys[k]);
        StationMove& move = changes.stations.emplace_back(StationMove{keys[k], std::nullopt, rows[k]});
        if (had) move.was.emplace(at->square, at->count);
        if (had && rows[k]) {
            rows[k]->listed = at->listed;
            *at = *rows[k];
            piece_of(places[k]).dirty = true;
        } else if (had) {
            reshaped = true;
            MapPiece& piece = piece_of(places[k]);
            piece.rows -= 1;
            piece.dirty = true;
        } else if (rows[k]) {
            // Put in before the row at its place, in that row's piece; past the last, in the last.
            reshaped = true;
            if (l.pieces.empty()) {
                l.pieces.emplace_back();
                starts.push_back(0);
            }
            MapPiece& piece = piece_of(std::min(places[k], l.stations.size() - (l.stations.empty() ? 0 : 1)));
            piece.rows += 1;
            piece.dirty = true;
        }
    }
    if (!reshaped) return changes;
    if (keys.size() <= kInPlaceStations) {
        // A few stations came or went: each put in or taken out where it is, from the last, so
        // that the places found before stay right for those before it. Moving the rows after it
        // within the room the rows have costs less than writing all of them to new memory.
        if (l.stations.size() + keys.size() > l.stations.capacity())
            l.stations.reserve(l.stations.size() + l.stations.size() / 8 + 64);
        for (size_t k = keys.size(); k-- > 0;) {
            const auto at = l.stations.begin() + static_cast<std::ptrdiff_t>(places[k]);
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

void IndexState::refresh_map() const {
    std::lock_guard lock(whole_map_mutex_);
    if (!whole_map_wanted_ || !built_) return;
    if (!whole_map_fresh_) lay_out_whole_map();
    if (!ready_world_) ready_world_ = whole_world_reply();
}

IndexState::MapLayoutCounts IndexState::map_layout_counts() const {
    std::lock_guard lock(whole_map_mutex_);
    return {map_repairs_, world_cuts_};
}

void IndexState::drop_ready_reply() {
    std::lock_guard lock(whole_map_mutex_);
    ready_world_.reset();
}

}  // namespace vantrel::log_index
