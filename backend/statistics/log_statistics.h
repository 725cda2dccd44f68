#pragma once
// The statistics of the log under the contact table's filter, computed in one pass.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"
#include "model/qso.h"

namespace vantrel::statistics {

struct YearCount {
    int32_t year = 0;
    uint64_t count = 0;
};

struct BandStats {
    std::string band;
    uint64_t cw = 0, phone = 0, data = 0, total = 0, today = 0;
};

struct ModeStats {
    std::string mode;
    uint64_t total = 0, today = 0;
};

struct Odx {
    uint32_t km = 0;
    std::string call;
    std::string gridsquare;
    std::string start_utc;
};

struct VhfBand {
    std::string band;
    uint64_t squares = 0;
    std::optional<Odx> odx;
};

struct Confirmations {
    uint64_t confirmed = 0, card = 0, lotw = 0, eqsl = 0, qrz = 0, file = 0, cards_sent = 0, cards_awaited = 0;
};

enum class DxccStatus { Worked, Confirmed };

struct LogStatistics {
    uint64_t qsos = 0;
    uint64_t calls = 0;
    uint64_t squares = 0;
    uint32_t years_on_air = 0;
    std::vector<YearCount> years;
    std::vector<BandStats> bands;
    uint64_t today = 0;
    std::vector<ModeStats> modes;
    std::map<std::string, std::map<std::string, DxccStatus>> dxcc;
    std::vector<VhfBand> vhf;
    Confirmations confirmations;
};

struct Date {
    int32_t year = 1970;
    uint32_t month = 1;
    uint32_t day = 1;
};

// One contact that counts, with its confirmation marks ("QRZ", "Plik"; may be empty).
struct CountedContact {
    const model::Qso* qso = nullptr;
    const std::vector<std::string>* marks = nullptr;
};

// The caller has already kept only the live contacts that pass its filter, in view-list order.
// `home_locator` stands in for a contact without my_gridsquare. Never fails.
LogStatistics log_statistics(const std::vector<CountedContact>& contacts, std::string_view home_locator, Date today);

// The JSON object, members in ascending key order.
json::Value to_value(const LogStatistics& stats);

// Latitude and longitude of a locator's centre in degrees, or none.
struct Centre {
    double latitude = 0;
    double longitude = 0;
};
std::optional<Centre> locator_centre(std::string_view locator);
// Haversine on a sphere of diameter 12742 km, rounded, held to the u32 range.
uint32_t great_circle_km(Centre a, Centre b);

// The entity number of a numeric extra field's value: optional "+", digits, 1..`max`, as plain decimal.
std::optional<std::string> entity_number_of(std::string_view value, unsigned max);

}  // namespace vantrel::statistics
