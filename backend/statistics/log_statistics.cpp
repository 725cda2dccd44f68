#include "statistics/log_statistics.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "model/bands.h"
#include "model/text.h"
#include "statistics/confirmations.h"

namespace vantrel::statistics {
namespace {

using json::Value;

std::string two(uint32_t n) { return (n < 10 ? "0" : "") + std::to_string(n); }

std::string today_prefix(Date d) {
    std::string y = std::to_string(d.year < 0 ? -d.year : d.year);
    while (y.size() < 4) y.insert(y.begin(), '0');
    if (d.year < 0) y.insert(y.begin(), '-');
    return y + "-" + two(d.month) + "-" + two(d.day);
}

// A whole number with an optional sign, all of `text`.
std::optional<int64_t> read_signed(std::string_view text, bool allow_minus) {
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || (allow_minus && text[0] == '-'))) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    int64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + (c - '0');
        if (n > 0xFFFFFFFFll) return std::nullopt;
    }
    return negative ? -n : n;
}

bool is_vhf(std::string_view band_key) {
    auto pos = band_position(band_key);
    return pos && model::band_table()[*pos].low_hz >= 50'000'000;
}

}  // namespace

std::optional<std::string> entity_number(const model::Qso& qso, std::string_view field, unsigned max) {
    auto found = qso.fields.find(std::string(field));
    if (found == qso.fields.end()) return std::nullopt;
    return entity_number_of(found->second, max);
}

std::optional<std::string> entity_number_of(std::string_view value, unsigned max) {
    std::string_view t = model::trim_unicode_whitespace(value);
    if (!t.empty() && t[0] == '+') t.remove_prefix(1);
    if (t.empty() || t.size() > 12) return std::nullopt;
    uint64_t n = 0;
    for (char c : t) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<uint64_t>(c - '0');
    }
    if (n < 1 || n > max) return std::nullopt;
    return std::to_string(n);
}

std::optional<Centre> locator_centre(std::string_view locator) {
    std::string s = model::ascii_upper(model::trim_unicode_whitespace(locator));
    const size_t n = s.size();
    if (n != 2 && n != 4 && n != 6 && n != 8) return std::nullopt;
    auto in = [](char c, char lo, char hi) { return c >= lo && c <= hi; };
    if (!in(s[0], 'A', 'R') || !in(s[1], 'A', 'R')) return std::nullopt;
    if (n >= 4 && (!in(s[2], '0', '9') || !in(s[3], '0', '9'))) return std::nullopt;
    if (n >= 6 && (!in(s[4], 'A', 'X') || !in(s[5], 'A', 'X'))) return std::nullopt;
    if (n >= 8 && (!in(s[6], '0', '9') || !in(s[7], '0', '9'))) return std::nullopt;
    double lon = 20.0 * (s[0] - 'A') - 180.0, lat = 10.0 * (s[1] - 'A') - 90.0;
    if (n >= 4) {
        lon += 2.0 * (s[2] - '0');
        lat += 1.0 * (s[3] - '0');
    }
    if (n >= 6) {
        lon += (s[4] - 'A') / 12.0;
        lat += (s[5] - 'A') / 24.0;
    }
    if (n >= 8) {
        lon += (s[6] - '0') / 120.0;
        lat += (s[7] - '0') / 240.0;
    }
    switch (n) {
        case 2: lon += 10; lat += 5; break;
        case 4: lon += 1; lat += 0.5; break;
        case 6: lon += 1.0 / 24; lat += 1.0 / 48; break;
        default: lon += 1.0 / 240; lat += 1.0 / 480; break;
    }
    return Centre{lat, lon};
}

