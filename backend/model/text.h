#pragma once
// Text helpers shared by the record rules: Unicode white space and letter case (ASCII-only case
// is base/ascii.h).
#include <string>
#include <string_view>

namespace vantrel::model {

// The Unicode White_Space property: U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_unicode_whitespace(char32_t c);

// The text without leading and trailing Unicode white space (UTF-8). Bytes that are not well-formed
// UTF-8 count as non-space, so trimming stops at them.
std::string_view trim_unicode_whitespace(std::string_view text);
// The same, as a string of its own.
std::string trimmed(std::string_view text);

// A locator in its letter case: trimmed, then by character position p counted from 0, a..z
// upper-cased at p 0 and 1 and A..Z lower-cased at every p of 4 or more whose bit 1 is clear
// (4, 5, 8, 9, ...); every other character as it is. " jo91AB " gives "JO91ab".
std::string locator_case(std::string_view locator);

// Upper and lower case by Unicode's root-locale rules (ICU); ASCII text takes a short path with
// the same result.
std::string unicode_upper(std::string_view text);
std::string unicode_lower(std::string_view text);

}  // namespace vantrel::model
