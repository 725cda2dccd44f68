/*
 * Decides which contacts count as the same, by keys and by distance in time. Exact keys include
 * the start minute as text; loose keys leave time out, and the two indexes then pick the entry
 * nearest in minutes. Hits carry a position in the list given to the constructor, so that list's
 * order must stay unchanged while hits are used.
 */
#include "qrz/matching.h"

#include <cstdlib>

#include "claim/callsign.h"
#include "cty/match_keys.h"
#include "base/time.h"
#include "model/text.h"
#include "base/ascii.h"

namespace vantrel::qrz {
namespace {

std::string_view trim(std::string_view s) { return model::trim_unicode_whitespace(s); }

// Cuts "2024-03-05T14:07:31Z" to "2024-03-05T14:07". A UTF-8 continuation byte at position 16
// means the cut would split a character, so the result is empty.
std::string start_minute_text(const std::string& start) {
    if (start.size() < 16) return {};
    if (start.size() > 16 && (static_cast<unsigned char>(start[16]) & 0xC0) == 0x80) return {};
    return start.substr(0, 16);
}

// The first entry with the smallest |d| among those `fits` accepts.
template <class Entries, class Fits>
std::optional<MatchHit> closest(const Entries& entries, int64_t minute, Fits fits) {
    // `d` is entry minus query, so a positive value means the entry is later. With entries at -1
    // and +1 the earlier one in the list wins, because only a strictly smaller distance replaces
    // it.
    std::optional<MatchHit> best;
    for (const auto& e : entries) {
        const int64_t d = e.minute - minute;
        if (!fits(e, d)) continue;
        if (!best || std::llabs(d) < std::llabs(best->minutes)) best = MatchHit{e.position, d};
    }
    return best;
}

}  // namespace

ExactMatchKey exact_match_key(const model::Qso& qso) {
    return {ascii_upper(qso.station_callsign), cty::base_callsign(qso.call), ascii_lower(qso.band), cty::mode_match_key(qso),
            start_minute_text(qso.start_utc)};
}

bool exact_match(const model::Qso& a, const model::Qso& b) { return exact_match_key(a) == exact_match_key(b); }

// The order of the parts matters: StationCallIndex reads band and mode as elements 2 and 3.
LooseMatchKey loose_match_key(const model::Qso& qso) {
    return {ascii_upper(trim(qso.station_callsign)), cty::base_callsign(qso.call), ascii_lower(trim(qso.band)),
            cty::mode_match_key(qso)};
}

std::optional<int64_t> start_minute(std::string_view start_utc) {
    if (!is_rfc3339(start_utc)) return std::nullopt;
    return parse_rfc3339(start_utc).seconds / 60;
}

// Rounds down, since division truncates toward zero: minute -1 belongs to day -1, not to day 0
// with minute 1.
int64_t minute_day(int64_t minute) {
    int64_t q = minute / 1440;
    if (minute % 1440 < 0) --q;
    return q;
}

NearIndex::NearIndex(const std::vector<const model::Qso*>& list) {
    for (size_t i = 0; i < list.size(); ++i)
        if (const auto m = start_minute(list[i]->start_utc)) entries_[loose_match_key(*list[i])].push_back({*m, i});
}

std::optional<MatchHit> NearIndex::find(const model::Qso& qso) const {
    const auto m = start_minute(qso.start_utc);
    if (!m) return std::nullopt;
    const auto it = entries_.find(loose_match_key(qso));
    if (it == entries_.end()) return std::nullopt;
    return closest(it->second, *m, [](const NearEntry&, int64_t d) { return std::llabs(d) <= 2; });
}

StationCallIndex::StationCallIndex(const std::vector<const model::Qso*>& list) {
    for (size_t i = 0; i < list.size(); ++i) {
        const model::Qso& q = *list[i];
        if (const auto m = start_minute(q.start_utc))
            entries_[StationCall{ascii_upper(q.station_callsign), claim::main_callsign(q.call)}].push_back(
                {*m, i, loose_match_key(q)});
    }
}

const std::vector<StationCallEntry>& StationCallIndex::candidates(const model::Qso& qso) const {
    // Static, so the returned reference stays valid when nothing is found.
    static const std::vector<StationCallEntry> none;
    const auto it = entries_.find(StationCall{ascii_upper(qso.station_callsign), claim::main_callsign(qso.call)});
    return it == entries_.end() ? none : it->second;
}

// Ignores the base callsign in the loose key; the index has already matched on
// claim::main_callsign. The 15 minutes may cross midnight: 23:55 and 00:05 are 10 apart and match.
std::optional<MatchHit> StationCallIndex::find_bare(const model::Qso& qso) const {
    const auto m = start_minute(qso.start_utc);
    if (!m) return std::nullopt;
    const LooseMatchKey key = loose_match_key(qso);
    return closest(candidates(qso), *m, [&](const StationCallEntry& e, int64_t d) {
        return e.loose[2] == key[2] && e.loose[3] == key[3] && std::llabs(d) <= 15;
    });
}

// Accepts any distance within one day, but 23:55 and 00:05 the next day do not match.
std::optional<MatchHit> StationCallIndex::find_same_day(const model::Qso& qso) const {
    const auto m = start_minute(qso.start_utc);
    if (!m) return std::nullopt;
    const LooseMatchKey key = loose_match_key(qso);
    const int64_t day = minute_day(*m);
    return closest(candidates(qso), *m, [&](const StationCallEntry& e, int64_t) {
        return e.loose[2] == key[2] && e.loose[3] == key[3] && minute_day(e.minute) == day;
    });
}

}  // namespace vantrel::qrz