uint32_t great_circle_km(Centre a, Centre b) {
    constexpr double k = 0.017453292519943295;
    const double p1 = a.latitude * k, p2 = b.latitude * k, l1 = a.longitude * k, l2 = b.longitude * k;
    const double s1 = std::sin((p2 - p1) / 2), s2 = std::sin((l2 - l1) / 2);
    const double h = s1 * s1 + std::cos(p1) * std::cos(p2) * s2 * s2;
    const double d = std::round(std::asin(std::min(std::sqrt(h), 1.0)) * 12742.0);
    if (!(d > 0)) return 0;
    if (d >= 4294967295.0) return 4294967295u;
    return static_cast<uint32_t>(d);
}

LogStatistics log_statistics(const std::vector<CountedContact>& contacts, std::string_view home_locator, Date today) {
    static const std::vector<std::string> no_marks;
    LogStatistics out;
    std::unordered_set<std::string> calls, squares;
    calls.reserve(contacts.size() / 2);
    std::map<int64_t, uint64_t> years;
    std::optional<std::string> earliest;
    // Rows by key; put in their order at the end (both orders are total, so the map kind does
    // not matter). Each distinct written band or mode text is folded and looked up once.
    std::unordered_map<std::string, ModeStats> modes;
    std::unordered_map<std::string, BandStats> bands;
    struct BandMemo {
        std::string key;
        BandStats* row = nullptr;
        bool vhf = false;
    };
    struct ModeMemo {
        ModeStats* row = nullptr;
        std::string_view group;
    };
    std::unordered_map<std::string_view, BandMemo> band_memo;
    std::unordered_map<std::string_view, ModeMemo> mode_memo;
    std::map<std::string, std::set<std::string>> vhf_squares;
    std::map<std::string, Odx> odx;
    const std::string prefix = today_prefix(today);
    const std::optional<Centre> home_centre = locator_centre(home_locator);
    std::vector<std::string> qso_squares;

    for (const CountedContact& c : contacts) {
        const model::Qso& q = *c.qso;
        const std::vector<std::string>& marks = c.marks ? *c.marks : no_marks;
        out.qsos += 1;
        // One walk over the extra fields instead of a look-up per name.
        const std::string *qsl_rcvd = nullptr, *lotw_rcvd = nullptr, *eqsl_rcvd = nullptr, *qsl_sent = nullptr,
                          *vucc = nullptr, *dxcc_field = nullptr;
        for (const auto& [name, value] : q.fields) {
            if (name == "DXCC") dxcc_field = &value;
            else if (name == "VUCC_GRIDS") vucc = &value;
            else if (name == "QSL_RCVD") qsl_rcvd = &value;
            else if (name == "LOTW_QSL_RCVD") lotw_rcvd = &value;
            else if (name == "EQSL_QSL_RCVD") eqsl_rcvd = &value;
            else if (name == "QSL_SENT") qsl_sent = &value;
        }
        const bool card = qsl_rcvd && is_yes_or_verified(*qsl_rcvd), lotw = lotw_rcvd && is_yes_or_verified(*lotw_rcvd),
                   eqsl = eqsl_rcvd && is_yes_or_verified(*eqsl_rcvd), qrz = is_confirmed_by(Channel::Qrz, q, marks),
                   file = is_confirmed_by(Channel::QslFile, q, marks);
        Confirmations& cf = out.confirmations;
        cf.card += card, cf.lotw += lotw, cf.eqsl += eqsl, cf.qrz += qrz, cf.file += file;
        const bool confirmed = card || lotw || eqsl || qrz || file;
        cf.confirmed += confirmed;
        if (qsl_sent) {
            std::string_view t = model::trim_unicode_whitespace(*qsl_sent);
            if (t == "Y" || t == "y") {
                cf.cards_sent += 1;
                if (!card) cf.cards_awaited += 1;
            }
        }
        calls.insert(model::ascii_upper(model::trim_unicode_whitespace(q.call)));
        qso_squares.clear();
        auto take = [&](std::string_view candidate) {
            if (auto sq = grid_square_of(candidate);
                sq && std::find(qso_squares.begin(), qso_squares.end(), *sq) == qso_squares.end())
                qso_squares.push_back(std::move(*sq));
        };
        take(q.gridsquare);
        if (vucc) {
            std::string_view rest = *vucc;
            while (true) {
                const size_t comma = rest.find(',');
                take(rest.substr(0, comma));
                if (comma == std::string_view::npos) break;
                rest.remove_prefix(comma + 1);
            }
        }
        for (const std::string& sq : qso_squares) squares.insert(sq);
        if (q.start_utc.size() >= 4)
            if (auto y = read_signed(std::string_view(q.start_utc).substr(0, 4), true)) years[*y] += 1;
        if (!earliest || q.start_utc < *earliest) earliest = q.start_utc;
        const bool is_today = q.start_utc.compare(0, prefix.size(), prefix) == 0 && q.start_utc.size() >= prefix.size();
        out.today += is_today;
        auto mode = mode_memo.find(q.mode);
        if (mode == mode_memo.end()) {
            const std::string mode_key = model::ascii_upper(model::trim_unicode_whitespace(q.mode));
            // The group depends on the mode's text only.
            ModeMemo m{mode_key.empty() ? nullptr : &modes[mode_key], model::mode_group(q.mode)};
            mode = mode_memo.emplace(q.mode, m).first;
        }
        if (ModeStats* m = mode->second.row) {
            m->total += 1;
            m->today += is_today;
        }
        auto band = band_memo.find(q.band);
        if (band == band_memo.end()) {
            BandMemo m;
            m.key = ascii_lower(model::trim_unicode_whitespace(q.band));
            if (!m.key.empty()) {
                m.row = &bands[m.key];
                m.vhf = is_vhf(m.key);
            }
            band = band_memo.emplace(q.band, std::move(m)).first;
        }
        if (!band->second.row) continue;
        const std::string& band_key = band->second.key;
        BandStats& b = *band->second.row;
        b.total += 1;
        b.today += is_today;
        const std::string_view group = mode->second.group;
        if (group == "CW") b.cw += 1;
        else if (group == "PHONE") b.phone += 1;
        else if (group == "DATA") b.data += 1;
        if (auto entity = dxcc_field ? entity_number_of(*dxcc_field, 999) : std::nullopt) {
            auto [it, fresh] = out.dxcc[*entity].try_emplace(band_key, DxccStatus::Worked);
            if (confirmed) it->second = DxccStatus::Confirmed;
        }
        if (band->second.vhf) {
            std::set<std::string>& band_squares = vhf_squares[band_key];
            band_squares.insert(qso_squares.begin(), qso_squares.end());
            std::optional<Centre> own = home_centre;
            if (!model::trim_unicode_whitespace(q.my_gridsquare).empty()) own = locator_centre(q.my_gridsquare);
            std::optional<Centre> their = locator_centre(q.gridsquare);
            if (own && their) {
                const uint32_t km = great_circle_km(*own, *their);
                auto found = odx.find(band_key);
                if (found == odx.end() || found->second.km < km)
                    odx[band_key] = Odx{km, q.call, model::ascii_upper(q.gridsquare), q.start_utc};
            }
        }
    }

    out.calls = calls.size();
    out.squares = squares.size();
    if (earliest && earliest->size() >= 10) {
        std::string_view e = *earliest;
        auto y = read_signed(e.substr(0, 4), false), m = read_signed(e.substr(5, 2), false),
             d = read_signed(e.substr(8, 2), false);
        if (y && m && d) {
            int64_t years_on = int64_t{today.year} - *y;
            if (int64_t{today.month} < *m || (int64_t{today.month} == *m && int64_t{today.day} < *d)) years_on -= 1;
            out.years_on_air = static_cast<uint32_t>(std::clamp<int64_t>(years_on, 0, UINT32_MAX));
        }
    }
    if (!years.empty())
        for (int64_t y = years.begin()->first; y <= years.rbegin()->first; ++y) {
            auto found = years.find(y);
            out.years.push_back(YearCount{static_cast<int32_t>(y), found == years.end() ? 0 : found->second});
        }
    for (auto& [key, row] : bands) {
        row.band = key;
        out.bands.push_back(std::move(row));
    }
    std::stable_sort(out.bands.begin(), out.bands.end(),
                     [](const BandStats& a, const BandStats& b) { return compare_bands_by_position(a.band, b.band); });
    for (auto& [key, row] : modes) {
        row.mode = key;
        out.modes.push_back(std::move(row));
    }
    std::stable_sort(out.modes.begin(), out.modes.end(), [](const ModeStats& a, const ModeStats& b) {
        return a.total != b.total ? a.total > b.total : a.mode < b.mode;
    });
    for (auto& [key, set] : vhf_squares) {
        VhfBand v{key, set.size(), std::nullopt};
        if (auto found = odx.find(key); found != odx.end()) v.odx = found->second;
        out.vhf.push_back(std::move(v));
    }
    std::stable_sort(out.vhf.begin(), out.vhf.end(), [](const VhfBand& a, const VhfBand& b) {
        return band_position(a.band).value_or(SIZE_MAX) < band_position(b.band).value_or(SIZE_MAX);
    });
    return out;
}

