#pragma once
#include <cstdint>
// Text from bytes that may not be UTF-8: answers of services, paths chosen in dialogs.
#include <string>
#include <string_view>

namespace vantrel::json {

// The bytes kept where they are well-formed UTF-8; each broken sequence becomes one U+FFFD, as
// the WHATWG decoder replaces them (the longest valid prefix of a sequence counts as one).
std::string utf8_lossy(std::string_view bytes);

// The code point written as UTF-8 (the caller has checked it is a scalar value).
void append_utf8(std::string& out, uint32_t cp);

}  // namespace vantrel::json
