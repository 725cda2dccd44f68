#pragma once
// The five national single-byte code pages an ADIF file may be read under, by their exact
// labels. Bytes 0x00-0x7F are ASCII in all of them; the upper halves come from the WHATWG
// Encoding Standard (code_page_tables.cpp, generated once and committed).
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel::adif {

// Code points for the bytes 0x80-0xFF; 0 where the page maps nothing.
using UpperHalf = std::array<char32_t, 128>;

extern const UpperHalf kIso8859_2;
extern const UpperHalf kWindows1250;
extern const UpperHalf kWindows1251;
extern const UpperHalf kWindows1252;
extern const UpperHalf kWindows1257;

// The table of a label, matched byte for byte ("windows-1250", "iso-8859-2", "windows-1252",
// "windows-1257", "windows-1251"); nullptr for any other text.
const UpperHalf* code_page(std::string_view label);

// The bytes as UTF-8 text under the page, or none when a byte is unmapped in it.
std::optional<std::string> decode_code_page(std::string_view bytes, const UpperHalf& page);

}  // namespace vantrel::adif