Value to_value(const LogStatistics& s) {
    auto u = [](uint64_t n) { return Value::from_u64(n); };
    Value v = Value::object();
    v.add("qsos", u(s.qsos));
    v.add("calls", u(s.calls));
    v.add("squares", u(s.squares));
    v.add("years_on_air", u(s.years_on_air));
    Value years = Value::array();
    for (const YearCount& y : s.years) {
        Value row = Value::object();
        row.add("year", Value::from_i64(y.year));
        row.add("count", u(y.count));
        years.push(std::move(row));
    }
    v.add("years", std::move(years));
    Value bands = Value::array();
    for (const BandStats& b : s.bands) {
        Value row = Value::object();
        row.add("band", Value::string(b.band));
        row.add("cw", u(b.cw));
        row.add("phone", u(b.phone));
        row.add("data", u(b.data));
        row.add("total", u(b.total));
        row.add("today", u(b.today));
        bands.push(std::move(row));
    }
    v.add("bands", std::move(bands));
    v.add("today", u(s.today));
    Value modes = Value::array();
    for (const ModeStats& m : s.modes) {
        Value row = Value::object();
        row.add("mode", Value::string(m.mode));
        row.add("total", u(m.total));
        row.add("today", u(m.today));
        modes.push(std::move(row));
    }
    v.add("modes", std::move(modes));
    Value dxcc = Value::object();
    for (const auto& [entity, per_band] : s.dxcc) {
        Value row = Value::object();
        for (const auto& [band, status] : per_band)
            row.add(band, Value::string(status == DxccStatus::Confirmed ? "confirmed" : "worked"));
        dxcc.add(entity, std::move(row));
    }
    v.add("dxcc", std::move(dxcc));
    Value vhf = Value::array();
    for (const VhfBand& b : s.vhf) {
        Value row = Value::object();
        row.add("band", Value::string(b.band));
        row.add("squares", u(b.squares));
        if (b.odx) {
            Value o = Value::object();
            o.add("km", u(b.odx->km));
            o.add("call", Value::string(b.odx->call));
            o.add("gridsquare", Value::string(b.odx->gridsquare));
            o.add("start_utc", Value::string(b.odx->start_utc));
            row.add("odx", std::move(o));
        }
        vhf.push(std::move(row));
    }
    v.add("vhf", std::move(vhf));
    const Confirmations& c = s.confirmations;
    Value conf = Value::object();
    conf.add("confirmed", u(c.confirmed));
    conf.add("card", u(c.card));
    conf.add("lotw", u(c.lotw));
    conf.add("eqsl", u(c.eqsl));
    conf.add("qrz", u(c.qrz));
    conf.add("file", u(c.file));
    conf.add("cards_sent", u(c.cards_sent));
    conf.add("cards_awaited", u(c.cards_awaited));
    v.add("confirmations", std::move(conf));
    return v;
}

}  // namespace vantrel::statistics
