/*
 * Trims UTF-8 text and changes its letter case. Trimming decodes one character at a time from each
 * end and stops at the first that is not white space; the locator casing starts from that trimmed
 * view. The Unicode case functions stand apart: they rewrite ASCII text byte by byte and hand
 * everything else to ICU. No state is kept between calls.
 */
#include "model/text.h"

#include <cstdint>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "base/utf8.h"

namespace vantrel::model {
namespace {

// Lies above 0x10FFFF, the highest value decode returns, so it cannot be mistaken for a character.
constexpr char32_t kNotDecoded = 0xFFFFFFFF;

// Decodes one well-formed UTF-8 sequence of exactly `n` bytes at p, or kNotDecoded.
char32_t decode(const unsigned char* p, size_t n) {
    unsigned char b0 = p[0];
    char32_t c = 0;
    size_t len = 0;
    char32_t min = 0;
    if (b0 < 0x80) return n == 1 ? b0 : kNotDecoded;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2;
        c = b0 & 0x1F;
        min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3;
        c = b0 & 0x0F;
        min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4;
        c = b0 & 0x07;
        min = 0x10000;
    } else return kNotDecoded;
    // Must come before the loop: it keeps the reads below inside the n bytes the caller vouches
    // for.
    if (len != n) return kNotDecoded;
    for (size_t i = 1; i < len; ++i) {
        if ((p[i] & 0xC0) != 0x80) return kNotDecoded;
        // Each continuation byte adds six bits: E3 80 80 goes 0x3, 0xC0, 0x3000.
        c = (c << 6) | (p[i] & 0x3F);
    }
    // Refuses overlong forms, surrogates and values past the Unicode range. C0 A0 would decode to
    // 0x20, a space, but is below the two-byte minimum 0x80.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return kNotDecoded;
    return c;
}

}  // namespace

bool is_unicode_whitespace(char32_t c) {
    switch (c) {
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x20:
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000: return true;
        default: return c >= 0x2000 && c <= 0x200A;
    }
}

std::string_view trim_unicode_whitespace(std::string_view text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end) {
        size_t n = utf8_sequence_length(bytes[begin]);
        if (n == 0 || n > end - begin) break;
        char32_t c = decode(bytes + begin, n);
        if (c == kNotDecoded || !is_unicode_whitespace(c)) break;
        begin += n;
    }
    while (end > begin) {
        // Step back over continuation bytes to the lead byte of the last character.
        size_t lead = end - 1;
        while (lead > begin && end - lead < 4 && (bytes[lead] & 0xC0) == 0x80) --lead;
        // The lead byte must announce exactly end - lead bytes, so a stray continuation byte stops
        // the trim: for 'A' followed by 80, decode gets two bytes whose lead stands for one.
        char32_t c = decode(bytes + lead, end - lead);
        if (c == kNotDecoded || !is_unicode_whitespace(c)) break;
        end = lead;
    }
    // The result points into the caller's storage, which must outlive it; all-space input gives an
    // empty view.
    return text.substr(begin, end - begin);
}

std::string trimmed(std::string_view text) { return std::string(trim_unicode_whitespace(text)); }

std::string locator_case(std::string_view locator) {
    std::string out;
    size_t p = 0;
    bool first = true;
    for (char ch : trim_unicode_whitespace(locator)) {
        const auto c = static_cast<unsigned char>(ch);
        // Positions count characters: a continuation byte belongs to the character before it.
        if ((c & 0xC0) != 0x80) {
            if (!first) ++p;
            first = false;
        }
        if (p < 2 && c >= 'a' && c <= 'z') ch = static_cast<char>(c - 'a' + 'A');
        else if (p >= 4 && (p & 2) == 0 && c >= 'A' && c <= 'Z') ch = static_cast<char>(c - 'A' + 'a');
        out += ch;
    }
    return out;
}

namespace {

bool is_ascii(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

icu::UnicodeString unicode_of(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

}  // namespace

std::string unicode_upper(std::string_view text) {
    std::string out;
    if (is_ascii(text)) {
        out.assign(text);
        for (char& c : out)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        return out;
    }
    // The root locale keeps the result independent of the user's language. The length may change,
    // as "ß" becomes "SS".
    unicode_of(text).toUpper(icu::Locale::getRoot()).toUTF8String(out);
    return out;
}

std::string unicode_lower(std::string_view text) {
    std::string out;
    if (is_ascii(text)) {
        out.assign(text);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    unicode_of(text).toLower(icu::Locale::getRoot()).toUTF8String(out);
    return out;
}

}  // namespace vantrel::model
