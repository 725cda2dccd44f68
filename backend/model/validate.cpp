/*
 * Checks a contact against format, length and consistency rules, and separately folds its IOTA
 * extra fields into the reference list. validate_qso only reads and throws at the first broken
 * rule, so the order of its checks decides which message the user sees. normalize_iota_references
 * edits the contact in place. Neither calls the other: validation accepts references in any order
 * and does not refuse a leftover IOTA field.
 */
#include "model/validate.h"

#include <algorithm>
#include <array>

#include "base/error.h"
#include "base/time.h"
#include "model/text.h"

namespace vantrel::model {
namespace {

constexpr const char* kCallsignMessage = "callsigns must be uppercase ASCII, digits or / (1..32 characters)";

// The ADIF names the record's own fields stand for; they cannot also be extra fields.
constexpr std::array<std::string_view, 16> kOwnAdifNames{
    "BAND",     "CALL",     "FREQ",     "MODE",     "COMMENT",    "SUBMODE",      "TIME_ON",       "OPERATOR",
    "QSO_DATE", "RST_RCVD", "RST_SENT", "TIME_OFF", "GRIDSQUARE", "QSO_DATE_OFF", "MY_GRIDSQUARE", "STATION_CALLSIGN",
};

bool upper_alnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The limit counts bytes, which here equals characters because only ASCII passes. Lowercase
// letters are refused, not converted.
bool valid_callsign(std::string_view s, bool allow_hyphen) {
    if (s.empty() || s.size() > 32) return false;
    return std::all_of(s.begin(), s.end(), [&](char c) { return upper_alnum(c) || c == '/' || (allow_hyphen && c == '-'); });
}

bool valid_locator(std::string_view s) {
    if (s.size() != 4 && s.size() != 6 && s.size() != 8) return false;
    for (size_t i = 0; i < s.size(); ++i) {
        // For "JO91ab", i = 4 gives pair 2, an even number, so a letter of either case is
        // expected; i = 3 gives pair 1, so a digit.
        bool letters = (i / 2) % 2 == 0;  // pairs 1 and 3 letters, pairs 2 and 4 digits
        if (letters ? !ascii_letter(s[i]) : !ascii_digit(s[i])) return false;
    }
    return true;
}

bool valid_field_name(std::string_view s) {
    if (s.empty() || s.size() > 64) return false;
    return std::all_of(s.begin(), s.end(), [](char c) { return upper_alnum(c) || c == '_'; });
}

// Tab and line feed are the only control characters a value may hold; C1 controls
// (U+0080..U+009F, in UTF-8 the lead byte C2 with 80..9F) are refused like DEL.
bool valid_field_value(std::string_view s) {
    if (s.empty() || s.size() > 4096) return false;
    for (size_t i = 0; i < s.size(); ++i) {
        auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x20 && b != 0x09 && b != 0x0A) return false;
        if (b == 0x7F) return false;
        // Only the pair is refused: C2 85 fails while C2 A0, a no-break space, passes.
        if (b == 0xC2 && i + 1 < s.size()) {
            auto next = static_cast<unsigned char>(s[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return false;
        }
    }
    return true;
}

// Reads a time for rules 4/14 and checks the "Z" suffix; returns the instant.
Timestamp read_utc(std::string_view text, const char* suffix_message) {
    Timestamp t = parse_rfc3339(text);
    if (t.offset_minutes != 0 || !t.upper_z) throw Error(suffix_message);
    return t;
}

void take_iota_field(Qso& q, const std::string& name, Side side) {
    auto it = q.fields.find(name);
    if (it == q.fields.end()) return;
    // The value is moved out before the erase because the pieces below are views into it and the
    // map entry is about to go.
    const std::string value = std::move(it->second);
    q.fields.erase(it);
    std::string_view rest = value;
    while (true) {
        size_t comma = rest.find(',');
        // Without a further comma, substr gets npos as its length and takes all that is left.
        std::string_view piece = trim_unicode_whitespace(rest.substr(0, comma));
        if (!piece.empty()) {
            // Upper-casing comes before the duplicate search, so "eu-005, ,EU-005" adds a single
            // EU-005: the blank piece is skipped and the last one is already present.
            Reference ref{"IOTA", unicode_upper(piece), side};
            if (std::find(q.references.begin(), q.references.end(), ref) == q.references.end())
                q.references.push_back(std::move(ref));
        }
        // Has to leave before remove_prefix: npos + 1 wraps to 0, which would remove nothing and
        // repeat the last piece forever.
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
}

}  // namespace

void validate_qso(const Qso& q) {
    auto swl = q.fields.find("SWL");
    // Only the exact value "Y" counts. It permits hyphens in the station callsign and the
    // operator, but not in the callsign of the other party.
    const bool listener = swl != q.fields.end() && swl->second == "Y";

    if (!valid_callsign(q.station_callsign, listener)) throw Error(kCallsignMessage);
    if (!valid_callsign(q.call, false)) throw Error(kCallsignMessage);
    if (!valid_callsign(q.operator_, listener)) throw Error(kCallsignMessage);
    const Timestamp start = read_utc(q.start_utc, "start_utc must end in Z");
    if (q.band.empty() || q.band.size() > kMaxBandBytes) throw Error("invalid band");
    if (q.mode.empty() || q.mode.size() > kMaxShortTextBytes) throw Error("invalid mode");
    if (q.comment.size() > kMaxCommentBytes || q.references.size() > 32) throw Error("QSO exceeds limits");
    // An absent frequency is fine; a present one must lie in 1 to 10^12, both ends included.
    if (q.frequency_hz && (*q.frequency_hz < 1 || *q.frequency_hz > 1'000'000'000'000ULL)) throw Error("invalid frequency");
    if (q.submode.size() > kMaxShortTextBytes) throw Error("invalid submode");
    if (q.rst_sent.size() > kMaxShortTextBytes || q.rst_rcvd.size() > kMaxShortTextBytes) throw Error("invalid signal report");
    // An empty locator means none was given and passes; the same holds for my_gridsquare.
    if (!q.gridsquare.empty() && !valid_locator(q.gridsquare)) throw Error("invalid grid locator");
    if (!q.my_gridsquare.empty() && !valid_locator(q.my_gridsquare)) throw Error("invalid grid locator");
    if (q.end_utc) {
        const Timestamp end = read_utc(*q.end_utc, "end_utc must end in Z");
        // Equal start and end times are accepted.
        if (end < start) throw Error("QSO cannot end before it starts");
    }
    if (q.fields.size() > 128) throw Error("too many extra fields");
    for (const auto& [name, value] : q.fields) {
        if (!valid_field_name(name)) throw Error("extra field names must be ADIF names: uppercase, digits or _");
        // Runs after the name check, so the name quoted in the message holds only uppercase
        // letters, digits and underscores, 64 at most.
        if (std::find(kOwnAdifNames.begin(), kOwnAdifNames.end(), name) != kOwnAdifNames.end())
            throw Error(name + " is already a field of this record; it cannot also be an extra field");
        if (!valid_field_value(value)) throw Error("invalid value for extra field " + name);
    }
    for (size_t i = 0; i < q.references.size(); ++i) {
        const Reference& r = q.references[i];
        if (r.program.empty() || r.program.size() > 128 || r.code.empty() || r.code.size() > 128)
            throw Error("invalid reference");
        // Searches only the entries before i, so an entry is not compared with itself. The list
        // was capped at 32 above, which keeps this nested search cheap.
        if (std::find(q.references.begin(), q.references.begin() + static_cast<std::ptrdiff_t>(i), r) !=
            q.references.begin() + static_cast<std::ptrdiff_t>(i))
            throw Error("duplicate reference");
    }
}

void normalize_iota_references(Qso& q) {
    // Both fields are taken before the sort, so the new references land in order with the old
    // ones. A field is removed even if it yields nothing, as with the value ",".
    take_iota_field(q, "IOTA", Side::Remote);
    take_iota_field(q, "MY_IOTA", Side::Local);
    std::stable_sort(q.references.begin(), q.references.end(), [](const Reference& a, const Reference& b) {
        if (a.program != b.program) return a.program < b.program;
        if (a.code != b.code) return a.code < b.code;
        // Remote before local.
        return a.side == Side::Remote && b.side == Side::Local;
    });
}

}  // namespace vantrel::model
