#include "adif/record.h"

#include <algorithm>
#include <cstdio>

#include "base/time.h"
#include "model/bands.h"
#include "model/references.h"
#include "model/text.h"
#include "base/ascii.h"
#include "model/validate.h"

namespace vantrel::adif {
namespace {

using model::Reference;
using model::Side;

constexpr std::string_view kCoreNames[] = {
    "QSO_DATE",      "TIME_ON", "QSO_DATE_OFF", "TIME_OFF", "FREQ",     "CALL",        "STATION_CALLSIGN",
    "OPERATOR",      "BAND",    "MODE",         "SUBMODE",  "RST_SENT", "RST_RCVD",    "GRIDSQUARE",
    "MY_GRIDSQUARE", "COMMENT", "SIG",          "SIG_INFO", "MY_SIG",   "MY_SIG_INFO",
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool all_digits(std::string_view s) { return std::all_of(s.begin(), s.end(), is_digit); }

std::string_view get(const AdifRecord& record, std::string_view name) {
    auto it = record.find(std::string(name));
    return it == record.end() ? std::string_view{} : std::string_view(it->second);
}

bool is_blank(std::string_view text) { return model::trim_unicode_whitespace(text).empty(); }

bool valid_locator(std::string_view s) {
    if (s.size() != 0 && s.size() != 4 && s.size() != 6 && s.size() != 8) return false;
    for (size_t i = 0; i < s.size(); ++i) {
        const bool letters = (i / 2) % 2 == 0;
        if (letters ? !is_letter(s[i]) : !is_digit(s[i])) return false;
    }
    return true;
}

// Decodes one UTF-8 character at `i` (the text is valid UTF-8), advancing `i`.
char32_t next_char(std::string_view s, size_t& i) {
    const auto b = static_cast<unsigned char>(s[i]);
    size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    len = std::min(len, s.size() - i);
    char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += len;
    return c;
}

std::string without_whitespace(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size();) {
        const size_t at = i;
        const char32_t c = next_char(s, i);
        if (!model::is_unicode_whitespace(c)) out.append(s.substr(at, i - at));
    }
    return out;
}

void split_pieces(std::vector<Reference>& refs, const std::string& program, Side side, std::string_view value, bool wwff_rule) {
    while (true) {
        const size_t comma = value.find(',');
        const std::string_view piece = model::trim_unicode_whitespace(value.substr(0, comma));
        if (!piece.empty()) {
            std::string p = program;
            if (wwff_rule && program == "WWFF")
                if (std::optional<std::string> national = wwff_national_program(piece)) p = std::move(*national);
            refs.push_back(Reference{std::move(p), std::string(piece), side});
        }
        if (comma == std::string_view::npos) break;
        value.remove_prefix(comma + 1);
    }
}

// A text past the contact's bound for it is cut to the longest start within it that ends on a
// character boundary: a comment pasted too long costs its end, never the contact.
void cut_to(std::string& text, size_t bound, bool* cut) {
    if (text.size() <= bound) return;
    size_t at = bound;
    while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
    text.resize(at);
    if (cut) *cut = true;
}

void sort_references(std::vector<Reference>& refs) {
    std::stable_sort(refs.begin(), refs.end(), [](const Reference& a, const Reference& b) {
        if (a.program != b.program) return a.program < b.program;
        if (a.code != b.code) return a.code < b.code;
        return a.side == Side::Remote && b.side == Side::Local;
    });
}

// Many loggers write a park or summit both as SIG/SIG_INFO and as its _REF field, for the
// readers of each, and not always in one letter case (SIG pota with k-0001 beside POTA_REF
// K-0001), or the national WWFF program beside WWFF itself: what the award rules count as one
// reference is kept once: with the national program where one of them names it, and the code
// that sorts first (capitals do). Sorted again, as a program or code may have changed.
void merge_same_references(std::vector<Reference>& refs) {
    std::vector<Reference> kept;
    kept.reserve(refs.size());
    for (Reference& r : refs) {
        const auto same = std::find_if(kept.begin(), kept.end(), [&](const Reference& k) { return model::same_reference(k, r); });
        if (same == kept.end()) {
            kept.push_back(std::move(r));
            continue;
        }
        if (ascii_iequal(same->program, "WWFF") && !ascii_iequal(r.program, "WWFF")) same->program = std::move(r.program);
        if (r.code < same->code) same->code = std::move(r.code);
    }
    refs = std::move(kept);
    sort_references(refs);
}

// The locator rule: the member, or empty with the given text kept under `given_field`.
void take_locator(model::Qso& q, std::string& member, std::string_view raw, std::string_view given_field, bool* cut) {
    const std::string upper = unicode_upper(raw);
    std::string compact = without_whitespace(upper);
    if (compact.size() == 10 &&
        std::all_of(compact.begin(), compact.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }) &&
        valid_locator(std::string_view(compact).substr(0, 8)))
        compact.resize(8);
    if (valid_locator(compact)) {
        member = model::locator_case(compact);
        return;
    }
    member.clear();
    if (std::optional<std::string> kept = clean_field_value(upper, cut)) q.fields[std::string(given_field)] = std::move(*kept);
}

uint64_t parse_frequency(std::string_view freq) {
    const std::string_view trimmed = model::trim_unicode_whitespace(freq);
    const size_t dot = trimmed.find('.');
    const std::string_view whole = trimmed.substr(0, dot);
    const std::string_view fraction = dot == std::string_view::npos ? std::string_view{} : trimmed.substr(dot + 1);
    if (whole.empty() || !all_digits(whole) || !all_digits(fraction))
        throw Error("frequency is not a number: " + shown_input(trimmed));
    uint64_t mhz = 0;
    for (char c : whole) {
        const uint64_t d = static_cast<uint64_t>(c - '0');
        if (mhz > (UINT64_MAX - d) / 10) throw Error("number too large to fit in target type");
        mhz = mhz * 10 + d;
    }
    std::string six(fraction.substr(0, 6));
    six.resize(6, '0');
    const uint64_t part = std::stoull(six);
    // A value in hertz past 64 bits is far above any band: the contact rules' own refusal.
    if (mhz > (UINT64_MAX - part) / 1'000'000) throw Error("invalid frequency");
    return mhz * 1'000'000 + part;
}

// The day after an ADIF date (8 digits), as 8 digits. Only called for a date whose digits are in
// place; one that is no real date fails as the contact's start anyway.
std::string next_date(std::string_view date) {
    const auto number = [&](size_t at, size_t n) {
        unsigned v = 0;
        for (size_t i = at; i < at + n; ++i) v = v * 10 + static_cast<unsigned>(date[i] - '0');
        return v;
    };
    int64_t y = number(0, 4);
    unsigned m = number(4, 2), d = number(6, 2);
    civil_from_days(days_from_civil(y, m, d) + 1, y, m, d);
    char out[16];
    std::snprintf(out, sizeof out, "%04lld%02u%02u", static_cast<long long>(y), m, d);
    return out;
}

// The end of a contact: QSO_DATE_OFF with TIME_OFF (TIME_ON when TIME_OFF is empty); or, as many
// loggers write it, TIME_OFF alone, on the start's date or on the next day when it is earlier
// than the start. `names` gets the names of the date and time fields it was made of.
std::optional<std::string> end_instant(const AdifRecord& record, const std::string& start,
                                       std::pair<std::string_view, std::string_view>& names) {
    const std::string_view date_off = get(record, "QSO_DATE_OFF");
    std::string_view time_off = get(record, "TIME_OFF");
    if (!date_off.empty()) {
        names = {"QSO_DATE_OFF", "TIME_OFF"};
        if (time_off.empty()) {
            time_off = get(record, "TIME_ON");
            names.second = "TIME_ON";
        }
        return adif_instant(date_off, time_off);
    }
    if (time_off.empty()) return std::nullopt;
    const std::string_view date = get(record, "QSO_DATE");
    names = {"QSO_DATE", "TIME_OFF"};
    std::string end = adif_instant(date, time_off);
    if (end < start) end = adif_instant(next_date(date), time_off);
    return end;
}

// The contact rules' messages for an impossible date or time and for the limits name no field;
// after such a failure the record's own fields say which one it was, and the rule's message
// stays as the cause.
[[noreturn]] void name_the_field(const Error& failure, const AdifRecord& record, const model::Qso& q,
                                 const std::pair<std::string_view, std::string_view>& end_names) {
    // The reading message an instant fails with, or "".
    const auto reading_failure = [](std::string_view instant) -> std::string {
        try {
            parse_rfc3339(instant);
            return {};
        } catch (const Error& e) {
            return e.what();
        }
    };
    const auto fields_of = [&](std::string_view date_name, std::string_view time_name) {
        return std::string(date_name) + " " + std::string(get(record, date_name)) + " with " + std::string(time_name) + " " +
               std::string(get(record, time_name)) + " is not a real date and time";
    };
    const std::string_view rule = failure.what();
    if (rule == "QSO exceeds limits") {
        if (q.comment.size() > 4096)
            throw Error("COMMENT is " + std::to_string(q.comment.size()) + " bytes, over the limit of 4 KiB", failure);
        if (q.references.size() > 32)
            throw Error("the record gives " + std::to_string(q.references.size()) +
                            " references (SIG_INFO, MY_SIG_INFO, IOTA and the _REF fields), over the limit of 32",
                        failure);
    } else if (reading_failure(q.start_utc) == rule) {
        throw Error(fields_of("QSO_DATE", "TIME_ON"), failure);
    } else if (q.end_utc && reading_failure(*q.end_utc) == rule) {
        throw Error(fields_of(end_names.first, end_names.second), failure);
    }
    throw failure;
}

}  // namespace

