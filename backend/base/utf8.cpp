/*
 * Copies well-formed sequences through and puts U+FFFD in place of the rest, in one pass over the
 * bytes. The lead byte fixes the length and the range its second byte may take; each round appends
 * either a sequence or a replacement and moves on by at least one byte, so the loop ends.
 */
#include "base/utf8.h"

namespace vantrel {

std::string utf8_lossy(std::string_view s) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    const size_t n = s.size();
    auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    // Also false past the end, so a sequence cut short counts as broken.
    auto cont = [&](size_t k) { return k < n && (byte(k) & 0xC0) == 0x80; };
    while (i < n) {
        const unsigned char c = byte(i);
        size_t len = 0;
        if (c < 0x80) {
            len = 1;
        } else if (c >= 0xC2 && c <= 0xDF) {
            len = cont(i + 1) ? 2 : 0;
        } else if (c >= 0xE0 && c <= 0xEF) {
            // No overlong forms, no surrogates.
            const bool second = i + 1 < n && (c == 0xE0   ? (byte(i + 1) >= 0xA0 && byte(i + 1) <= 0xBF)
                                              : c == 0xED ? (byte(i + 1) >= 0x80 && byte(i + 1) <= 0x9F)
                                                          : cont(i + 1));
            if (second) len = cont(i + 2) ? 3 : 0;
            if (!len) {
                // A broken sequence is replaced as one unit up to where it broke.
                out += kReplacement;
                i += second ? 2 : 1;
                continue;
            }
        } else if (c >= 0xF0 && c <= 0xF4) {
            const bool second = i + 1 < n && (c == 0xF0   ? (byte(i + 1) >= 0x90 && byte(i + 1) <= 0xBF)
                                              : c == 0xF4 ? (byte(i + 1) >= 0x80 && byte(i + 1) <= 0x8F)
                                                          : cont(i + 1));
            if (second && cont(i + 2)) len = cont(i + 3) ? 4 : 0;
            if (!len) {
                out += kReplacement;
                // For F0 9F 93 78 this skips three bytes, and the 78 is read afresh as "x".
                i += !second ? 1 : cont(i + 2) ? 3 : 2;
                continue;
            }
        }
        // Left here are bytes that lead nothing (80..C1, F5..FF) and a two-byte lead without its
        // continuation; one byte is replaced.
        if (!len) {
            out += kReplacement;
            ++i;
            continue;
        }
        out.append(s.substr(i, len));
        i += len;
    }
    return out;
}

}  // namespace vantrel
