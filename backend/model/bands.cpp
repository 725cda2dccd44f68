/*
 * Answers which amateur band a frequency lies in and which group a mode belongs to, from tables
 * fixed at compile time. Bands are found by a binary search that relies on the order of their
 * table; modes are trimmed, upper-cased and looked up in short lists. Group names and ModeGroup
 * values are converted into each other by position, so the order of the names is part of the
 * contract. The JSON functions build on the same tables.
 */
#include "model/bands.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "model/text.h"
#include "base/ascii.h"

namespace vantrel::model {
namespace {

// Both limits belong to the band. Rows must ascend and not overlap, or the search in
// band_for_frequency fails; this is why 5m begins at 54,000,001, one hertz above the end of 6m.
// The upper rows do not fit into 32 bits.
constexpr std::array<Band, 33> kBands{{
    {"2190m", 135'700, 137'800},
    {"630m", 472'000, 479'000},
    {"560m", 501'000, 504'000},
    {"160m", 1'800'000, 2'000'000},
    {"80m", 3'500'000, 4'000'000},
    {"60m", 5'060'000, 5'450'000},
    {"40m", 7'000'000, 7'300'000},
    {"30m", 10'100'000, 10'150'000},
    {"20m", 14'000'000, 14'350'000},
    {"17m", 18'068'000, 18'168'000},
    {"15m", 21'000'000, 21'450'000},
    {"12m", 24'890'000, 24'990'000},
    {"10m", 28'000'000, 29'700'000},
    {"8m", 40'000'000, 45'000'000},
    {"6m", 50'000'000, 54'000'000},
    {"5m", 54'000'001, 69'900'000},
    {"4m", 70'000'000, 71'000'000},
    {"2m", 144'000'000, 148'000'000},
    {"1.25m", 222'000'000, 225'000'000},
    {"70cm", 420'000'000, 450'000'000},
    {"33cm", 902'000'000, 928'000'000},
    {"23cm", 1'240'000'000, 1'300'000'000},
    {"13cm", 2'300'000'000, 2'450'000'000},
    {"9cm", 3'300'000'000, 3'500'000'000},
    {"6cm", 5'650'000'000, 5'925'000'000},
    {"3cm", 10'000'000'000, 10'500'000'000},
    {"1.25cm", 24'000'000'000, 24'250'000'000},
    {"6mm", 47'000'000'000, 47'200'000'000},
    {"4mm", 75'500'000'000, 81'000'000'000},
    {"2.5mm", 119'980'000'000, 123'000'000'000},
    {"2mm", 134'000'000'000, 149'000'000'000},
    {"1mm", 241'000'000'000, 250'000'000'000},
    {"submm", 300'000'000'000, 7'500'000'000'000},
}};

constexpr std::array<std::string_view, 32> kModes{
    "SSB",    "CW",     "FM",       "AM",   "FT8",   "FT4",    "RTTY",         "PSK",   "JT65",  "JT9", "MFSK",
    "JS8",    "OLIVIA", "CONTESTI", "HELL", "SSTV",  "ATV",    "DIGITALVOICE", "DSTAR", "C4FM",  "DMR", "PKT",
    "MSK144", "FSK441", "Q65",      "WSPR", "ARDOP", "DOMINO", "PAC",          "ROS",   "THROB", "VOI",
};

// The position is the numeric value of the ModeGroup, so a new order here must go with the same
// order in the enum. mode_group also picks its results by index.
constexpr std::array<std::string_view, 5> kGroupNames{"CW", "PHONE", "DATA", "IMAGE", "OTHER"};

// Entries must be in upper case, as mode_group compares them with upper-cased text. Names outside
// kModes, such as USB and LSB, are recognised too.
constexpr std::string_view kPhoneModes[] = {"AM",  "FM",   "DV",    "SSB",   "USB",    "LSB",         "DMR",
                                            "M17", "C4FM", "PHONE", "DSTAR", "FREEDV", "DIGITALVOICE"};
constexpr std::string_view kImageModes[] = {"ATV", "FAX", "SSTV", "IMAGE"};

template <size_t N>
bool contains(const std::string_view (&list)[N], std::string_view s) {
    return std::find(std::begin(list), std::end(list), s) != std::end(list);
}

}  // namespace

std::span<const Band> band_table() { return kBands; }

std::optional<std::string_view> band_for_frequency(uint64_t hz) {
    // The rows ascend without overlap: the first row not ending below hz is the only candidate.
    auto it = std::lower_bound(kBands.begin(), kBands.end(), hz, [](const Band& b, uint64_t f) { return b.high_hz < f; });
    // For 14,074,000 the search stops at 20m, which holds it. For 14,400,000 it stops at 17m,
    // which starts higher, so the frequency is in no band.
    if (it == kBands.end() || hz < it->low_hz) return std::nullopt;
    return it->name;
}

json::Value to_value(const Band& band) {
    json::Value v = json::Value::object();
    v.add("name", json::Value::string(std::string(band.name)));
    v.add("low_hz", json::Value::from_u64(band.low_hz));
    v.add("high_hz", json::Value::from_u64(band.high_hz));
    return v;
}

std::string_view mode_group_name(ModeGroup group) { return kGroupNames[static_cast<size_t>(group)]; }

// The comparison is exact: "PHONE" is found, "phone" is not.
std::optional<ModeGroup> mode_group_from_name(std::string_view name) {
    for (size_t i = 0; i < kGroupNames.size(); ++i)
        if (kGroupNames[i] == name) return static_cast<ModeGroup>(i);
    return std::nullopt;
}

json::Value to_value(ModeGroup group) { return json::Value::string(std::string(mode_group_name(group))); }

ModeGroup read_mode_group(const json::Decoder& d, const json::Value& v) {
    // Built once from kGroupNames, so the index that the decoder returns is the enum value.
    static const std::vector<std::string_view> names(kGroupNames.begin(), kGroupNames.end());
    return static_cast<ModeGroup>(d.variant(v, names));
}

// A blank mode gives an empty text and not a group. A mode in none of the lists counts as DATA, so
// " usb " gives PHONE, while FT8 and an unknown name both give DATA. OTHER is not returned from
// here.
std::string_view mode_group(std::string_view mode) {
    std::string_view trimmed = trim_unicode_whitespace(mode);
    if (trimmed.empty()) return "";
    const std::string upper = ascii_upper(trimmed);
    if (upper == "CW") return kGroupNames[0];
    if (contains(kPhoneModes, upper)) return kGroupNames[1];
    if (contains(kImageModes, upper)) return kGroupNames[3];
    return kGroupNames[2];
}

std::span<const std::string_view> mode_list() { return kModes; }

}  // namespace vantrel::model
