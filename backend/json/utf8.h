#pragma once
// Text from bytes that may not be UTF-8: answers of services, paths chosen in dialogs.
#include <string>
#include <string_view>

namespace vantrel::json {

// The bytes kept where they are well-formed UTF-8; each broken sequence becomes one U+FFFD, as
// the WHATWG decoder replaces them (the longest valid prefix of a sequence counts as one).
std::string utf8_lossy(std::string_view bytes);

}  // namespace vantrel::json
