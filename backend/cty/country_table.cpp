/*
 * Turns the embedded country text into two maps, one of exact calls and one of prefixes, and finds
 * the entity of a callsign in them. parse_country_table splits each line into fields, builds an
 * entity and passes each alias token to add_token, which files a copy with the token's own
 * overrides. add_token also records which prefix lengths occur, and longest_prefix_of uses that to
 * skip useless map lookups, so both must agree on call_index and the bit layout. callsign_entity
 * cleans a call, tries it as an exact call and then decides which part of it goes to the prefix
 * search. The shared table is built once, on first use.
 */
#include "cty/country_table.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <mutex>
#include <string>

#include "cty/embedded.h"
#include "model/text.h"

namespace vantrel::cty {
namespace {

constexpr size_t kFieldCount = 10;

// Digits with an optional leading "+", nothing else, within `max`.
template <class T>
std::optional<T> read_unsigned(std::string_view s, unsigned max) {
    // A lone plus sign leaves nothing and is refused below. The caller must pass a max that fits
    // T, since the final cast would otherwise cut the value: with 255, the text 300 gives no value
    // instead of 44.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    unsigned value = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > max) return std::nullopt;
    }
    return static_cast<T>(value);
}

// Degrees with two decimals as whole hundredths; a text that is no number gives 0.
int32_t hundredths(std::string_view field) {
    std::string_view s = model::trim_unicode_whitespace(field);
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
        // std::from_chars takes no plus sign, so it is removed first. Without this test +-5 would
        // then be read as -5.
        if (!s.empty() && s.front() == '-') return 0;
    }
    double value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // The number must use up the whole text, so trailing letters give 0 as well.
    if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return 0;
    // std::from_chars also accepts nan and inf. A NaN would pass both range tests below and reach
    // the cast, where the result is undefined; infinities are caught by the limits.
    if (std::isnan(value)) return 0;
    const double scaled = std::round(value * 100.0);  // halves away from zero
    if (scaled >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    if (scaled <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(scaled);
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The alias tokens of field 10, split at runs of white space (Unicode white space included).
template <class Each>
void each_token(std::string_view list, Each&& each) {
    while (!list.empty() && list.back() == ';') list.remove_suffix(1);
    size_t i = 0;
    while (i < list.size()) {
        // Multi-byte white space is rare enough to test only when a byte is not ASCII.
        auto space_at = [&](size_t at, size_t& len) {
            len = 1;
            if (is_space(list[at])) return true;
            if (static_cast<unsigned char>(list[at]) < 0x80) return false;
            // Tries slices of two and three bytes, enough for the white space in Unicode: U+00A0
            // takes two bytes and U+3000 takes three.
            for (size_t n = 2; n <= 3 && at + n <= list.size(); ++n)
                if (model::trim_unicode_whitespace(list.substr(at, n)).empty()) {
                    len = n;
                    return true;
                }
            return false;
        };
        size_t len;
        if (space_at(i, len)) {
            i += len;
            continue;
        }
        // The character at i is known not to be white space, so the token has at least one byte
        // and the outer loop always advances.
        size_t j = i;
        while (j < list.size() && !space_at(j, len)) ++j;
        each(list.substr(i, j - i));
        i = j;
    }
}

// A callsign character's place in the length filter, or -1.
int call_index(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= '0' && c <= '9') return 26 + (c - '0');
    if (c == '/') return 36;
    return -1;
}

bool is_opener(char c) { return c == '(' || c == '[' || c == '<' || c == '{' || c == '~'; }

char closer_of(char opener) {
    switch (opener) {
        case '(': return ')';
        case '[': return ']';
        case '<': return '>';
        case '{': return '}';
        default: return '~';
    }
}

// A token is a key followed by optional bracketed overrides, with a leading = marking an exact
// call. AB(4)[7]{NA} files prefix AB with CQ zone 4, ITU zone 7 and continent NA, whatever the
// line said. Groups in < > or ~ ~ are stepped over.
void add_token(CountryTable& table, std::string_view token, const CountryEntity& row) {
    const bool exact = !token.empty() && token.front() == '=';
    if (exact) token.remove_prefix(1);
    size_t key_end = 0;
    while (key_end < token.size() && !is_opener(token[key_end])) ++key_end;
    const std::string_view key = token.substr(0, key_end);
    // Works on a copy, so overrides stay with this token and the line's other tokens start from
    // the plain row.
    CountryEntity entity = row;
    size_t at = key_end;
    while (at < token.size()) {
        const char opener = token[at];
        const size_t close = token.find(closer_of(opener), at + 1);
        if (close == std::string_view::npos) break;  // groups read so far keep their effect
        const std::string_view inner = token.substr(at + 1, close - at - 1);
        if (opener == '(') {
            // A zone that is no number up to 255 leaves the row's zone in place.
            if (auto z = read_unsigned<uint8_t>(inner, 255)) entity.cq_zone = *z;
        } else if (opener == '[') {
            if (auto z = read_unsigned<uint8_t>(inner, 255)) entity.itu_zone = *z;
        } else if (opener == '{') {
            entity.continent = inner;
        }
        at = close + 1;
    }
    if (key.empty()) return;
    if (exact) {
        table.exact_calls.insert_or_assign(key, entity);
    } else {
        // A later token with the same key replaces the earlier one, so the order of lines in the
        // text matters.
        table.prefixes.insert_or_assign(key, entity);
        if (key.size() > table.longest_prefix) table.longest_prefix = key.size();
        const int first = call_index(key[0]);
        // Each length is one bit of a 16-bit mask, so 15 is the longest it can hold. One longer
        // key turns the filter off for the whole table; otherwise that key would never be found.
        // AB sets bit 2 of lengths_after[0][1].
        if (key.size() > 15) table.filtered = false;
        else if (key.size() == 1 && first >= 0) table.single[first] = true;
        else if (key.size() > 1 && first >= 0 && call_index(key[1]) >= 0)
            table.lengths_after[first][call_index(key[1])] |= static_cast<uint16_t>(1u << key.size());
        // A key with any other character can never equal a cleaned call: it needs no bit.
    }
}

bool is_call_char(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/'; }

// Matches whole parts in upper case. MM and AM are not in the list because callsign_entity handles
// them before it strips suffixes.
bool is_portable_suffix(std::string_view p) {
    static constexpr std::string_view kSuffixes[] = {"A", "B", "J", "M", "P", "R", "LH", "AG", "AE", "KT", "YL", "QRP", "QRPP"};
    for (std::string_view s : kSuffixes)
        if (p == s) return true;
    return false;
}

std::optional<CountryEntity> find(const EntityMap& map, std::string_view key) {
    const auto it = map.find(key);
    if (it == map.end()) return std::nullopt;
    return it->second;
}

// `text` holds callsign characters only.
std::optional<CountryEntity> longest_prefix_of(const CountryTable& table, std::string_view text) {
    if (text.empty()) return std::nullopt;
    const size_t longest = text.size() < table.longest_prefix ? text.size() : table.longest_prefix;
    if (!table.filtered) {
        for (size_t n = longest; n >= 1; --n)
            if (auto e = find(table.prefixes, text.substr(0, n))) return e;
        return std::nullopt;
    }
    const int first = call_index(text[0]);
    if (longest >= 2) {
        // A set bit says only that some prefix with these two first characters has that length, so
        // the map lookup still decides. If the longest prefix has 4 characters, a call of 6 starts
        // at length 4. The shift stays below 16 because longer keys clear filtered.
        const uint16_t lengths = table.lengths_after[first][call_index(text[1])];
        for (size_t n = longest; n >= 2; --n)
            if ((lengths >> n) & 1u)
                if (auto e = find(table.prefixes, text.substr(0, n))) return e;
    }
    if (table.single[first]) return find(table.prefixes, text.substr(0, 1));
    return std::nullopt;
}

}  // namespace

// Cuts at the first nine commas at most, so the tenth piece keeps any further commas. A line with
// fewer commas returns fewer pieces, which the caller uses to skip it.
std::vector<std::string_view> country_line_fields(std::string_view line) {
    std::vector<std::string_view> pieces;
    pieces.reserve(kFieldCount);
    while (pieces.size() + 1 < kFieldCount) {
        const size_t comma = line.find(',');
        if (comma == std::string_view::npos) break;
        pieces.push_back(line.substr(0, comma));
        line.remove_prefix(comma + 1);
    }
    pieces.push_back(line);
    return pieces;
}

CountryTable parse_country_table(std::string_view text) {
    CountryTable table;
    table.exact_calls.reserve(32768);
    table.prefixes.reserve(8192);
    while (!text.empty()) {
        const size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
        // The carriage return is removed only as part of a line ending; a last line without a line
        // feed keeps it.
        if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::vector<std::string_view> f = country_line_fields(line);
        if (f.size() != kFieldCount) continue;
        const auto dxcc = read_unsigned<uint16_t>(f[2], 65535);
        const auto cq = read_unsigned<uint8_t>(f[4], 255);
        const auto itu = read_unsigned<uint8_t>(f[5], 255);
        // Without these three numbers the line gives no usable entity, so its tokens are skipped
        // too. Unreadable coordinates merely become 0.
        if (!dxcc || !cq || !itu) continue;
        CountryEntity row;
        row.continent = f[3];
        row.latitude = hundredths(f[6]);
        const int32_t west = hundredths(f[7]);
        // The text counts west as positive and the table counts east, so 87.90 is stored as -8790.
        // The smallest int32_t has no positive counterpart, hence the separate case.
        row.longitude = west == std::numeric_limits<int32_t>::min() ? std::numeric_limits<int32_t>::max() : -west;
        row.dxcc = *dxcc;
        row.cq_zone = *cq;
        row.itu_zone = *itu;
        each_token(f[9], [&](std::string_view token) { add_token(table, token, row); });
    }
    return table;
}

const CountryTable& country_table() {
    static std::once_flag once;
    static const CountryTable* table = nullptr;
    // Concurrent first callers wait until the table is complete. It is never deleted, so
    // references to it stay valid up to program exit.
    std::call_once(once, [] { table = new CountryTable(parse_country_table(embedded_country_table())); });
    return *table;
}

// Tests exactly the first n characters, without falling back to shorter prefixes and without
// cleaning the call.
std::optional<CountryEntity> lookup_prefix(const CountryTable& table, std::string_view call, size_t n) {
    if (table.prefixes.empty() || n > call.size()) return std::nullopt;
    return find(table.prefixes, call.substr(0, n));
}

std::optional<CountryEntity> callsign_entity(const CountryTable& table, std::string_view call) {
    // Most calls need no trimming, and ASCII blanks need no decoding.
    std::string_view trimmed = call;
    while (!trimmed.empty() && is_space(trimmed.front())) trimmed.remove_prefix(1);
    while (!trimmed.empty() && is_space(trimmed.back())) trimmed.remove_suffix(1);
    if (!trimmed.empty() &&
        (static_cast<unsigned char>(trimmed.front()) >= 0x80 || static_cast<unsigned char>(trimmed.back()) >= 0x80))
        trimmed = model::trim_unicode_whitespace(trimmed);
    if (trimmed.empty()) return std::nullopt;
    // Calls are short: the upper-cased copy stays in the small-string buffer.
    std::string text(trimmed);
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        // One character outside letters, digits and slash rejects the whole call. This also
        // upholds the precondition of longest_prefix_of.
        if (!is_call_char(c)) return std::nullopt;
    }
    // Comes before any splitting, so an exact entry that includes a slash wins over every rule
    // below, the one for MM and AM included.
    if (auto e = find(table.exact_calls, text)) return e;
    if (text.find('/') == std::string::npos) return longest_prefix_of(table, text);

    // Sixteen parts fit without allocating; the seventeenth moves them all to the vector. The
    // parts are views into text, which must not change from here on.
    std::string_view parts[16];
    size_t count = 0;
    std::vector<std::string_view> many;
    {
        std::string_view rest = text;
        while (true) {
            const size_t slash = rest.find('/');
            const std::string_view part = rest.substr(0, slash);
            if (count < 16) parts[count] = part;
            else {
                if (many.empty()) many.assign(parts, parts + 16);
                many.push_back(part);
            }
            ++count;
            if (slash == std::string_view::npos) break;
            rest.remove_prefix(slash + 1);
        }
    }
    const std::string_view* p = many.empty() ? parts : many.data();
    // With these endings the call gives no entity at all, rather than that of its prefix.
    if (count >= 2 && (p[count - 1] == "MM" || p[count - 1] == "AM")) return std::nullopt;
    // Kept to tell whether a suffix was removed. The loop below stops at one part, so a call made
    // up of suffixes still has something left to look up.
    const size_t all = count;
    while (count >= 2 && is_portable_suffix(p[count - 1])) --count;
    if (count != all) {
        // The remaining parts are a prefix of the text: joining them again is a cut.
        const size_t joined = static_cast<size_t>(p[count - 1].data() + p[count - 1].size() - text.data());
        if (auto e = find(table.exact_calls, std::string_view(text).substr(0, joined))) return e;
    }
    if (count == 1) return longest_prefix_of(table, p[0]);
    if (count == 2 && p[1].size() == 1 && p[1][0] >= '0' && p[1][0] <= '9') {
        std::string first(p[0]);
        const size_t digit = first.find_last_of("0123456789");
        if (digit == std::string::npos) return std::nullopt;
        // A single digit after the slash replaces the last digit of the call: XY1Z/7 is looked up
        // as XY7Z.
        first[digit] = p[1][0];
        return longest_prefix_of(table, first);
    }
    std::optional<std::string_view> chosen;
    for (size_t i = 0; i < count; ++i) {
        const std::string_view part = p[i];
        if (part.find_first_not_of("0123456789") == std::string_view::npos) continue;  // digits only or empty
        // The shortest remaining part is taken as the prefix, so F/XY1Z is looked up as F. With
        // equal lengths the earlier part stays.
        if (!chosen || part.size() < chosen->size()) chosen = part;
    }
    if (!chosen) return std::nullopt;
    return longest_prefix_of(table, *chosen);
}

std::optional<CountryEntity> callsign_entity(std::string_view call) { return callsign_entity(country_table(), call); }

}  // namespace vantrel::cty
