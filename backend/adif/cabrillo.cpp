/*
 * Groups logged contacts into contest sessions and writes one session as Cabrillo text.
 * contest_sessions and select_contest_qsos cut the log by the same rule, so a session's contest
 * and start find its contacts again as long as both get the same log. write_cabrillo takes
 * contacts in the order given, turns each into ten column values, and pads the lines only once the
 * column widths are known. cabrillo_columns and cabrillo_qso_line give the same lines one at a
 * time. Contacts are borrowed through non-null pointers, and no state is kept between calls.
 */
#include "adif/cabrillo.h"

#include <algorithm>
#include <array>
#include <optional>

#include "base/time.h"
#include "model/bands.h"
#include "model/text.h"
#include "base/ascii.h"
#include "adif/record.h"

namespace vantrel::adif {
namespace {

// The view points into the contact's own map, so it must not outlive the contact or a change of
// that field. A missing field and an empty one look the same to callers.
std::string_view field(const model::Qso& q, const char* name) {
    auto it = q.fields.find(name);
    return it == q.fields.end() ? std::string_view{} : std::string_view(it->second);
}

std::string trimmed_upper(std::string_view s) { return ascii_upper(model::trim_unicode_whitespace(s)); }

// What the log shows is upper-cased letter by letter, not only in ASCII: "Jürgen" is "JÜRGEN".
std::string written_upper(std::string_view s) { return unicode_upper(model::trim_unicode_whitespace(s)); }

// A value put into a line holds no line break: it could otherwise add header or QSO lines.
std::string one_line(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s)
        if (c != '\r' && c != '\n') out += c;
    return out;
}

// A time that cannot be parsed becomes none, so one bad contact does not stop the grouping of the
// whole log.
std::optional<int64_t> instant_seconds(std::string_view text) {
    try {
        return parse_rfc3339(text).seconds;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Characters, not bytes: "SP1ÄBC" takes six places of a line as a reader sees it.
size_t characters(std::string_view s) {
    size_t n = 0;
    for (char c : s)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

std::string pad_right(std::string s, size_t width) {
    // A text at or past the width stays whole; the test also keeps the unsigned width - n from
    // wrapping.
    if (const size_t n = characters(s); n < width) s.append(width - n, ' ');
    return s;
}
std::string pad_left(std::string s, size_t width) {
    if (const size_t n = characters(s); n < width) s.insert(0, width - n, ' ');
    return s;
}

// Tried in this order: the designator of a listed band, the logged frequency divided by 1000, the
// band's lower edge divided by 1000, nothing. A 2m contact whose band the table knows gives 144
// even when it has an exact frequency; 14025000 Hz on a band outside the list gives 14025.
std::string frequency_column(const model::Qso& q) {
    static const std::pair<std::string_view, std::string_view> designators[] = {
        {"6m", "50"},     {"4m", "70"},     {"2m", "144"},     {"1.25m", "222"}, {"70cm", "432"}, {"33cm", "902"},
        {"23cm", "1.2G"}, {"13cm", "2.3G"}, {"9cm", "3.4G"},   {"6cm", "5.7G"},  {"3cm", "10G"},  {"1.25cm", "24G"},
        {"6mm", "47G"},   {"4mm", "75G"},   {"2.5mm", "122G"}, {"2mm", "134G"},  {"1mm", "241G"},
    };
    const std::string band = ascii_lower(model::trim_unicode_whitespace(q.band));
    const model::Band* row = nullptr;
    for (const model::Band& b : model::band_table())
        if (ascii_lower(b.name) == band) row = &b;
    if (row)
        for (const auto& [name, designator] : designators)
            if (name == row->name) return std::string(designator);
    if (q.frequency_hz) return std::to_string(*q.frequency_hz / 1000);
    if (row) return std::to_string(row->low_hz / 1000);
    return {};
}

std::vector<std::string> words(std::string_view s) {
    std::vector<std::string> out;
    std::string current;
    for (size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        // A sequence cut off by the end of the text is shortened to what is left, so the reads
        // below stay inside it.
        len = std::min(len, s.size() - i);
        char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
        // Each further byte adds six bits: C2 A0 starts as 2, and 2 * 64 + 32 gives U+00A0, the
        // no-break space.
        for (size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        if (model::is_unicode_whitespace(c)) {
            if (!current.empty()) out.push_back(std::move(current));
            // The move leaves the string in an unspecified state, so it is emptied before the next
            // word.
            current.clear();
        } else {
            current.append(s.substr(i, len));
        }
        i += len;
    }
    if (!current.empty()) out.push_back(std::move(current));
    return out;
}

std::string join(const std::vector<std::string>& parts, bool spaced) {
    std::string out;
    for (const std::string& p : parts) {
        if (!out.empty() && spaced) out += ' ';
        out += p;
    }
    return out;
}

// An exchange as written in a field: its words upper-cased, one space apart. The words are the
// exchange's fields ("12 MZ" is a serial and a province), so joining them would make one field
// of two.
std::string exchange_words(std::string_view text) {
    std::vector<std::string> parts = words(text);
    for (std::string& w : parts) w = unicode_upper(w);
    return one_line(join(parts, true));
}

}  // namespace

std::string qso_contest_id(const model::Qso& q) { return trimmed_upper(field(q, "CONTEST_ID")); }

// Sorts contacts by contest and time, then walks them once, extending the last session or opening
// a new one. Times are ordered as text, which follows the clock only when the stamps share one
// format and zone. Contacts without a contest are left out.
std::vector<ContestSession> contest_sessions(const std::vector<const model::Qso*>& qsos) {
    std::vector<std::pair<std::string, const model::Qso*>> pairs;
    for (const model::Qso* q : qsos) {
        std::string id = qso_contest_id(*q);
        if (!id.empty()) pairs.emplace_back(std::move(id), q);
    }
    // After this sort only the last session can take the next contact. Equal times keep the order
    // of the log, which decides whose station callsign a session carries.
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first < b.first;
        return a.second->start_utc < b.second->start_utc;
    });
    std::vector<ContestSession> sessions;
    const auto received_locator = [](const model::Qso& q) {
        for (const std::string& w : words(received_exchange(q, {})))
            if (is_locator(w)) return true;
        return false;
    };
    for (const auto& [id, q] : pairs) {
        if (!sessions.empty() && sessions.back().contest == id) {
            const auto end = instant_seconds(sessions.back().end);
            const auto at = instant_seconds(q->start_utc);
            // The gap runs from the previous contact, not from the start: contacts at hours 0, 20
            // and 40 have gaps of 72000 seconds, so one session spans 40 hours. A time that does
            // not parse opens a new session.
            if (end && at && *at - *end <= 86'400) {
                sessions.back().end = q->start_utc;
                sessions.back().count += 1;
                if (!sessions.back().exchange_locator) sessions.back().exchange_locator = received_locator(*q);
                continue;
            }
        }
        sessions.push_back(ContestSession{id, q->start_utc, q->start_utc, 1, q->station_callsign, received_locator(*q)});
    }
    std::stable_sort(sessions.begin(), sessions.end(),
                     [](const ContestSession& a, const ContestSession& b) { return a.start > b.start; });
    return sessions;
}

// Rebuilds the sessions to learn where the wanted one ends, since the caller gives just its
// contest and start. The start is compared byte for byte.
std::vector<const model::Qso*> select_contest_qsos(const std::vector<const model::Qso*>& qsos, std::string_view contest,
                                                   std::string_view start) {
    const std::string wanted = trimmed_upper(contest);
    const std::vector<ContestSession> sessions = contest_sessions(qsos);
    const ContestSession* session = nullptr;
    for (const ContestSession& s : sessions)
        if (s.contest == wanted && s.start == start) {
            session = &s;
            break;
        }
    std::vector<const model::Qso*> out;
    if (!session) return out;
    // Both ends count as inside. The contest is tested too, because contacts of another contest
    // can lie in the same span.
    for (const model::Qso* q : qsos)
        if (qso_contest_id(*q) == session->contest && q->start_utc >= session->start && q->start_utc <= session->end)
            out.push_back(q);
    std::stable_sort(out.begin(), out.end(),
                     [](const model::Qso* a, const model::Qso* b) { return a->start_utc < b->start_utc; });
    return out;
}

std::string cabrillo_mode(std::string_view mode) {
    // RTTY and FM are tested before the phone group, so they get their own codes whatever group
    // they belong to. A mode that matches nothing ends as DG.
    const std::string m = trimmed_upper(mode);
    if (m == "RTTY") return "RY";
    if (m == "CW") return "CW";
    if (m == "FM") return "FM";
    if (model::mode_group(m) == "PHONE") return "PH";
    return "DG";
}

// mode_code is a code from cabrillo_mode, not a mode name: a blank report becomes 59 with "PH" but
// 599 with "SSB".
std::string signal_report(std::string_view report, std::string_view mode_code) {
    const std::string_view r = model::trim_unicode_whitespace(report);
    if (!r.empty()) return one_line(r);
    return mode_code == "PH" || mode_code == "FM" ? "59" : "599";
}

namespace {

// Holds either the recorded words or the rebuilt parts: when given is filled, serial and grid stay
// empty.
struct SentParts {
    std::string given;  // the words of STX_STRING
    std::string serial;
    std::string grid;
};

SentParts sent_parts(const model::Qso& q, const CabrilloOptions& options) {
    SentParts parts;
    // What the contest logger recorded as sent is the exchange as it went out; the parts below
    // only rebuild it for contacts that do not have it.
    parts.given = exchange_words(field(q, "STX_STRING"));
    if (!parts.given.empty()) return parts;
    if (options.number) {
        parts.serial = one_line(model::trim_unicode_whitespace(field(q, "STX")));
        // With pad 3, "7" becomes "007" and "1234" stays. An absent serial stays empty instead of
        // turning into "000".
        if (!parts.serial.empty() && parts.serial.size() < options.pad)
            parts.serial.insert(0, options.pad - parts.serial.size(), '0');
    }
    if (options.locator) parts.grid = one_line(written_upper(q.my_gridsquare));
    return parts;
}

// Always a blank between the serial and the locator: "1JO90AB" is one word to a reader by words
// and wider than the template's column to one by position. The serial is as wide as the widest
// of the file, so that the locators of a file stand at one place too.
std::string sent_text(const SentParts& parts, size_t width) {
    if (!parts.given.empty()) return parts.given;
    if (parts.grid.empty()) return parts.serial;
    if (width == 0) return parts.grid;
    // With width 3, serial "7" stands three blanks before its locator. A contact without a serial
    // gets four blanks first, which keeps its locator in line with the others.
    return pad_right(parts.serial, width) + " " + parts.grid;
}

size_t serial_width(const std::vector<const model::Qso*>& qsos, const CabrilloOptions& options) {
    size_t width = 0;
    for (const model::Qso* q : qsos) {
        const SentParts parts = sent_parts(*q, options);
        // Only an exchange rebuilt with a locator is padded, so recorded exchanges and bare
        // serials do not count towards the width.
        if (parts.given.empty() && !parts.grid.empty()) width = std::max(width, characters(parts.serial));
    }
    return width;
}

}  // namespace

std::string sent_exchange(const model::Qso& q, const CabrilloOptions& options) {
    const SentParts parts = sent_parts(q, options);
    return sent_text(parts, characters(parts.serial));
}

std::string received_exchange(const model::Qso& q, const CabrilloOptions& options) {
    // Many contest loggers write only the received serial, as SRX: it is the exchange when there
    // is no SRX_STRING (or only a blank one).
    std::string given = exchange_words(field(q, "SRX_STRING"));
    return given.empty() ? exchange_words(field(q, "SRX")) : given;
}

namespace {

// The values of a QSO line's columns, the received exchange last.
std::array<std::string, 10> qso_values(const model::Qso& q, const CabrilloOptions& options, size_t serial) {
    const std::string mode = cabrillo_mode(q.mode);
    const std::string_view start = q.start_utc;
    // The pieces are cut at the fixed places of YYYY-MM-DDThh:mm: the date from 0, the hour from
    // 11, the minute from 14. A shorter text gives an empty date, or "00" for the part it lacks.
    const std::string date(start.size() >= 10 ? start.substr(0, 10) : std::string_view{});
    std::string time = start.size() >= 13 ? std::string(start.substr(11, 2)) : "00";
    time += start.size() >= 16 ? std::string(start.substr(14, 2)) : "00";
    // The order must match CabrilloColumns::widths index by index. A serial width of 0 leaves each
    // sent serial at its own width.
    return {frequency_column(q),
            mode,
            one_line(date),
            one_line(time),
            one_line(written_upper(q.station_callsign)),
            signal_report(q.rst_sent, mode),
            serial == 0 ? sent_exchange(q, options) : sent_text(sent_parts(q, options), serial),
            one_line(written_upper(q.call)),
            signal_report(q.rst_rcvd, mode),
            received_exchange(q, options)};
}

std::string qso_line(const std::array<std::string, 10>& values, const CabrilloColumns& columns) {
    std::string line = "QSO: ";
    for (size_t i = 0; i < 9; ++i) {
        // The frequency stands right-aligned, every other column left-aligned.
        line += i == 0 ? pad_left(values[i], columns.widths[i]) : pad_right(values[i], columns.widths[i]);
        line += ' ';
    }
    // The last column: no transmitter column follows, so it is not padded.
    line += values[9];
    // With an empty received exchange the line would end in the padding of the column before it;
    // that is removed here.
    const std::string_view kept = model::trim_unicode_whitespace(line);  // the line starts with "QSO:"
    return std::string(kept);
}

}  // namespace

CabrilloColumns cabrillo_columns(const std::vector<const model::Qso*>& qsos, const CabrilloOptions& options) {
    CabrilloColumns columns;
    // This comes first, because the sent exchanges measured below already contain the padded
    // serial.
    columns.serial = serial_width(qsos, options);
    for (const model::Qso* q : qsos) {
        const std::array<std::string, 10> values = qso_values(*q, options, columns.serial);
        for (size_t i = 0; i < 9; ++i) columns.widths[i] = std::max(columns.widths[i], characters(values[i]));
    }
    return columns;
}

// Matches the line write_cabrillo gives when the columns were measured over the same contacts with
// the same options.
std::string cabrillo_qso_line(const model::Qso& q, const CabrilloOptions& options, const CabrilloColumns& columns) {
    return qso_line(qso_values(q, options, columns.serial), columns);
}

// Neither selects nor sorts, so the caller passes one session's contacts in time order. Callsign
// and locator of the header come from the first contact. An empty list still gives a header and an
// end line, with a blank CALLSIGN.
std::string write_cabrillo(const std::vector<const model::Qso*>& qsos, std::string_view contest, const CabrilloOptions& options) {
    std::string out;
    const auto line = [&](std::string_view text) {
        out.append(text);
        out += "\r\n";
    };
    line("START-OF-LOG: 3.0");
    line("CONTEST: " + one_line(written_upper(contest)));
    line("CALLSIGN: " + (qsos.empty() ? std::string() : one_line(written_upper(qsos.front()->station_callsign))));
    const std::string category = one_line(model::trim_unicode_whitespace(options.category));
    if (!model::trim_unicode_whitespace(category).empty()) line("CATEGORY: " + category);
    if (!qsos.empty()) {
        const std::string grid = one_line(written_upper(qsos.front()->my_gridsquare));
        if (!grid.empty()) line("GRID-LOCATOR: " + grid);
    }
    line("CREATED-BY: " + std::string(kCreatedBy));
    // Values are kept between two passes: no line can be padded before every contact has been
    // measured.
    std::vector<std::array<std::string, 10>> values;
    values.reserve(qsos.size());
    CabrilloColumns columns;
    columns.serial = serial_width(qsos, options);
    for (const model::Qso* q : qsos) {
        values.push_back(qso_values(*q, options, columns.serial));
        for (size_t i = 0; i < 9; ++i) columns.widths[i] = std::max(columns.widths[i], characters(values.back()[i]));
    }
    for (const auto& v : values) line(qso_line(v, columns));
    line("END-OF-LOG:");
    return out;
}

std::string cabrillo_file_name(std::string_view station_callsign) {
    std::string call(model::trim_unicode_whitespace(station_callsign));
    if (call.empty()) return "vantrel.cbr";
    // A slash would act as a path separator: "SP1ÄBC/P" gives "SP1ÄBC-P.cbr".
    std::replace(call.begin(), call.end(), '/', '-');
    return call + ".cbr";
}

bool is_locator(std::string_view w) {
    // Checked first, so that the indexes used below exist for each length. The word must come
    // without blanks around it.
    if (w.size() != 4 && w.size() != 6 && w.size() != 8) return false;
    const auto letter = [](char c, char last) {
        const char u = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
        return u >= 'A' && u <= last;
    };
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    // The first two letters run from A to R, the third pair's from A to X: "JO90AB" passes, while
    // "SP90" fails because S lies past R.
    if (!letter(w[0], 'R') || !letter(w[1], 'R') || !digit(w[2]) || !digit(w[3])) return false;
    if (w.size() >= 6 && (!letter(w[4], 'X') || !letter(w[5], 'X'))) return false;
    if (w.size() == 8 && (!digit(w[6]) || !digit(w[7]))) return false;
    return true;
}

// The start goes out exactly as stored, so it can be handed back to select_contest_qsos, which
// needs the same text.
json::Value to_value(const ContestSession& s) {
    json::Value v = json::Value::object();
    v.add("contest", json::Value::string(s.contest));
    v.add("start", json::Value::string(s.start));
    v.add("end", json::Value::string(s.end));
    v.add("count", json::Value::from_u64(s.count));
    v.add("station", json::Value::string(s.station));
    v.add("exchange_locator", json::Value::from_bool(s.exchange_locator));
    return v;
}

}  // namespace vantrel::adif
