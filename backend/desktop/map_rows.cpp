// The map_rows request: the log's contacts grouped into stations (call and locator).
//
// A station keeps references into the view cache, and the reply is written straight into one
// text whose room is reserved up front, so the reply is never held twice. At most
// kMapStationCap stations are written; the rest, in key order, are counted in `omitted`.
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <unordered_map>
#include <string>
#include <vector>

#include "desktop/dispatch.h"
#include "desktop/log_arms.h"
#include "desktop/log_reads.h"
#include "desktop/row_filter.h"
#include "desktop/view_cache.h"
#include "desktop/view_text.h"
#include "json/writer.h"
#include "model/text.h"
#include "statistics/confirmations.h"

namespace vantrel::desktop {
namespace {

struct StationKey {
    std::string_view call;
    std::string grid;  // trimmed, ASCII upper-cased
    bool operator<(const StationKey& o) const {
        const int c = call.compare(o.call);
        return c != 0 ? c < 0 : grid < o.grid;
    }
};

struct Station {
    const store::QsoView* row = nullptr;
    const model::Qso* row_qso = nullptr;
    uint64_t count = 0;
    uint8_t channels = 0;  // bit i: statistics::kChannels[i]
};

// The locator lettering of the log screens: pairs 1-2 upper case, 5-6, 9-10, ... lower case.
std::string locator_lettering(std::string grid) {
    for (size_t i = 4; i < grid.size(); ++i)
        if ((i / 2) % 2 == 0 && grid[i] >= 'A' && grid[i] <= 'Z') grid[i] = static_cast<char>(grid[i] - 'A' + 'a');
    return grid;
}

// At least the written size of the text of a contact (each byte escapes to at most six).
size_t qso_text_bound(const model::Qso& q) {
    size_t n = q.station_callsign.size() + q.call.size() + q.operator_.size() + q.start_utc.size() +
               q.band.size() + q.mode.size() + q.submode.size() + q.rst_sent.size() + q.rst_rcvd.size() +
               q.gridsquare.size() + q.my_gridsquare.size() + q.comment.size() + (q.end_utc ? q.end_utc->size() : 0);
    for (const auto& [k, v] : q.fields) n += k.size() + v.size() + 3;
    for (const auto& r : q.references) n += r.program.size() + r.code.size() + 40;
    return 6 * n + 400;
}

size_t view_text_bound(const store::QsoView& view) {
    size_t n = 120;
    for (const store::Variant& v : view.variants) {
        n += 6 * v.head.size() + 120;
        n += v.change.carries_qso() ? qso_text_bound(v.change.qso) : 64 + 600 * v.change.erased.size();
    }
    return n;
}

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

    std::map<std::string, uint64_t, std::less<>> band_counts;
    // Stations are gathered in a hash map and put in key order once at the end.
    struct KeyHash {
        size_t operator()(const StationKey& k) const {
            return std::hash<std::string_view>()(k.call) * 31 + std::hash<std::string>()(k.grid);
        }
    };
    struct KeyEqual {
        bool operator()(const StationKey& a, const StationKey& b) const { return a.call == b.call && a.grid == b.grid; }
    };
    std::unordered_map<StationKey, Station, KeyHash, KeyEqual> gathered;
    gathered.reserve(cache->views.size());
    uint64_t total = 0, unlocated = 0;
    std::string band_key;
    for (const auto& shared : cache->views) {
        const store::QsoView& view = *shared;
        const model::Qso* q = live_qso(view);
        if (!q) continue;
        if (!needle.empty() && !matches_query(*q, needle)) continue;
        band_key.assign(q->band);
        for (char& c : band_key)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (auto found = band_counts.find(std::string_view(band_key)); found != band_counts.end())
            found->second += 1;
        else
            band_counts.emplace(band_key, 1);
        if (!band_set.empty() && !std::binary_search(band_set.begin(), band_set.end(), band_key)) continue;
        total += 1;
        std::string_view grid = model::trim_unicode_whitespace(q->gridsquare);
        if (grid.empty()) {
            unlocated += 1;
            continue;
        }
        Station& s = gathered[StationKey{q->call, model::ascii_upper(grid)}];
        if (!s.row) {
            s.row = &view;
            s.row_qso = q;
        }
        s.count += 1;
        const std::vector<std::string>& m = marks_for(*marks, view.id);
        for (size_t i = 0; i < std::size(statistics::kChannels); ++i)
            if (statistics::is_confirmed_by(statistics::kChannels[i], *q, m)) s.channels |= uint8_t(1u << i);
        if (s.row_qso->start_utc < q->start_utc) {
            s.row = &view;
            s.row_qso = q;
        }
    }

