// The map_rows request: the log's contacts grouped into stations (call and locator).
//
// A station keeps references into the view cache, and the reply is written straight into one
// text whose room is reserved up front, so the reply is never held twice. At most
// kMapStationCap stations are written; the rest, in key order, are counted in `omitted`.
//
// The contacts are gathered and the stations written on a few threads: each range of the
// view list gives its sorted contacts, merged into key order; each station's text is counted,
// and each range of stations is then written straight into its place in the reply.
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "desktop/dispatch.h"
#include "desktop/log_arms.h"
#include "desktop/log_reads.h"
#include "desktop/read_parallel.h"
#include "desktop/row_filter.h"
#include "desktop/view_cache.h"
#include "desktop/view_text.h"
#include "json/error.h"
#include "json/writer.h"
#include "model/text.h"
#include "statistics/confirmations.h"

namespace vantrel::desktop {
namespace {

// One located contact that passes the filter.
struct Located {
    uint64_t prefix = 0;    // the call's first eight bytes, big-endian, zero-padded: orders as the call does
    std::string_view call;
    std::string grid;       // trimmed, ASCII upper-cased
    const store::QsoView* view = nullptr;
    const model::Qso* qso = nullptr;
    uint32_t position = 0;  // in the view list: of equal start times the earlier in the list is the row
    uint8_t channels = 0;   // bit i: statistics::kChannels[i]
};

uint64_t prefix_of(std::string_view call) {
    uint64_t p = 0;
    for (size_t i = 0; i < 8; ++i) p = (p << 8) | (i < call.size() ? static_cast<unsigned char>(call[i]) : 0u);
    return p;
}

// Key order: call, then the upper-cased locator, both by bytes.
bool key_less(const Located& a, const Located& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    if (const int c = a.call.compare(b.call); c != 0) return c < 0;
    return a.grid < b.grid;
}

bool same_key(const Located& a, const Located& b) {
    return a.prefix == b.prefix && a.call == b.call && a.grid == b.grid;
}

// The channels of one contact: one walk over its extra fields, then its marks.
uint8_t channels_of(const model::Qso& q, const std::vector<std::string>& marks) {
    static_assert(statistics::kChannels[0] == statistics::Channel::Card &&
                  statistics::kChannels[1] == statistics::Channel::Lotw &&
                  statistics::kChannels[2] == statistics::Channel::Eqsl &&
                  statistics::kChannels[3] == statistics::Channel::Qrz &&
                  statistics::kChannels[4] == statistics::Channel::QslFile);
    uint8_t bits = 0;
    for (const auto& [name, value] : q.fields) {
        if (name.size() < 8 || name.compare(name.size() - 8, 8, "QSL_RCVD") != 0) continue;
        if (!statistics::is_yes_or_verified(value)) continue;
        if (name == "QSL_RCVD") bits |= 1u << 0;
        else if (name == "LOTW_QSL_RCVD") bits |= 1u << 1;
        else if (name == "EQSL_QSL_RCVD") bits |= 1u << 2;
    }
    if (!marks.empty()) {
        if (statistics::is_confirmed_by(statistics::Channel::Qrz, q, marks)) bits |= 1u << 3;
        if (statistics::is_confirmed_by(statistics::Channel::QslFile, q, marks)) bits |= 1u << 4;
    }
    return bits;
}

struct Station {
    std::string_view call;
    std::string grid;  // trimmed, ASCII upper-cased
    const store::QsoView* row = nullptr;
    uint64_t count = 0;
    uint8_t channels = 0;
};

// What one range of the view list gives.
struct Gathered {
    std::vector<Located> located;  // sorted by key
    std::unordered_map<std::string_view, uint64_t> raw_bands;  // as written, before the band filter
    uint64_t total = 0, unlocated = 0;
};

// The locator lettering of the log screens: pairs 1-2 upper case, 5-6, 9-10, ... lower case.
std::string locator_lettering(std::string grid) {
    for (size_t i = 4; i < grid.size(); ++i)
        if ((i / 2) % 2 == 0 && grid[i] >= 'A' && grid[i] <= 'Z') grid[i] = static_cast<char>(grid[i] - 'A' + 'a');
    return grid;
}

template <class Sink>
void put_station(Sink& out, const Station& s) {
    out.put("{\"call\":");
    put_quoted(out, s.call);
    out.put(",\"channels\":[");
    bool first = true;
    for (size_t c = 0; c < std::size(statistics::kChannels); ++c) {
        if (!(s.channels & (1u << c))) continue;
        if (!first) out.put(',');
        first = false;
        out.put('"');
        out.put(statistics::channel_name(statistics::kChannels[c]));
        out.put('"');
    }
    out.put("],\"count\":");
    put_u64(out, s.count);
    out.put(",\"grid\":");
    put_quoted(out, locator_lettering(s.grid));
    out.put(",\"row\":");
    put_view_text(out, *s.row);
    out.put('}');
}

// Contacts per gathering range, and stations per written piece, below which a thread is not worth it.
constexpr size_t kGatherRange = 4096;
constexpr size_t kWriteStations = 2048;

}  // namespace

json::Value map_rows_arm(logbooks::DesktopState& state, const MapRowsRequest& request) {
    const std::string needle = unicode_lower(model::trim_unicode_whitespace(request.query));
    std::vector<std::string> band_set;
    for (const std::string& b : request.bands) band_set.push_back(statistics::ascii_lower(b));
    std::sort(band_set.begin(), band_set.end());
    band_set.erase(std::unique(band_set.begin(), band_set.end()), band_set.end());

    store::Store store = open_logbook_store(state);
    const std::shared_ptr<const ViewCache> cache = load_views_cached(state, store);
    const std::shared_ptr<const ConfirmationMarks> marks = confirmation_marks_of(state, store, cache);
    const ViewList& views = cache->views;

    // Each range gathers and sorts its own contacts; the workers see only the cache, the
    // marks and the request, all read-only.
    const size_t ranges = read_workers(views.size(), kGatherRange);
    std::vector<Gathered> parts(ranges);
    run_ranges(views.size(), ranges, [&](size_t range, size_t begin, size_t end) {
        Gathered& g = parts[range];
        g.located.reserve(end - begin);
        std::string band_key;
        for (size_t at = begin; at < end; ++at) {
            const store::QsoView& view = *views[at];
            const model::Qso* q = live_qso(view);
            if (!q) continue;
            if (!needle.empty() && !matches_query(*q, needle)) continue;
            g.raw_bands[q->band] += 1;
            if (!band_set.empty()) {
                band_key.assign(q->band);
                for (char& c : band_key)
                    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
                if (!std::binary_search(band_set.begin(), band_set.end(), band_key)) continue;
            }
            g.total += 1;
            const std::string_view grid = model::trim_unicode_whitespace(q->gridsquare);
            if (grid.empty()) {
                g.unlocated += 1;
                continue;
            }
            g.located.push_back(Located{prefix_of(q->call), q->call, model::ascii_upper(grid), &view, q,
                                        static_cast<uint32_t>(at), channels_of(*q, marks_for(*marks, view.id))});
        }
        std::sort(g.located.begin(), g.located.end(), key_less);
    });

    uint64_t total = 0, unlocated = 0;
    std::unordered_map<std::string_view, uint64_t> raw_bands;
    for (const Gathered& g : parts) {
        total += g.total;
        unlocated += g.unlocated;
        for (const auto& [text, n] : g.raw_bands) raw_bands[text] += n;
    }
    // Band texts are counted as written and folded to lower case once here.
    std::unordered_map<std::string, uint64_t> band_counts;
    for (const auto& [text, n] : raw_bands)
        if (!text.empty()) band_counts[statistics::ascii_lower(text)] += n;

    // The sorted ranges merged into key order, equal keys grouped into stations as they come.
    // Only the stations written are kept; the rest are counted.
    std::vector<size_t> next(parts.size(), 0);
    std::vector<Station> stations;
    size_t station_count = 0;
    while (true) {
        const Located* first = nullptr;
        for (size_t p = 0; p < parts.size(); ++p)
            if (next[p] < parts[p].located.size() && (!first || key_less(parts[p].located[next[p]], *first)))
                first = &parts[p].located[next[p]];
        if (!first) break;
        const Located key = *first;
        const Located* row = nullptr;
        uint64_t count = 0;
        uint8_t channels = 0;
        for (size_t p = 0; p < parts.size(); ++p) {
            const std::vector<Located>& list = parts[p].located;
            for (; next[p] < list.size() && same_key(list[next[p]], key); ++next[p]) {
                const Located& c = list[next[p]];
                count += 1;
                channels |= c.channels;
                // The latest start is the row; of equal starts the one earlier in the view list.
                if (!row) {
                    row = &c;
                    continue;
                }
                const int order = row->qso->start_utc.compare(c.qso->start_utc);
                if (order < 0 || (order == 0 && c.position < row->position)) row = &c;
            }
        }
        station_count += 1;
        if (stations.size() < kMapStationCap) stations.push_back(Station{key.call, key.grid, row->view, count, channels});
    }
    parts.clear();

    // The reply's members in ascending key order: bands, omitted, stations, total, unlocated.
    std::vector<const std::pair<const std::string, uint64_t>*> bands;
    for (const auto& entry : band_counts) bands.push_back(&entry);
    std::sort(bands.begin(), bands.end(), [](auto* a, auto* b) {
        if (statistics::compare_bands_by_edge(a->first, b->first)) return true;
        if (statistics::compare_bands_by_edge(b->first, a->first)) return false;
        return a->first < b->first;
    });
    std::string head = "{\"bands\":[";
    for (size_t i = 0; i < bands.size(); ++i) {
        if (i) head += ',';
        head += "{\"band\":";
        json::append_quoted(head, bands[i]->first);
        head += ",\"count\":";
        json::append_u64(head, bands[i]->second);
        head += '}';
    }
    head += "],\"omitted\":";
    json::append_u64(head, station_count - stations.size());
    head += ",\"stations\":[";

    // Each station's text is counted (with the comma before it), then every range of stations
    // is written into its place: the reply is held once, and never copied.
    const size_t written = stations.size();
    std::vector<size_t> at(written + 1, 0);
    const size_t pieces = read_workers(written, kWriteStations);
    run_ranges(written, pieces, [&](size_t, size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            CountSink count{i ? size_t{1} : size_t{0}};
            put_station(count, stations[i]);
            at[i + 1] = count.n;
        }
    });
    at[0] = head.size();
    for (size_t i = 0; i < written; ++i) at[i + 1] += at[i];
    std::string out;
    const size_t size = at[written];
    out.reserve(size + 64);
    // Large replies go into huge pages where the system offers them, and their pages are made
    // present by the workers, range by range, before the text is sized: faulting them in one at
    // a time on one thread would cost more than writing the text.
    constexpr uintptr_t kHuge = uintptr_t{2} << 20;
    if (size >= 2 * kHuge) {
        const uintptr_t begin = (reinterpret_cast<uintptr_t>(out.data()) + kHuge - 1) & ~(kHuge - 1);
        const uintptr_t end = (reinterpret_cast<uintptr_t>(out.data()) + size) & ~(kHuge - 1);
        if (end > begin) {
            (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#ifdef MADV_POPULATE_WRITE
            const size_t huge_pages = (end - begin) / kHuge;
            run_ranges(huge_pages, std::min(pieces, huge_pages), [&](size_t, size_t first, size_t last) {
                // Only a hint: on a system without it the pages fault in as the text is sized.
                (void)madvise(reinterpret_cast<void*>(begin + first * kHuge), (last - first) * kHuge, MADV_POPULATE_WRITE);
            });
#endif
        }
    }
    out.resize(size);
    std::memcpy(out.data(), head.data(), head.size());
    run_ranges(written, pieces, [&](size_t, size_t begin, size_t end) {
        PlaceSink place{out.data() + at[begin]};
        for (size_t i = begin; i < end; ++i) {
            if (i) place.put(',');
            put_station(place, stations[i]);
        }
        // The counting and the writing are one writer: a difference is a fault of this code.
        if (place.at != out.data() + at[end]) throw Error("map_rows: station text size mismatch");
    });
    out += "],\"total\":";
    json::append_u64(out, total);
    out += ",\"unlocated\":";
    json::append_u64(out, unlocated);
    out += '}';
    return json::Value::raw(std::move(out));
}

}  // namespace vantrel::desktop
