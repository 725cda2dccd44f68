#pragma once
// Text helpers shared by the record rules: Unicode white space and ASCII-only case changes.
#include <string>
#include <string_view>

namespace vantrel::model {

// The Unicode White_Space property: U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_unicode_whitespace(char32_t c);

// The text without leading and trailing Unicode white space (UTF-8). Bytes that are not well-formed
// UTF-8 count as non-space, so trimming stops at them.
std::string_view trim_unicode_whitespace(std::string_view text);

// A copy in which only the ASCII letters a..z are upper-cased; every other byte stays as it is.
std::string ascii_upper(std::string_view text);

// Equal when only the case of ASCII letters differs.
bool ascii_iequal(std::string_view a, std::string_view b);

}  // namespace vantrel::model
