#include "cty/text_steps.h"

#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "model/text.h"

namespace vantrel::cty {
namespace {

bool word_char(UChar32 c) {
    if (c < 0) return false;  // a broken sequence separates
    if (c == '-' || c == '/' || c == ':') return true;
    return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || u_isdigit(c) || u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

std::string unicode_upper(std::string_view s) {
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size()))).toUpper(icu::Locale::getRoot()).toUTF8String(out);
    return out;
}

}  // namespace

std::vector<std::string_view> comment_tokens(std::string_view text) {
    std::vector<std::string_view> words;
    const int32_t length = static_cast<int32_t>(text.size());
    int32_t i = 0, start = -1;
    while (i < length) {
        const int32_t at = i;
        UChar32 c;
        U8_NEXT(text.data(), i, length, c);
        if (word_char(c)) {
            if (start < 0) start = at;
        } else if (start >= 0) {
            words.push_back(text.substr(static_cast<size_t>(start), static_cast<size_t>(at - start)));
            start = -1;
        }
    }
    if (start >= 0) words.push_back(text.substr(static_cast<size_t>(start)));
    return words;
}

std::vector<std::string> catalog_codes_in_tokens(const std::vector<std::string_view>& words,
                                                 const std::set<std::string, std::less<>>& codes) {
    std::vector<std::string> out;
    for (std::string_view w : words) {
        while (!w.empty() && w.front() == ':') w.remove_prefix(1);
        while (!w.empty() && w.back() == ':') w.remove_suffix(1);
        std::string code = unicode_upper(w);
        if (codes.count(code)) out.push_back(std::move(code));
    }
    return out;
}

std::string grid_square_of(std::string_view locator) {
    const std::string s = model::ascii_upper(model::trim_unicode_whitespace(locator));
    if (s.size() < 4) return {};
    const auto letter = [](char c) { return c >= 'A' && c <= 'R'; };
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (!letter(s[0]) || !letter(s[1]) || !digit(s[2]) || !digit(s[3])) return {};
    return s.substr(0, 4);
}

std::vector<std::string> grid_square_candidates(std::string_view gridsquare, std::string_view vucc_grids) {
    std::vector<std::string> out;
    if (std::string g = grid_square_of(gridsquare); !g.empty()) out.push_back(std::move(g));
    while (true) {
        const size_t comma = vucc_grids.find(',');
        if (std::string g = grid_square_of(vucc_grids.substr(0, comma)); !g.empty()) out.push_back(std::move(g));
        if (comma == std::string_view::npos) break;
        vucc_grids.remove_prefix(comma + 1);
    }
    return out;
}

}  // namespace vantrel::cty
