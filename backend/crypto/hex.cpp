/*
 * Writes bytes as lower-case hexadecimal and reads digits of either case back. The decoding entry
 * points check the length first, then let decode_hex_into fill a buffer they have already sized; a
 * bad digit is reported with its character and position.
 */
#include "crypto/hex.h"

#include "base/error.h"

namespace vantrel::crypto {
namespace {

constexpr char kDigits[] = "0123456789abcdef";

int digit_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Two bytes are enough because the caller passes a single byte value, at most 0xFF: 0xE9 becomes
// 0xC3 0xA9.
void append_utf8(std::string& out, unsigned code) {
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

}  // namespace

std::string to_hex(const void* bytes, size_t size) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    std::string out(size * 2, '\0');
    for (size_t i = 0; i < size; ++i) {
        out[2 * i] = kDigits[p[i] >> 4];
        out[2 * i + 1] = kDigits[p[i] & 0x0F];
    }
    return out;
}

std::string to_hex(std::span<const uint8_t> bytes) { return to_hex(bytes.data(), bytes.size()); }

// Fills a SecretBuffer directly, so the digits of a secret never pass through an ordinary string.
SecretBuffer secret_to_hex(std::span<const uint8_t> bytes) {
    SecretBuffer out(bytes.size() * 2);
    for (size_t i = 0; i < bytes.size(); ++i) {
        out[2 * i] = static_cast<uint8_t>(kDigits[bytes[i] >> 4]);
        out[2 * i + 1] = static_cast<uint8_t>(kDigits[bytes[i] & 0x0F]);
    }
    return out;
}

std::string invalid_character_message(unsigned char byte, size_t position) {
    std::string literal = "'";
    switch (byte) {
        case '\0': literal += "\\0"; break;
        case '\t': literal += "\\t"; break;
        case '\n': literal += "\\n"; break;
        case '\r': literal += "\\r"; break;
        case '\'': literal += "\\'"; break;
        case '\\': literal += "\\\\"; break;
        default:
            // C0 and C1 controls, DEL and the soft hyphen have no visible form.
            if (byte < 0x20 || (byte >= 0x7F && byte <= 0x9F) || byte == 0xAD) {
                literal += "\\u{";
                if (byte >= 0x10) literal.push_back(kDigits[byte >> 4]);
                literal.push_back(kDigits[byte & 0x0F]);
                literal += "}";
            } else {
                append_utf8(literal, byte);
            }
    }
    literal += "'";
    return "Invalid character " + literal + " at position " + std::to_string(position);
}

// The caller must provide text.size() / 2 bytes at out and check for an even length, since an odd
// last digit would be skipped silently. Bytes before a bad digit have already been written when
// this throws.
void decode_hex_into(std::string_view text, uint8_t* out) {
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        const int hi = digit_value(static_cast<unsigned char>(text[i]));
        if (hi < 0) throw Error(invalid_character_message(static_cast<unsigned char>(text[i]), i));
        const int lo = digit_value(static_cast<unsigned char>(text[i + 1]));
        if (lo < 0) throw Error(invalid_character_message(static_cast<unsigned char>(text[i + 1]), i + 1));
        out[i / 2] = static_cast<uint8_t>(hi << 4 | lo);
    }
}

std::vector<uint8_t> decode_hex(std::string_view text) {
    if (text.size() % 2 != 0) throw Error("Odd number of digits");
    std::vector<uint8_t> out(text.size() / 2);
    decode_hex_into(text, out.data());
    return out;
}

SecretBuffer decode_key32(std::string_view text) {
    // The odd length is tested first, so 63 digits give "Odd number of digits" and 62 give
    // "Invalid string length".
    if (text.size() % 2 != 0) throw Error("Odd number of digits");
    if (text.size() != 64) throw Error("Invalid string length");
    SecretBuffer out(32);
    decode_hex_into(text, out.data());  // on a throw `out` is wiped as it goes
    return out;
}

}  // namespace vantrel::crypto
