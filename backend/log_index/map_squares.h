#pragma once
// The map's squares and the area the operator looks at: every located station falls in one
// square (the first four characters of its locator, a field of two alone); a station list too
// long for one reply is cut within the area shown, fairly over its squares, never by the
// alphabet.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::log_index {

// Stations listed in one map reply at most; the squares are always whole. More than there are
// squares and fields (32 724), so that a cut leaves every square at least one station.
inline constexpr size_t kMapStationCap = 40'000;

namespace detail {
inline std::atomic<size_t> forced_map_station_cap{0};
}
// The cap in force: kMapStationCap, unless a ForcedMapStationCap lives.
inline size_t map_station_cap() {
    const size_t forced = detail::forced_map_station_cap.load(std::memory_order_relaxed);
    return forced ? forced : kMapStationCap;
}
// Stations one reply of an area lists at most: about as many dots as a view of a crowded
// continent can draw apart, a quarter of the world's cap. Capped so, a read of an area lists no
// more stations however large the log grows, and the squares stay whole; zoomed in closer, an
// area holds fewer stations and lists them all.
// An area of more squares than that keeps one station a square, as the world does.
inline size_t map_area_station_cap(size_t squares_inside) {
    return std::min(map_station_cap(), std::max(map_station_cap() / 4, squares_inside));
}
// Stations a read of the whole world for the squares lists at most, all or none: as many as its
// labels can name without making the reply much longer than its squares (some 150 kB). More, and
// the squares come alone, for the first squares wait on the reply's transfer and parse; the
// stations of a view zoomed into come with its area's read.
inline size_t map_few_stations() { return map_station_cap() / 8; }
// Makes every map reply of this process list at most `cap` stations while it lives, so that a
// log of a few hundred stations takes the cut's paths in a test. Not nested, and not meant for
// production paths.
class ForcedMapStationCap {
public:
    explicit ForcedMapStationCap(size_t cap) { detail::forced_map_station_cap.store(cap); }
    ~ForcedMapStationCap() { detail::forced_map_station_cap.store(0); }
    ForcedMapStationCap(const ForcedMapStationCap&) = delete;
    ForcedMapStationCap& operator=(const ForcedMapStationCap&) = delete;
};

// A Maidenhead locator of 2, 4, 6 or 8 characters, upper case: the same test the map draws by.
inline bool map_locator(std::string_view g) {
    if (g.size() != 2 && g.size() != 4 && g.size() != 6 && g.size() != 8) return false;
    for (size_t i = 0; i < g.size(); ++i) {
        const char c = g[i];
        const bool ok = i < 2 ? c >= 'A' && c <= 'R' : i < 4 || i >= 6 ? c >= '0' && c <= '9' : c >= 'A' && c <= 'X';
        if (!ok) return false;
    }
    return true;
}

// The square a station is drawn in: a locator's first four characters (a field stays a field);
// what is no locator keeps its whole text, so that the map counts it as without a valid locator.
inline std::string_view map_square_of(std::string_view upper_grid) {
    if (!map_locator(upper_grid)) return upper_grid;
    return upper_grid.substr(0, std::min<size_t>(4, upper_grid.size()));
}

// The area shown as its south-west and north-east squares (columns 0 … 179 from 180° W, rows
// 0 … 179 from 90° S); a west column east of the east one runs across the antimeridian. No
// area: the whole world.
struct MapArea {
    bool whole = true;
    int west = 0, east = 179, south = 0, north = 179;

    // From the request's list: none, or two squares.
    static std::optional<MapArea> parse(const std::vector<std::string>& corners) {
        if (corners.empty()) return MapArea{};
        if (corners.size() != 2) return std::nullopt;
        int x[2], y[2];
        for (size_t i = 0; i < 2; ++i) {
            std::string s = corners[i];
            for (char& c : s)
                if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            if (s.size() != 4 || !map_locator(s)) return std::nullopt;
            x[i] = (s[0] - 'A') * 10 + (s[2] - '0');
            y[i] = (s[1] - 'A') * 10 + (s[3] - '0');
        }
        if (y[0] > y[1]) return std::nullopt;
        return MapArea{false, x[0], x[1], y[0], y[1]};
    }

