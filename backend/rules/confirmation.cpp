/*
 * Answers questions about one contact from its stored texts: which confirmations it carries, which
 * grid squares it counts for, its entity number, and where a band stands in the band table. Text
 * that can't be used gives false or nullopt. The list of grid squares is built by running each
 * candidate through the single-locator parser, and both band comparisons share one table lookup,
 * so a band outside the table sorts last in either order.
 */
#include "rules/confirmation.h"

#include <algorithm>

#include "model/bands.h"
#include "model/references.h"
#include "model/text.h"
#include "base/ascii.h"

namespace vantrel::rules {

bool field_says_received(const model::Qso& qso, std::string_view name) {
    const auto it = qso.fields.find(std::string(name));
    if (it == qso.fields.end()) return false;
    const std::string v = ascii_upper(model::trim_unicode_whitespace(it->second));
    return v == "Y" || v == "V";
}

bool confirmed_by_record_fields(const model::Qso& qso) {
    return field_says_received(qso, "QSL_RCVD") || field_says_received(qso, "LOTW_QSL_RCVD") ||
           field_says_received(qso, "EQSL_QSL_RCVD");
}

bool is_confirmed_by(Channel channel, const model::Qso& qso, const std::vector<std::string>& labels) {
    auto has = [&](std::string_view l) { return std::find(labels.begin(), labels.end(), l) != labels.end(); };
    switch (channel) {
        case Channel::Card: return field_says_received(qso, "QSL_RCVD");
        case Channel::Lotw: return field_says_received(qso, "LOTW_QSL_RCVD");
        case Channel::Eqsl: return field_says_received(qso, "EQSL_QSL_RCVD");
        case Channel::Qrz: return has("QRZ");
        case Channel::QslFile: return has("Plik");
    }
    // The switch has no default, so a channel added without a case of its own ends here and counts
    // as unconfirmed.
    return false;
}

std::optional<std::string> grid_square_of(std::string_view locator) {
    const std::string v = ascii_upper(model::trim_unicode_whitespace(locator));
    if (v.size() < 4) return std::nullopt;
    auto letter = [](char c) { return c >= 'A' && c <= 'R'; };
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (!letter(v[0]) || !letter(v[1]) || !digit(v[2]) || !digit(v[3])) return std::nullopt;
    return v.substr(0, 4);
}

std::vector<std::string> qso_grid_squares(const model::Qso& qso) {
    std::vector<std::string> candidates{qso.gridsquare};
    if (const auto it = qso.fields.find("VUCC_GRIDS"); it != qso.fields.end()) {
        std::string_view rest = it->second;
        for (;;) {
            const size_t comma = rest.find(',');
            candidates.emplace_back(rest.substr(0, comma));
            // Without a further comma the whole rest has just been taken, and the loop must stop
            // before the next line: npos + 1 wraps to 0, so nothing would be removed and the loop
            // would not end.
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
    }
    std::vector<std::string> out;
    for (const std::string& c : candidates)
        if (auto sq = grid_square_of(c); sq && std::find(out.begin(), out.end(), *sq) == out.end()) out.push_back(*sq);
    return out;
}

std::optional<std::string> adif_field(const model::Qso& qso, std::string_view name) {
    const auto it = qso.fields.find(std::string(name));
    if (it == qso.fields.end()) return std::nullopt;
    std::string_view v = model::trim_unicode_whitespace(it->second);
    if (v.starts_with('+')) v.remove_prefix(1);
    if (v.empty()) return std::nullopt;
    uint32_t n = 0;
    for (char c : v) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + uint32_t(c - '0');
        // Checked after each digit, so n is at most 65535 before the next step and the 32-bit
        // product can't wrap, however long the text is.
        if (n > 65535) return std::nullopt;
    }
    if (n < 1 || n > 999) return std::nullopt;
    // Printing the number afresh drops a plus sign and leading zeros, so "+0291" and "291" become
    // the same text.
    return std::to_string(n);
}

bool is_wwff_program(std::string_view program) { return model::is_wwff_program(program); }

std::optional<size_t> band_position(std::string_view band) {
    const auto table = model::band_table();
    for (size_t i = 0; i < table.size(); ++i)
        if (ascii_iequal(table[i].name, band)) return i;
    return std::nullopt;
}

bool compare_bands_by_position(std::string_view a, std::string_view b) {
    const size_t pa = band_position(a).value_or(SIZE_MAX), pb = band_position(b).value_or(SIZE_MAX);
    if (pa != pb) return pa < pb;
    return a < b;
}

bool compare_bands_by_lower_edge(std::string_view a, std::string_view b) {
    const auto table = model::band_table();
    const auto pa = band_position(a), pb = band_position(b);
    const uint64_t ea = pa ? table[*pa].low_hz : UINT64_MAX, eb = pb ? table[*pb].low_hz : UINT64_MAX;
    return ea < eb;
}

}  // namespace vantrel::rules