std::string adif_instant(std::string_view date, std::string_view time) {
    if (date.size() != 8 || !all_digits(date)) throw Error("QSO_DATE must be YYYYMMDD, got " + shown_input(date));
    if ((time.size() != 4 && time.size() != 6) || !all_digits(time))
        throw Error("time must be HHMM or HHMMSS, got " + shown_input(time));
    std::string out;
    out.reserve(20);
    out.append(date.substr(0, 4)).append("-").append(date.substr(4, 2)).append("-").append(date.substr(6, 2));
    out.append("T").append(time.substr(0, 2)).append(":").append(time.substr(2, 2)).append(":");
    out.append(time.size() == 6 ? time.substr(4, 2) : std::string_view("00"));
    out.append("Z");
    return out;
}

std::optional<std::string> clean_field_value(std::string_view value, bool* cut) {
    std::string out;
    out.reserve(value.size());
    for (size_t i = 0; i < value.size();) {
        const size_t at = i;
        const char32_t c = next_char(value, i);
        if (c == '\r' && i < value.size() && value[i] == '\n') continue;  // CR LF keeps only the LF
        if (c < 0x20 && c != '\t' && c != '\n') continue;
        if (c >= 0x7F && c <= 0x9F) continue;
        out.append(value.substr(at, i - at));
    }
    if (is_blank(out)) return std::nullopt;
    if (out.size() > 4096) {
        size_t at = 4096;
        while (at > 0 && (static_cast<unsigned char>(out[at]) & 0xC0) == 0x80) --at;
        out.resize(at);
        if (cut) *cut = true;
    }
    return out;
}

