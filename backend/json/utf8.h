#pragma once
#include <cstdint>
// Text from bytes that may not be UTF-8: answers of services, paths chosen in dialogs.
#include <string>
#include <string_view>

namespace vantrel::json {

// The bytes kept where they are well-formed UTF-8; each broken sequence becomes one U+FFFD, as
// the WHATWG decoder replaces them (the longest valid prefix of a sequence counts as one).
std::string utf8_lossy(std::string_view bytes);

// The code point written as UTF-8 (the caller has checked it is a scalar value). Inline, so
// that the build's own tools can use it without the library.
inline void append_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace vantrel::json
