#pragma once
// The country table: prefix rows with alias lists (cty.csv), read once into two hash maps whose
// keys and continents point into the embedded text, and the entity of a callsign from them.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vantrel::cty {

struct CountryEntity {
    std::string_view continent;
    int32_t latitude = 0;   // hundredths of a degree, north positive
    int32_t longitude = 0;  // hundredths of a degree, EAST positive
    uint16_t dxcc = 0;
    uint8_t cq_zone = 0;
    uint8_t itu_zone = 0;
    bool operator==(const CountryEntity&) const = default;
};

// FNV-1a: callsign keys are short, and this beats the library's general-purpose hash on them.
struct KeyHash {
    size_t operator()(std::string_view s) const noexcept {
        uint64_t h = 1469598103934665603ull;
        for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
        return static_cast<size_t>(h ^ (h >> 29));
    }
};
using EntityMap = std::unordered_map<std::string_view, CountryEntity, KeyHash>;

struct CountryTable {
    EntityMap exact_calls;
    EntityMap prefixes;
    size_t longest_prefix = 0;
    // Which prefix lengths exist after each leading pair of callsign characters (bit n for
    // length n, lengths 2..15), and which single characters are prefixes: a call probes only
    // lengths that some key has. Keys longer than 15 bytes turn the filter off.
    uint16_t lengths_after[37][37] = {};
    bool single[37] = {};
    bool filtered = true;
};

// One line cut at "," into at most ten pieces, the tenth keeping any further commas.
std::vector<std::string_view> country_line_fields(std::string_view line);

// The table of `text`; bad lines, tokens and values are skipped or defaulted, never reported.
// The table refers into `text`, which must outlive it.
CountryTable parse_country_table(std::string_view text);

// The table of the embedded data, built once on first use and shared read-only.
const CountryTable& country_table();

// The entry of `prefixes` whose key is the first n bytes of `call`.
std::optional<CountryEntity> lookup_prefix(const CountryTable& table, std::string_view call, size_t n);

// The entity of a callsign: exact calls, portable suffixes, the "/digit" rewrite, then the
// longest matching prefix. None for anything unusable.
std::optional<CountryEntity> callsign_entity(const CountryTable& table, std::string_view call);
std::optional<CountryEntity> callsign_entity(std::string_view call);

}  // namespace vantrel::cty
