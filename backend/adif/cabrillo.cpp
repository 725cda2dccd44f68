#include "adif/cabrillo.h"

#include <algorithm>
#include <optional>

#include "json/time.h"
#include "model/bands.h"
#include "model/text.h"
#include "json/ascii.h"
#include "adif/record.h"

namespace vantrel::adif {
namespace {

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

std::optional<int64_t> instant_seconds(std::string_view text) {
    try {
        return parse_rfc3339(text).seconds;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string pad_right(std::string s, size_t width) {
    if (s.size() < width) s.append(width - s.size(), ' ');
    return s;
}
std::string pad_left(std::string s, size_t width) {
    if (s.size() < width) s.insert(0, width - s.size(), ' ');
    return s;
}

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
        len = std::min(len, s.size() - i);
        char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
        for (size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        if (model::is_unicode_whitespace(c)) {
            if (!current.empty()) out.push_back(std::move(current));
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
// of two; `spaced` only says how the serial and the locator rebuilt from STX are joined.
std::string exchange_words(std::string_view text) {
    std::vector<std::string> parts = words(text);
    for (std::string& w : parts) w = unicode_upper(w);
    return one_line(join(parts, true));
}

}  // namespace

std::string qso_contest_id(const model::Qso& q) { return trimmed_upper(field(q, "CONTEST_ID")); }

std::vector<ContestSession> contest_sessions(const std::vector<const model::Qso*>& qsos) {
    std::vector<std::pair<std::string, const model::Qso*>> pairs;
    for (const model::Qso* q : qsos) {
        std::string id = qso_contest_id(*q);
        if (!id.empty()) pairs.emplace_back(std::move(id), q);
    }
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first < b.first;
        return a.second->start_utc < b.second->start_utc;
    });
    std::vector<ContestSession> sessions;
    for (const auto& [id, q] : pairs) {
        if (!sessions.empty() && sessions.back().contest == id) {
            const auto end = instant_seconds(sessions.back().end);
            const auto at = instant_seconds(q->start_utc);
            if (end && at && *at - *end <= 86'400) {
                sessions.back().end = q->start_utc;
                sessions.back().count += 1;
                continue;
            }
        }
        sessions.push_back(ContestSession{id, q->start_utc, q->start_utc, 1, q->station_callsign});
    }
    std::stable_sort(sessions.begin(), sessions.end(),
                     [](const ContestSession& a, const ContestSession& b) { return a.start > b.start; });
    return sessions;
}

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
    for (const model::Qso* q : qsos)
        if (qso_contest_id(*q) == session->contest && q->start_utc >= session->start && q->start_utc <= session->end)
            out.push_back(q);
    std::stable_sort(out.begin(), out.end(),
                     [](const model::Qso* a, const model::Qso* b) { return a->start_utc < b->start_utc; });
    return out;
}

std::string cabrillo_mode(std::string_view mode) {
    const std::string m = trimmed_upper(mode);
    if (m == "RTTY") return "RY";
    if (m == "CW") return "CW";
    if (m == "FM") return "FM";
    if (model::mode_group(m) == "PHONE") return "PH";
    return "DG";
}

std::string signal_report(std::string_view report, std::string_view mode_code) {
    const std::string_view r = model::trim_unicode_whitespace(report);
    if (!r.empty()) return one_line(r);
    return mode_code == "PH" || mode_code == "FM" ? "59" : "599";
}

std::string sent_exchange(const model::Qso& q, const CabrilloOptions& options) {
    // What the contest logger recorded as sent is the exchange as it went out; the parts below
    // only rebuild it for contacts that do not have it.
    if (std::string given = exchange_words(field(q, "STX_STRING")); !given.empty()) return given;
    std::vector<std::string> parts;
    if (options.number) {
        std::string serial = one_line(model::trim_unicode_whitespace(field(q, "STX")));
        if (!serial.empty() && serial.size() < options.pad) serial.insert(0, options.pad - serial.size(), '0');
        if (!serial.empty()) parts.push_back(std::move(serial));
    }
    if (options.locator) {
        std::string grid = one_line(written_upper(q.my_gridsquare));
        if (!grid.empty()) parts.push_back(std::move(grid));
    }
    return join(parts, options.spaced);
}

std::string received_exchange(const model::Qso& q, const CabrilloOptions& options) {
    // Many contest loggers write only the received serial, as SRX: it is the exchange when there
    // is no SRX_STRING (or only a blank one).
    std::string given = exchange_words(field(q, "SRX_STRING"));
    return given.empty() ? exchange_words(field(q, "SRX")) : given;
}

std::string cabrillo_qso_line(const model::Qso& q, const CabrilloOptions& options) {
    const std::string mode = cabrillo_mode(q.mode);
    const std::string_view start = q.start_utc;
    const std::string date(start.size() >= 10 ? start.substr(0, 10) : std::string_view{});
    std::string time = start.size() >= 13 ? std::string(start.substr(11, 2)) : "00";
    time += start.size() >= 16 ? std::string(start.substr(14, 2)) : "00";
    // The columns of the Cabrillo 3 QSO template, which contest programs read by position.
    std::string line = "QSO: ";
    line += pad_left(frequency_column(q), 5) + " ";
    line += pad_right(mode, 2) + " ";
    line += pad_right(one_line(date), 10) + " ";
    line += pad_right(one_line(time), 4) + " ";
    line += pad_right(one_line(written_upper(q.station_callsign)), 13) + " ";
    line += pad_right(signal_report(q.rst_sent, mode), 3) + " ";
    line += pad_right(sent_exchange(q, options), 6) + " ";
    line += pad_right(one_line(written_upper(q.call)), 13) + " ";
    line += pad_right(signal_report(q.rst_rcvd, mode), 3) + " ";
    // The last column: no transmitter column follows, so it is not padded.
    line += received_exchange(q, options);
    const std::string_view kept = model::trim_unicode_whitespace(line);  // the line starts with "QSO:"
    return std::string(kept);
}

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
    for (const model::Qso* q : qsos) line(cabrillo_qso_line(*q, options));
    line("END-OF-LOG:");
    return out;
}

std::string cabrillo_file_name(std::string_view station_callsign) {
    std::string call(model::trim_unicode_whitespace(station_callsign));
    if (call.empty()) return "vantrel.cbr";
    std::replace(call.begin(), call.end(), '/', '-');
    return call + ".cbr";
}

json::Value to_value(const ContestSession& s) {
    json::Value v = json::Value::object();
    v.add("contest", json::Value::string(s.contest));
    v.add("start", json::Value::string(s.start));
    v.add("end", json::Value::string(s.end));
    v.add("count", json::Value::from_u64(s.count));
    v.add("station", json::Value::string(s.station));
    return v;
}

}  // namespace vantrel::adif
