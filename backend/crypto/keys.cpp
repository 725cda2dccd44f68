/*
 * Converts between key texts and key bytes and derives what is shown or compared from them: public
 * keys, fingerprints and pairing codes. The functions taking text decode it into a SecretBuffer
 * and hand over to the ones taking bytes, which check the length themselves because libsodium
 * takes bare pointers.
 */
#include "crypto/keys.h"

#include <sodium.h>

#include <cstdio>

#include "crypto/hash.h"
#include "crypto/hex.h"
#include "base/error.h"

namespace vantrel::crypto {

PublicKey parse_public_key(std::string_view text) {
    bool ok = text.size() == 64;
    // Capitals are refused here, while other bad characters are left to decode_hex_into: 64
    // characters with a 'G' get the lowercase message, with a 'g' the invalid-character one.
    for (char c : text) ok = ok && !(c >= 'A' && c <= 'Z');
    if (!ok) throw Error("public key must be lowercase hex of 32 bytes");
    PublicKey key{};
    decode_hex_into(text, key.data());
    return key;
}

SecretBuffer parse_secret_key(std::string_view text) { return decode_key32(text); }

std::string public_key_of_seed(const SecretBuffer& seed) {
    ensure_sodium();
    if (seed.size() != crypto_sign_SEEDBYTES) throw Error("Invalid string length");
    // libsodium's expansion is RFC 8032's: SHA-512 of the seed, clamped scalar times the base
    // point; the expanded key (seed || point) stays in a wiped buffer.
    SecretBuffer expanded(crypto_sign_SECRETKEYBYTES);
    PublicKey pk{};
    crypto_sign_seed_keypair(pk.data(), expanded.data(), seed.data());
    return to_hex(pk);
}

std::string public_key_of_secret(std::string_view secret_hex) {
    const SecretBuffer seed = decode_key32(secret_hex);
    return public_key_of_seed(seed);
}

std::string x25519_public_key_of_seed(const SecretBuffer& secret) {
    ensure_sodium();
    if (secret.size() != crypto_scalarmult_SCALARBYTES) throw Error("Invalid string length");
    PublicKey pk{};
    if (crypto_scalarmult_base(pk.data(), secret.data()) != 0) throw Error("invalid transport secret");
    return to_hex(pk);
}

std::string x25519_public_key_of_secret(std::string_view secret_hex) {
    const SecretBuffer secret = decode_key32(secret_hex);
    return x25519_public_key_of_seed(secret);
}

SecretBuffer random_secret_hex() {
    ensure_sodium();
    // Any 32 bytes will do for either key type, since clamping happens when the public key is
    // computed.
    SecretBuffer bytes(32);
    randombytes_buf(bytes.data(), bytes.size());
    return secret_to_hex(std::span<const uint8_t>(bytes.data(), bytes.size()));
}

std::string key_fingerprint(std::string_view key_hex) {
    const SecretBuffer key = decode_key32(key_hex);
    return sha256_hex(std::span<const uint8_t>(key.data(), key.size())).substr(0, 24);
}

std::string pairing_check_code(std::span<const uint8_t> handshake_hash) {
    std::string input = "vantrel/pairing/1";
    input.append(reinterpret_cast<const char*>(handshake_hash.data()), handshake_hash.size());
    const std::string digest = sha256_hex(input);
    uint8_t head[4];
    decode_hex_into(std::string_view(digest).substr(0, 8), head);
    // The first four digest bytes, big-endian. Widening before the shift keeps a head[0] of 0x80
    // or more out of the sign bit of int. Bytes 00 0f 42 41 give 1000001, which leaves 1 and
    // prints as 000001.
    const uint32_t number = uint32_t{head[0]} << 24 | uint32_t{head[1]} << 16 | uint32_t{head[2]} << 8 | head[3];
    char out[8];
    std::snprintf(out, sizeof out, "%06u", static_cast<unsigned>(number % 1000000));
    return out;
}

}  // namespace vantrel::crypto
