#include "projection/digest.h"

#include <sodium.h>

#include "crypto/hex.h"
#include "json/error.h"

namespace vantrel::projection {

namespace {

int lower_hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

std::string digest_hex(const Digest& digest) { return crypto::to_hex(digest.data(), digest.size()); }

std::optional<Digest> parse_digest(std::string_view text) {
    if (text.size() != 64) return std::nullopt;
    Digest out{};
    for (size_t i = 0; i < out.size(); ++i) {
        const int high = lower_hex_value(text[2 * i]);
        const int low = lower_hex_value(text[2 * i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        out[i] = static_cast<uint8_t>(high << 4 | low);
    }
    return out;
}

Digest read_digest(std::string_view text) {
    if (std::optional<Digest> d = parse_digest(text)) return *d;
    throw Error("invalid digest `" + std::string(text) + "`");
}

static_assert(sizeof(crypto_hash_sha256_state) <= 128, "DigestStream state too small");

DigestStream::DigestStream() {
    crypto::ensure_sodium();
    crypto_hash_sha256_init(reinterpret_cast<crypto_hash_sha256_state*>(state_));
}

DigestStream& DigestStream::update(std::string_view bytes) {
    if (!bytes.empty())
        crypto_hash_sha256_update(reinterpret_cast<crypto_hash_sha256_state*>(state_),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    return *this;
}

DigestStream& DigestStream::zero() { return update(std::string_view("\0", 1)); }

Digest DigestStream::finish() {
    Digest out{};
    crypto_hash_sha256_final(reinterpret_cast<crypto_hash_sha256_state*>(state_), out.data());
    return out;
}

}  // namespace vantrel::projection
