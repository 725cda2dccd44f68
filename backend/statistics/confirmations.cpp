#include "statistics/confirmations.h"

#include <algorithm>

#include "model/bands.h"
#include "model/text.h"

namespace vantrel::statistics {
namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool has_mark(const std::vector<std::string>& marks, std::string_view mark) {
    return std::find(marks.begin(), marks.end(), mark) != marks.end();
}

bool field_confirms(const model::Qso& qso, const char* name) {
    auto found = qso.fields.find(name);
    return found != qso.fields.end() && is_yes_or_verified(found->second);
}

}  // namespace

std::string_view channel_name(Channel channel) {
    switch (channel) {
        case Channel::Card: return "card";
        case Channel::Lotw: return "lotw";
        case Channel::Eqsl: return "eqsl";
        case Channel::Qrz: return "qrz";
        case Channel::QslFile: return "qsl_file";
    }
    return "";
}

bool is_yes_or_verified(std::string_view value) {
    std::string_view t = model::trim_unicode_whitespace(value);
    return t.size() == 1 && (t[0] == 'Y' || t[0] == 'y' || t[0] == 'V' || t[0] == 'v');
}

bool is_confirmed_by(Channel channel, const model::Qso& qso, const std::vector<std::string>& marks) {
    switch (channel) {
        case Channel::Card: return field_confirms(qso, "QSL_RCVD");
        case Channel::Lotw: return field_confirms(qso, "LOTW_QSL_RCVD");
        case Channel::Eqsl: return field_confirms(qso, "EQSL_QSL_RCVD");
        case Channel::Qrz: return has_mark(marks, kQrzMark);
        case Channel::QslFile: return has_mark(marks, kFileMark);
    }
    return false;
}

bool confirmed_by_record_fields(const model::Qso& qso) {
    return field_confirms(qso, "QSL_RCVD") || field_confirms(qso, "LOTW_QSL_RCVD") ||
           field_confirms(qso, "EQSL_QSL_RCVD");
}

std::optional<std::string> grid_square_of(std::string_view locator) {
    std::string_view t = model::trim_unicode_whitespace(locator);
    if (t.size() < 4) return std::nullopt;
    std::string s = model::ascii_upper(t.substr(0, 4));
    const auto field = [](char c) { return c >= 'A' && c <= 'R'; };
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (!field(s[0]) || !field(s[1]) || !digit(s[2]) || !digit(s[3])) return std::nullopt;
    return s;
}

std::vector<std::string> qso_grid_squares(const model::Qso& qso) {
    std::vector<std::string> out;
    auto take = [&](std::string_view candidate) {
        if (auto sq = grid_square_of(candidate); sq && std::find(out.begin(), out.end(), *sq) == out.end())
            out.push_back(std::move(*sq));
    };
    take(qso.gridsquare);
    auto vucc = qso.fields.find("VUCC_GRIDS");
    if (vucc != qso.fields.end()) {
        std::string_view rest = vucc->second;
        while (true) {
            size_t comma = rest.find(',');
            take(rest.substr(0, comma));
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
    }
    return out;
}

std::optional<size_t> band_position(std::string_view band) {
    if (band.empty()) return std::nullopt;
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

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = lower(c);
    return out;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

}  // namespace vantrel::statistics
