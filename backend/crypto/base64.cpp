/*
 * Converts bytes to padded Base64 and back, working on 24-bit blocks that hold three bytes or four
 * symbols. Both decoders share one template, which checks the length and every symbol before it
 * sizes the output, so that the block loop can combine symbol values without testing them again.
 */
#include "crypto/base64.h"

#include "base/error.h"

namespace vantrel::crypto {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int symbol_value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

[[noreturn]] void invalid_byte(unsigned char c, size_t offset) {
    throw Error("Invalid symbol " + std::to_string(c) + ", offset " + std::to_string(offset) + ".");
}

// Decodes into `out` (resizable byte container) without intermediate copies.
template <class Out>
void decode_into(std::string_view text, Out& out) {
    if (text.size() % 4 != 0) {
        // Name the first byte that cannot be part of the text before blaming the length.
        for (size_t i = 0; i < text.size(); ++i) {
            const auto c = static_cast<unsigned char>(text[i]);
            // "=" is let through here because it may be valid padding; "A B" reports symbol 32 at
            // offset 1, while "AB=" reports the length.
            if (symbol_value(c) < 0 && c != '=') invalid_byte(c, i);
        }
        throw Error("Invalid input length.");
    }
    size_t padding = 0;
    // The length is a nonzero multiple of four here, so reading the second last character stays in
    // range. At most two "=" count as padding; in "====" the first one is then refused as a symbol
    // at offset 0.
    if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
    const size_t data_end = text.size() - padding;
    for (size_t i = 0; i < data_end; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (symbol_value(c) < 0) invalid_byte(c, i);  // also a "=" before the padding
    }
    // Each missing symbol in the last block stands for one byte less: 8 characters with two "="
    // give 6 - 2 = 4 bytes.
    out.resize(text.size() / 4 * 3 - padding);
    size_t o = 0;
    for (size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        const size_t present = last ? 4 - padding : 4;
        uint32_t block = 0;
        for (size_t k = 0; k < 4; ++k)
            block =
                block << 6 | (k < present ? static_cast<uint32_t>(symbol_value(static_cast<unsigned char>(text[i + k]))) : 0u);
        if (last && padding) {
            // The bits of the last symbol that fall past the final byte must be zero.
            const uint32_t spare = padding == 2 ? (block >> 12) & 0x0F : (block >> 6) & 0x03;
            if (spare != 0) {
                const size_t at = i + present - 1;
                throw Error("Invalid last symbol " + std::to_string(static_cast<unsigned char>(text[at])) + ", offset " +
                            std::to_string(at) + ".");
            }
        }
        const uint8_t bytes[3] = {static_cast<uint8_t>(block >> 16), static_cast<uint8_t>(block >> 8),
                                  static_cast<uint8_t>(block)};
        // Two, three or four symbols carry one, two or three whole bytes.
        for (size_t k = 0; k < present - 1; ++k) out[o++] = bytes[k];
    }
}

}  // namespace

std::string base64_encode(std::span<const uint8_t> bytes) {
    std::string out;
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const uint32_t block = uint32_t{bytes[i]} << 16 | uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
        out.push_back(kAlphabet[block >> 18]);
        out.push_back(kAlphabet[(block >> 12) & 63]);
        out.push_back(kAlphabet[(block >> 6) & 63]);
        out.push_back(kAlphabet[block & 63]);
    }
    const size_t rest = bytes.size() - i;
    if (rest == 1) {
        // The missing bytes count as zero, so 0x41 becomes 0x410000 and is written as "QQ==".
        const uint32_t block = uint32_t{bytes[i]} << 16;
        out.push_back(kAlphabet[block >> 18]);
        out.push_back(kAlphabet[(block >> 12) & 63]);
        out += "==";
    } else if (rest == 2) {
        const uint32_t block = uint32_t{bytes[i]} << 16 | uint32_t{bytes[i + 1]} << 8;
        out.push_back(kAlphabet[block >> 18]);
        out.push_back(kAlphabet[(block >> 12) & 63]);
        out.push_back(kAlphabet[(block >> 6) & 63]);
        out.push_back('=');
    }
    return out;
}

std::string base64_encode(std::string_view bytes) {
    return base64_encode(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

std::vector<uint8_t> base64_decode(std::string_view text) {
    std::vector<uint8_t> out;
    decode_into(text, out);
    return out;
}

SecretBuffer base64_decode_secret(std::string_view text) {
    SecretBuffer out;
    // Decoding straight into the SecretBuffer avoids an ordinary vector that would hold a copy of
    // the secret.
    decode_into(text, out);
    return out;
}

}  // namespace vantrel::crypto
