/*
 * Computes SHA-256 incrementally with libsodium: the constructor starts the hash, updates feed it
 * in call order, and finish closes it, after which the stream takes no more input.
 */
#include "projection/digest.h"

#include <sodium.h>

namespace vantrel::projection {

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

// The explicit length matters: a view made from the bare literal would be empty.
DigestStream& DigestStream::zero() { return update(std::string_view("\0", 1)); }

Digest DigestStream::finish() {
    Digest out{};
    crypto_hash_sha256_final(reinterpret_cast<crypto_hash_sha256_state*>(state_), out.data());
    return out;
}

}  // namespace vantrel::projection
