#pragma once
// Hexadecimal text of keys, signatures and digests.
//
// Written: two lower-case digits a byte, high half first, nothing else. Read: pairs from the
// left, digits of either case; the first byte that is not a digit is reported with its
// zero-based byte position ("Invalid character 'g' at position 10").
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/secret.h"

namespace vantrel::crypto {

std::string to_hex(std::span<const uint8_t> bytes);
std::string to_hex(const void* bytes, size_t size);

// The same text of a fixed number of bytes in a fixed array, for writers and bindings that
// need no heap copy (`std::string_view(text.data(), text.size())`).
template <size_t N>
std::array<char, 2 * N> hex_array(const std::array<uint8_t, N>& bytes) {
    constexpr const char* digits = "0123456789abcdef";
    std::array<char, 2 * N> out{};
    for (size_t i = 0; i < N; ++i) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 15];
    }
    return out;
}
template <size_t M>
std::string_view text_of(const std::array<char, M>& chars) {
    return std::string_view(chars.data(), M);
}
// The hex text of secret bytes, kept in a wiped buffer.
SecretBuffer secret_to_hex(std::span<const uint8_t> bytes);

// "Invalid character " + the byte as a quoted character literal + " at position " + position.
// The byte stands for the character of the same code point; unprintable ones are escaped
// ('\n', '\u{1b}', '\u{85}').
std::string invalid_character_message(unsigned char byte, size_t position);

// Decodes a text of any length whose length the caller has already checked to be even; an odd
// length still fails with "Odd number of digits" rather than losing the last digit.
std::vector<uint8_t> decode_hex(std::string_view text);
// Decodes exactly text.size() / 2 bytes into `out` (the caller has checked the length).
void decode_hex_into(std::string_view text, uint8_t* out);

// The 32-byte key decoding, either case: "Odd number of digits", then "Invalid string length"
// for any other length than 64, then the invalid-character error. The result is wiped when
// released.
SecretBuffer decode_key32(std::string_view text);

}  // namespace vantrel::crypto
