/*
 * Reduces calls and modes to text by which two records can be compared. The public functions pass
 * their input through clean first, so the suffix and sideband tests need capitals only.
 * base_callsign then splits at slashes, trims the list of parts from its end and joins what is
 * left.
 */
#include "cty/match_keys.h"

#include <vector>

#include "model/text.h"
#include "base/ascii.h"

namespace vantrel::cty {
namespace {

std::string clean(std::string_view s) { return ascii_upper(model::trim_unicode_whitespace(s)); }

bool is_dropped_suffix(std::string_view p) { return p == "A" || p == "M" || p == "P" || p == "QRP" || p == "QRPP"; }

}  // namespace

std::string base_callsign(std::string_view call) {
    // The parts are views into this string, so it has to live until they are joined.
    const std::string text = clean(call);
    std::vector<std::string_view> parts;
    std::string_view rest = text;
    while (true) {
        const size_t slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        if (!part.empty()) parts.push_back(part);
        // This exit must come before the next line: npos + 1 wraps to 0, nothing would be removed
        // and the loop would not end.
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    while (parts.size() > 1 && is_dropped_suffix(parts.back())) parts.pop_back();
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += '/';
        out += parts[i];
    }
    return out;
}

std::string mode_match_key(const model::Qso& qso) {
    std::string m = clean(qso.mode);
    if (m == "SSB" || m == "USB" || m == "LSB") return "SSB";
    std::string s = clean(qso.submode);
    return s.empty() ? m : s;
}

std::string mode_label(const model::Qso& qso) {
    std::string m = clean(qso.mode);
    const std::string s = clean(qso.submode);
    if (!s.empty()) m += " " + s;
    return m;
}

}  // namespace vantrel::cty
