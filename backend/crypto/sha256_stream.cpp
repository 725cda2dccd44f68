#include "crypto/sha256_stream.h"

#include <sodium.h>


namespace vantrel::crypto {

static_assert(sizeof(crypto_hash_sha256_state) <= sizeof(unsigned char[128]));

namespace {
crypto_hash_sha256_state* as_state(unsigned char* raw) { return reinterpret_cast<crypto_hash_sha256_state*>(raw); }
}  // namespace

Sha256Stream::Sha256Stream() {
    ensure_sodium();
    crypto_hash_sha256_init(as_state(state_));
}

void Sha256Stream::update(std::string_view bytes) {
    if (bytes.empty()) return;
    crypto_hash_sha256_update(as_state(state_), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

Sha256 Sha256Stream::finish() {
    Sha256 out{};
    crypto_hash_sha256_final(as_state(state_), out.data());
    crypto_hash_sha256_init(as_state(state_));
    return out;
}

std::string Sha256Stream::finish_hex() {
    const Sha256 d = finish();
    static const char* hex = "0123456789abcdef";
    std::string out;
    out.reserve(64);
    for (uint8_t b : d) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

}  // namespace vantrel::crypto
