#include "crypto/hash.h"

#include <sodium.h>

#include "crypto/hex.h"
#include "base/error.h"

namespace vantrel::crypto {

void ensure_sodium() {
    static const int status = sodium_init();  // 0 first time, 1 when already done, -1 failure
    if (status < 0) throw Error("cannot initialise libsodium");
}

Sha256 sha256(std::span<const uint8_t> bytes) {
    Sha256 out{};
    crypto_hash_sha256(out.data(), bytes.data(), bytes.size());
    return out;
}

Sha256 sha256(std::string_view bytes) {
    return sha256(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

std::string sha256_hex(std::span<const uint8_t> bytes) {
    const Sha256 digest = sha256(bytes);
    return to_hex(digest);
}

std::string sha256_hex(std::string_view bytes) {
    const Sha256 digest = sha256(bytes);
    return to_hex(digest);
}

}  // namespace vantrel::crypto
