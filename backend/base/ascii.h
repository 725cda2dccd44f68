#pragma once
// ASCII-only letter case, the rule of protocol keywords, field names, callsigns and bands: only
// a..z and A..Z change; every other byte, UTF-8 included, stays as it is. Kept at the bottom of
// the modules because the HTTP client, below the contact model, needs it too.
#include <string>
#include <string_view>

namespace vantrel {

std::string ascii_upper(std::string_view text);
std::string ascii_lower(std::string_view text);

// Equal when only the case of ASCII letters differs.
bool ascii_iequal(std::string_view a, std::string_view b);

// The text without the ASCII blanks (space, tab, line feed, vertical tab, form feed, carriage
// return) around it; other white space stays.
std::string_view trim_ascii_blanks(std::string_view text);

}  // namespace vantrel
