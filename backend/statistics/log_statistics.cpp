/*
 * Counts a list of contacts in one pass and turns the result into JSON. Each contact becomes a
 * Contribution that goes into a Tally, while the loop itself keeps the earliest start and today's
 * contributions, which the tally does not hold; Tally::finish joins the three. The locator and
 * distance functions here are also what the tally uses to find the farthest VHF contact.
 */
#include "statistics/log_statistics.h"

#include <algorithm>
#include <cmath>

#include "model/bands.h"
#include "model/text.h"
#include "base/ascii.h"
#include "statistics/confirmations.h"
#include "statistics/tally.h"

namespace vantrel::statistics {

using json::Value;

std::optional<std::string> entity_number_of(std::string_view value, unsigned max) {
    std::string_view t = model::trim_unicode_whitespace(value);
    if (!t.empty() && t[0] == '+') t.remove_prefix(1);
    // With at most 12 digits the sum stays below 10^12, so it cannot overflow before the range
    // test.
    if (t.empty() || t.size() > 12) return std::nullopt;
    uint64_t n = 0;
    for (char c : t) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<uint64_t>(c - '0');
    }
    if (n < 1 || n > max) return std::nullopt;
    // Printed from the number, so leading zeros go: " +015 " and "15" both give the key "15".
    return std::to_string(n);
}

// Adds up the south-west corner pair by pair, then moves to the middle of the last cell. "JO91"
// gives longitude 0 + 18 and latitude 50 + 1, then the centre 19, 51.5. An odd length or a
// character outside its pair's range gives none.
std::optional<Centre> locator_centre(std::string_view locator) {
    std::string s = ascii_upper(model::trim_unicode_whitespace(locator));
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
    // Half the size of the smallest cell given: a four-character square is 2 degrees by 1, so 1
    // and 0.5 are added.
    switch (n) {
        case 2:
            lon += 10;
            lat += 5;
            break;
        case 4:
            lon += 1;
            lat += 0.5;
            break;
        case 6:
            lon += 1.0 / 24;
            lat += 1.0 / 48;
            break;
        default:
            lon += 1.0 / 240;
            lat += 1.0 / 480;
            break;
    }
    return Centre{lat, lon};
}

uint32_t great_circle_km(Centre a, Centre b) {
    constexpr double k = 0.017453292519943295;
    const double p1 = a.latitude * k, p2 = b.latitude * k, l1 = a.longitude * k, l2 = b.longitude * k;
    const double s1 = std::sin((p2 - p1) / 2), s2 = std::sin((l2 - l1) / 2);
    const double h = s1 * s1 + std::cos(p1) * std::cos(p2) * s2 * s2;
    // Rounding can lift the root a little above 1 for opposite points, where asin would give NaN;
    // hence the min.
    const double d = std::round(std::asin(std::min(std::sqrt(h), 1.0)) * 12742.0);
    // Written as a negation so that NaN also ends here, before the conversion to an integer.
    if (!(d > 0)) return 0;
    if (d >= 4294967295.0) return 4294967295u;
    return static_cast<uint32_t>(d);
}

LogStatistics log_statistics(const std::vector<CountedContact>& contacts, std::string_view home_locator, Date today) {
    static const std::vector<std::string> no_marks;
    Tally tally;
    // Set before the first contact, so that each distance is worked out once, from the right home.
    tally.set_home(home_locator);
    const std::string prefix = day_prefix(today);
    std::optional<std::string> earliest;
    std::vector<Contribution> todays;
    int64_t order = 0;
    for (const CountedContact& counted : contacts) {
        const model::Qso& q = *counted.qso;
        const std::vector<std::string>& marks = counted.marks ? *counted.marks : no_marks;
        // The order is the place in the list, so of two equally distant contacts the earlier
        // listed one is the farthest.
        Contribution c = contribution_of(q, order++);
        tally.add(c, is_confirmed_by(Channel::Qrz, q, marks), is_confirmed_by(Channel::QslFile, q, marks));
        // Compared as text, which follows time only while the starts share one fixed-width form
        // with the year first.
        if (!earliest || q.start_utc < *earliest) earliest = q.start_utc;
        // The contribution is moved away here, so this must stay after tally.add has read it.
        if (starts_on(q.start_utc, prefix)) todays.push_back(std::move(c));
    }
    // Pointers are taken only once `todays` has stopped growing, since a push_back may move its
    // elements.
    std::vector<const Contribution*> today_list;
    for (const Contribution& c : todays) today_list.push_back(&c);
    return tally.finish(today, earliest, today_list);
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
    // The map's keys are texts, so entity "100" comes before "15".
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
        // A band without a measurable distance has no "odx" member at all, rather than a null one.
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
