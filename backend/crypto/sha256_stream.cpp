#include "crypto/sha256_stream.h"

#include "crypto/hex.h"

namespace vantrel::crypto {

Sha256Stream::Sha256Stream() {
    ensure_sodium();
    crypto_hash_sha256_init(&state_);
}

void Sha256Stream::update(std::string_view bytes) {
    crypto_hash_sha256_update(&state_, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

Sha256 Sha256Stream::finish() {
    Sha256 out{};
    crypto_hash_sha256_final(&state_, out.data());
    // Ready for the next text, so one stream can hash several in turn.
    crypto_hash_sha256_init(&state_);
    return out;
}

std::string Sha256Stream::finish_hex() {
    const Sha256 digest = finish();
    return to_hex(digest);
}

}  // namespace vantrel::crypto