    bool column_in(int x) const { return west <= east ? x >= west && x <= east : x >= west || x <= east; }
    // Whether the square (or field) of a located station lies in the area, in part at least.
    bool holds(std::string_view square) const {
        if (whole) return true;
        if (!map_locator(square)) return false;
        const int fx = (square[0] - 'A') * 10, fy = (square[1] - 'A') * 10;
        if (square.size() == 2) {
            if (fy + 9 < south || fy > north) return false;
            for (int x = fx; x < fx + 10; ++x)
                if (column_in(x)) return true;
            return false;
        }
        const int x = fx + (square[2] - '0'), y = fy + (square[3] - '0');
        return y >= south && y <= north && column_in(x);
    }
};

// The share of a cut: the most stations that every square can keep with the squares' stations
// (`sizes`) listed within `cap` in all.
inline size_t fair_map_share(const std::vector<size_t>& sizes, size_t cap) {
    auto listed = [&](size_t share) {
        size_t n = 0;
        for (size_t s : sizes) n += std::min(s, share);
        return n;
    };
    size_t low = 0, high = sizes.empty() ? 0 : *std::max_element(sizes.begin(), sizes.end());
    while (low < high) {
        const size_t mid = (low + high + 1) / 2;
        if (listed(mid) <= cap) low = mid;
        else high = mid - 1;
    }
    return low;
}

// Which of the candidates (in their listing order) one reply lists when they are more than
// `cap`: every square keeps the same share, each its most worked stations (equal counts in
// listing order), so that a crowded square never crowds out the others. Returns the places of
// those listed, in listing order.
struct MapCandidate {
    uint32_t square = 0;  // a number per square
    uint64_t count = 0;
};
inline std::vector<size_t> fair_map_cut(const std::vector<MapCandidate>& candidates, size_t cap) {
    std::vector<size_t> chosen(candidates.size());
    std::iota(chosen.begin(), chosen.end(), size_t{0});
    if (candidates.size() <= cap) return chosen;
    uint32_t squares = 0;
    for (const MapCandidate& c : candidates) squares = std::max(squares, c.square + 1);
    std::vector<size_t> sizes(squares, 0);
    for (const MapCandidate& c : candidates) sizes[c.square] += 1;
    const size_t share = fair_map_share(sizes, cap);
    // Each square's candidates side by side (a counting sort), the most worked `share` of a
    // larger square picked out in place: linear in the candidates, however many a save re-lays.
    std::vector<size_t> start(squares + 1, 0);
    for (const MapCandidate& c : candidates) start[c.square + 1] += 1;
    for (size_t q = 0; q < squares; ++q) start[q + 1] += start[q];
    std::vector<size_t> by_square(candidates.size());
    {
        std::vector<size_t> at(start.begin(), start.end() - 1);
        for (size_t i = 0; i < candidates.size(); ++i) by_square[at[candidates[i].square]++] = i;
    }
    std::vector<bool> keep(candidates.size(), false);
    const auto more_worked = [&](size_t a, size_t b) {
        return candidates[a].count != candidates[b].count ? candidates[a].count > candidates[b].count : a < b;
    };
    for (size_t q = 0; q < squares; ++q) {
        const auto first = by_square.begin() + static_cast<std::ptrdiff_t>(start[q]);
        const auto last = by_square.begin() + static_cast<std::ptrdiff_t>(start[q + 1]);
        const auto cut = first + static_cast<std::ptrdiff_t>(std::min<size_t>(share, static_cast<size_t>(last - first)));
        if (cut != last) std::nth_element(first, cut, last, more_worked);
        for (auto it = first; it != cut; ++it) keep[*it] = true;
    }
    chosen.clear();
    for (size_t i = 0; i < candidates.size(); ++i)
        if (keep[i]) chosen.push_back(i);
    return chosen;
}

}  // namespace vantrel::log_index