std::optional<std::string> wwff_national_program(std::string_view code) {
    const size_t dash = code.find('-');
    if (dash == std::string_view::npos || dash != 4 || dash + 1 >= code.size()) return std::nullopt;
    std::string prefix = ascii_upper(code.substr(0, 4));
    for (char c : prefix)
        if (!(is_digit(c) || (c >= 'A' && c <= 'Z'))) return std::nullopt;
    if (prefix[2] != 'F' || prefix[3] != 'F') return std::nullopt;
    return prefix;
}

model::Qso adif_record_to_qso(const AdifRecord& record, std::string_view default_station, bool* cut) {
    model::Qso q;
    q.start_utc = adif_instant(get(record, "QSO_DATE"), get(record, "TIME_ON"));

    std::string station = unicode_upper(get(record, "STATION_CALLSIGN"));
    const std::string op = unicode_upper(get(record, "OPERATOR"));
    if (station.empty()) station = op;
    if (station.empty()) station = unicode_upper(default_station);
    if (station.empty()) throw Error(std::string(kUnownedMessage));
    q.operator_ = op.empty() ? station : op;
    q.station_callsign = std::move(station);

    q.band = std::string(get(record, "BAND"));
    if (const std::string_view freq = get(record, "FREQ"); !freq.empty()) {
        q.frequency_hz = parse_frequency(freq);
        if (q.band.empty())
            if (auto band = model::band_for_frequency(*q.frequency_hz)) q.band = std::string(*band);
    }

    std::pair<std::string_view, std::string_view> end_names;
    q.end_utc = end_instant(record, q.start_utc, end_names);

    q.call = unicode_upper(get(record, "CALL"));
    q.mode = unicode_upper(get(record, "MODE"));
    q.submode = unicode_upper(get(record, "SUBMODE"));
    q.rst_sent = std::string(get(record, "RST_SENT"));
    q.rst_rcvd = std::string(get(record, "RST_RCVD"));
    q.comment = std::string(get(record, "COMMENT"));
    cut_to(q.comment, model::kMaxCommentBytes, cut);
    cut_to(q.band, model::kMaxBandBytes, cut);
    for (std::string* text : {&q.mode, &q.submode, &q.rst_sent, &q.rst_rcvd}) cut_to(*text, model::kMaxShortTextBytes, cut);

    const struct {
        std::string_view sig, info;
        Side side;
    } pairs[] = {{"SIG", "SIG_INFO", Side::Remote}, {"MY_SIG", "MY_SIG_INFO", Side::Local}};
    for (const auto& pair : pairs) {
        const std::string program = unicode_upper(model::trim_unicode_whitespace(get(record, pair.sig)));
        const std::string_view info = get(record, pair.info);
        if (!program.empty() && !is_blank(info)) split_pieces(q.references, program, pair.side, info, false);
        else if (!program.empty()) q.fields[std::string(pair.sig)] = program;
        else if (!is_blank(info)) q.fields[std::string(pair.info)] = std::string(info);
    }

    for (const auto& [name, value] : record) {
        if (std::find(std::begin(kCoreNames), std::end(kCoreNames), name) != std::end(kCoreNames)) continue;
        std::string_view rest = name;
        Side side = Side::Remote;
        if (rest.starts_with("MY_")) {
            rest.remove_prefix(3);
            side = Side::Local;
        }
        if (rest == "IOTA") {
            split_pieces(q.references, "IOTA", side, value, true);
            continue;
        }
        if (rest.size() > 4 && rest.ends_with("_REF")) {
            split_pieces(q.references, std::string(rest.substr(0, rest.size() - 4)), side, value, true);
            continue;
        }
        if (std::optional<std::string> cleaned = clean_field_value(value, cut)) q.fields[name] = std::move(*cleaned);
    }

    take_locator(q, q.gridsquare, get(record, "GRIDSQUARE"), kGridGivenField, cut);
    take_locator(q, q.my_gridsquare, get(record, "MY_GRIDSQUARE"), kMyGridGivenField, cut);

    sort_references(q.references);
    merge_same_references(q.references);
    try {
        model::validate_qso(q);
    } catch (const Error& e) {
        name_the_field(e, record, q, end_names);
    }
    return q;
}

}  // namespace vantrel::adif
