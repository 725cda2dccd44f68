/*
 * Turns SHA-256 digests into lower-case hexadecimal text and back. Parsing returns nothing for
 * malformed text, and read_digest turns that result into an error.
 */
#include "crypto/digest_hex.h"

#include "crypto/hex.h"
#include "base/error.h"

namespace vantrel::crypto {

namespace {

// Upper case is refused, so a digest has only one accepted spelling.
int lower_hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

std::string digest_hex(const Sha256& digest) { return to_hex(digest.data(), digest.size()); }

std::optional<Sha256> parse_digest(std::string_view text) {
    // This check also keeps the indexes below, up to 63, in range.
    if (text.size() != 64) return std::nullopt;
    Sha256 out{};
    for (size_t i = 0; i < out.size(); ++i) {
        const int high = lower_hex_value(text[2 * i]);
        const int low = lower_hex_value(text[2 * i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        out[i] = static_cast<uint8_t>(high << 4 | low);
    }
    return out;
}

Sha256 read_digest(std::string_view text) {
    if (std::optional<Sha256> d = parse_digest(text)) return *d;
    throw Error("invalid digest `" + std::string(text) + "`");
}

}  // namespace vantrel::crypto
