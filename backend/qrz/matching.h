#pragma once
// The keys and searches that tie a QRZ record to a contact of the log: exact (same station,
// base callsign, band, mode key and start minute), near (loose key, at most 2 minutes apart),
// bare (same station and main callsign, band and mode key, at most 15 minutes) and same day.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "model/qso.h"

namespace vantrel::qrz {

using ExactMatchKey = std::array<std::string, 5>;  // station, call, band, mode, start minute text
using LooseMatchKey = std::array<std::string, 4>;  // station, call, band, mode (trimmed)

ExactMatchKey exact_match_key(const model::Qso& qso);
LooseMatchKey loose_match_key(const model::Qso& qso);

// For the lookups by key whose order nothing depends on.
struct MatchKeyHash {
    template <size_t N>
    size_t operator()(const std::array<std::string, N>& key) const noexcept {
        size_t h = 0;
        for (const std::string& part : key) h = h * 1000003u ^ std::hash<std::string>{}(part);
        return h;
    }
};

// Same station (ASCII case ignored), base callsign, band (ASCII case ignored), mode key and
// start-minute text (the first 16 bytes of start_utc; two missing ones are equal).
bool exact_match(const model::Qso& a, const model::Qso& b);

// Whole minutes since 1970 of an RFC 3339 start, truncated toward zero; none when it does not read.
std::optional<int64_t> start_minute(std::string_view start_utc);

struct MatchHit {
    size_t position = 0;
    int64_t minutes = 0;  // the entry's start minute minus the searched contact's
};

struct NearEntry {
    int64_t minute;
    size_t position;
};
struct StationCallEntry {
    int64_t minute;
    size_t position;
    LooseMatchKey loose;
};

class NearIndex {
public:
    explicit NearIndex(const std::vector<const model::Qso*>& list);
    std::optional<MatchHit> find(const model::Qso& qso) const;

private:
    std::unordered_map<LooseMatchKey, std::vector<NearEntry>, MatchKeyHash> entries_;
};

class StationCallIndex {
public:
    explicit StationCallIndex(const std::vector<const model::Qso*>& list);
    // The entries under the contact's upper-cased station and main callsign, in list order.
    const std::vector<StationCallEntry>& candidates(const model::Qso& qso) const;
    std::optional<MatchHit> find_bare(const model::Qso& qso) const;
    std::optional<MatchHit> find_same_day(const model::Qso& qso) const;

private:
    using StationCall = std::array<std::string, 2>;  // upper-cased station, main callsign
    std::unordered_map<StationCall, std::vector<StationCallEntry>, MatchKeyHash> entries_;
};

// Floor division by a day of minutes, so days before 1970 count the same way.
int64_t minute_day(int64_t minute);

}  // namespace vantrel::qrz
