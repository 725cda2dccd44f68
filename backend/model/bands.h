#pragma once
// The band table, modes and mode groups: constant data and pure functions.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "json/decode.h"
#include "json/value.h"

namespace vantrel::model {

// One row of the band table; both edges inclusive.
struct Band {
    std::string_view name;
    uint64_t low_hz = 0;
    uint64_t high_hz = 0;
};

// The 33 ADIF bands in ascending frequency (the band order).
std::span<const Band> band_table();
// The name of the row whose edges enclose `hz` (the table's own text), or none.
std::optional<std::string_view> band_for_frequency(uint64_t hz);
// {"name","low_hz","high_hz"} in that order.
json::Value to_value(const Band& band);

enum class ModeGroup { Cw, Phone, Data, Image, Other };

// "CW", "PHONE", "DATA", "IMAGE", "OTHER".
std::string_view mode_group_name(ModeGroup group);
// The group with exactly this name, or none.
std::optional<ModeGroup> mode_group_from_name(std::string_view name);
json::Value to_value(ModeGroup group);
// A group from its name, compared case-sensitively (or the enumeration's {name: null} form).
ModeGroup read_mode_group(const json::Decoder& d, const json::Value& v);

// The group of a mode: "CW", "PHONE", "DATA" or "IMAGE"; "" for an empty or blank mode.
std::string_view mode_group(std::string_view mode);

// The 32 modes offered to the interface, in display order.
std::span<const std::string_view> mode_list();

}  // namespace vantrel::model
