/*
 * Turns single-byte text into UTF-8: a label picks a constant table, ASCII bytes are copied, and
 * the others are looked up and encoded.
 */
#include "adif/code_pages.h"

namespace vantrel::adif {
namespace {

// Needs a code point of at least 0x80, as ASCII is copied by the caller. U+00D3 becomes C3 93.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        // Every mapped upper-half character lies in the Basic Multilingual Plane.
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

const UpperHalf* code_page(std::string_view label) {
    if (label == "windows-1250") return &kWindows1250;
    if (label == "iso-8859-2") return &kIso8859_2;
    if (label == "windows-1252") return &kWindows1252;
    if (label == "windows-1257") return &kWindows1257;
    if (label == "windows-1251") return &kWindows1251;
    return nullptr;
}

std::optional<std::string> decode_code_page(std::string_view bytes, const UpperHalf& page) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 4);
    for (char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        if (b < 0x80) {
            out += ch;
            continue;
        }
        const char32_t c = page[b - 0x80];
        // One unmapped byte rejects the whole text, so no partly decoded result gets out.
        if (c == 0) return std::nullopt;
        append_utf8(out, c);
    }
    return out;
}

}  // namespace vantrel::adif