    std::vector<const std::pair<const StationKey, Station>*> stations;
    stations.reserve(gathered.size());
    for (const auto& entry : gathered) stations.push_back(&entry);
    std::sort(stations.begin(), stations.end(), [](auto* a, auto* b) { return a->first < b->first; });

    // The reply's members in ascending key order: bands, omitted, stations, total, unlocated.
    std::vector<const std::pair<const std::string, uint64_t>*> bands;
    for (const auto& entry : band_counts)
        if (!entry.first.empty()) bands.push_back(&entry);
    std::stable_sort(bands.begin(), bands.end(),
                     [](auto* a, auto* b) { return statistics::compare_bands_by_edge(a->first, b->first); });
    const size_t written = std::min(stations.size(), kMapStationCap);
    size_t bound = 256 + 64 * bands.size();
    for (const auto& b : bands) bound += 6 * b->first.size();
    {
        size_t i = 0;
        for (auto it = stations.begin(); i < written; ++it, ++i)
            bound += 200 + 6 * ((*it)->first.call.size() + (*it)->first.grid.size()) + view_text_bound(*(*it)->second.row);
    }
    std::string out;
    out.reserve(bound);  // untouched room costs address space only
    // Large replies are written into huge pages where the system offers them: a fault per
    // 4 KiB page would cost more than writing the text.
    if (bound >= (size_t{4} << 20)) {
        const uintptr_t begin = (reinterpret_cast<uintptr_t>(out.data()) + (uintptr_t{2} << 20) - 1) & ~((uintptr_t{2} << 20) - 1);
        const uintptr_t end = (reinterpret_cast<uintptr_t>(out.data()) + bound) & ~((uintptr_t{2} << 20) - 1);
        if (end > begin) (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    }
    out += "{\"bands\":[";
    for (size_t i = 0; i < bands.size(); ++i) {
        if (i) out += ',';
        out += "{\"band\":";
        json::append_quoted(out, bands[i]->first);
        out += ",\"count\":";
        out += std::to_string(bands[i]->second);
        out += '}';
    }
    out += "],\"omitted\":";
    out += std::to_string(stations.size() - written);
    out += ",\"stations\":[";
    size_t i = 0;
    for (auto it = stations.begin(); i < written; ++it, ++i) {
        const Station& s = (*it)->second;
        if (i) out += ',';
        out += "{\"call\":";
        json::append_quoted(out, (*it)->first.call);
        out += ",\"channels\":[";
        bool first = true;
        for (size_t c = 0; c < std::size(statistics::kChannels); ++c) {
            if (!(s.channels & (1u << c))) continue;
            if (!first) out += ',';
            first = false;
            out += '"';
            out += statistics::channel_name(statistics::kChannels[c]);
            out += '"';
        }
        out += "],\"count\":";
        out += std::to_string(s.count);
        out += ",\"grid\":";
        json::append_quoted(out, locator_lettering((*it)->first.grid));
        out += ",\"row\":";
        append_view_text(out, *s.row);
        out += '}';
    }
    out += "],\"total\":";
    out += std::to_string(total);
    out += ",\"unlocated\":";
    out += std::to_string(unlocated);
    out += '}';
    return json::Value::raw(std::move(out));
}

}  // namespace vantrel::desktop
