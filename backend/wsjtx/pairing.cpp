/*
 * Matches a QSO Logged message to the ADIF record of the same contact and uses it to bring back
 * letters the record lost. same_contact compares call, start time and band, and text_has_contact
 * asks it about the records of a whole text. restore_letters does not test the match itself, so
 * same_contact must have accepted the record first. It recognises a damaged value by bringing the
 * message's texts into their Latin-1 form and comparing.
 */
#include "wsjtx/pairing.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "base/time.h"
#include "model/bands.h"

namespace vantrel::wsjtx {
namespace {

// Empty text is not a number, which makes frequency_hz refuse ".5" for its missing whole part.
bool digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// An absent field reads the same as an empty one. The view points into the record's own value.
std::string_view get(const adif::AdifRecord& record, std::string_view name) {
    const auto it = record.find(std::string(name));
    return it == record.end() ? std::string_view{} : std::string_view(it->second);
}

// Checks nothing: the caller must have made sure that s has n digits from `at` on.
unsigned number(std::string_view s, size_t at, size_t n) {
    unsigned v = 0;
    for (size_t i = at; i < at + n; ++i) v = v * 10 + static_cast<unsigned>(s[i] - '0');
    return v;
}

// FREQ in megahertz as hertz; none when it is no plain decimal number.
std::optional<uint64_t> frequency_hz(std::string_view freq) {
    while (!freq.empty() && freq.front() == ' ') freq.remove_prefix(1);
    while (!freq.empty() && freq.back() == ' ') freq.remove_suffix(1);
    const size_t dot = freq.find('.');
    const std::string_view whole = freq.substr(0, dot);
    const std::string_view fraction = dot == std::string_view::npos ? std::string_view{} : freq.substr(dot + 1);
    // At most nine digits keep the megahertz within the unsigned result of number().
    if (!digits(whole) || whole.size() > 9 || (!fraction.empty() && !digits(fraction))) return std::nullopt;
    // Done on the text, so no floating-point rounding enters: "14.074" gives 14 and "074", padded
    // to "074000", hence 14,074,000 Hz. Digits past the sixth are dropped.
    std::string six(fraction.substr(0, 6));
    six.resize(6, '0');
    return uint64_t{number(whole, 0, whole.size())} * 1'000'000 + number(six, 0, 6);
}

// The message's texts by the ADIF field WSJT-X writes each into.
std::vector<std::pair<std::string_view, const std::string*>> named_texts(const QsoLogged& q) {
    // These point into q, so the list must not outlive the message.
    return {{"CALL", &q.dx_call},
            {"GRIDSQUARE", &q.dx_grid},
            {"RST_SENT", &q.report_sent},
            {"RST_RCVD", &q.report_received},
            {"TX_PWR", &q.tx_power},
            {"COMMENT", &q.comments},
            {"NAME", &q.name},
            {"OPERATOR", &q.operator_call},
            {"STATION_CALLSIGN", &q.my_call},
            {"MY_GRIDSQUARE", &q.my_grid},
            {"STX_STRING", &q.exchange_sent},
            {"SRX_STRING", &q.exchange_received},
            {"STX", &q.exchange_sent},
            {"SRX", &q.exchange_received},
            {"PROP_MODE", &q.propagation_mode}};
}

}  // namespace

std::string latin1_form(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        const size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        // A sequence broken off at the end of s is shortened to the bytes left, so nothing past
        // the end is read.
        const size_t n = std::min(len, s.size() - i);
        char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
        for (size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        if (c <= 0xFF) out.append(s.substr(i, n));
        else out += c > 0xFFFF ? "??" : "?";
        i += n;
    }
    return out;
}

bool same_contact(const adif::AdifRecord& record, const QsoLogged& qso) {
    if (!qso.time_on || ascii_upper(get(record, "CALL")) != ascii_upper(qso.dx_call) || qso.dx_call.empty()) return false;
    const std::string_view date = get(record, "QSO_DATE"), time = get(record, "TIME_ON");
    if (date.size() != 8 || !digits(date) || (time.size() != 4 && time.size() != 6) || !digits(time)) return false;
    const int64_t start = days_from_civil(number(date, 0, 4), number(date, 4, 2), number(date, 6, 2)) * 86400 +
                          number(time, 0, 2) * 3600 + number(time, 2, 2) * 60 + (time.size() == 6 ? number(time, 4, 2) : 0);
    const int64_t on = *qso.time_on;
    // A four-digit time has no seconds, so the message's time is first cut to its minute: 12:34:56
    // loses 56 and matches 1234. The double remainder keeps this right before 1970, where % gives
    // a negative value.
    if (time.size() == 6 ? start != on : start != on - ((on % 60) + 60) % 60) return false;
    const std::optional<uint64_t> freq = frequency_hz(get(record, "FREQ"));
    std::string band = ascii_upper(get(record, "BAND"));
    if (band.empty() && freq)
        if (const auto b = model::band_for_frequency(*freq)) band = ascii_upper(*b);
    const std::optional<std::string_view> theirs = model::band_for_frequency(qso.tx_frequency_hz);
    // Two known bands decide alone, whatever the frequencies. If just one side has a band the
    // answer is no; with neither, the frequencies may differ by up to 1000 Hz.
    if (!band.empty() && theirs) return band == ascii_upper(*theirs);
    if (!band.empty() || theirs || !freq) return false;
    const uint64_t a = *freq, b = qso.tx_frequency_hz;
    return (a > b ? a - b : b - a) <= 1000;
}

// A text that cannot be split counts as not holding the contact, and the exception stays here.
bool text_has_contact(std::string_view adif, const QsoLogged& qso) {
    try {
        for (const adif::AdifRecord& record : adif::split_adif(adif).records)
            if (same_contact(record, qso)) return true;
    } catch (const std::exception&) {
    }
    return false;
}

size_t restore_letters(adif::AdifRecord& record, const QsoLogged& qso) {
    const auto names = named_texts(qso);
    size_t taken = 0;
    for (auto& [name, value] : record) {
        if (value.find('?') == std::string::npos) continue;
        const std::string* found = nullptr;
        const auto own = std::find_if(names.begin(), names.end(), [&](const auto& n) { return n.first == name; });
        // The text meant for this field comes first. One equal to the value has lost nothing and
        // is passed over.
        if (own != names.end() && *own->second != value && latin1_form(*own->second) == value) {
            found = own->second;
        } else {
            // A field WSJT-X names otherwise: the one text whose Latin-1 form it is.
            for (const auto& [other, text] : names) {
                if (*text == value || latin1_form(*text) != value) continue;
                // Two different texts with the same form, such as "Ł" and "Ś" for "?", leave the
                // field untouched. Contents are compared, so an exchange listed under two names is
                // no conflict.
                if (found && *found != *text) {
                    found = nullptr;
                    break;
                }
                found = text;
            }
        }
        if (!found) continue;
        value = *found;
        ++taken;
    }
    return taken;
}

}  // namespace vantrel::wsjtx
