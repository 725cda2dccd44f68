#pragma once
// Key texts: reading public and secret keys, the public key of a secret, fresh secrets, key
// fingerprints and the pairing check code.
//
// Public keys are read only in lower case; secrets in either case. Decoded secrets live in a
// SecretBuffer and are wiped on every path.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "crypto/secret.h"

namespace vantrel::crypto {

using PublicKey = std::array<uint8_t, 32>;

// Exactly 64 bytes and no capital A-Z, else "public key must be lowercase hex of 32 bytes";
// then the invalid-character error. Whether the bytes are a curve point is not checked here.
PublicKey parse_public_key(std::string_view text);

// The 32 bytes of a secret text (either case); "Odd number of digits", "Invalid string length"
// or the invalid-character error.
SecretBuffer parse_secret_key(std::string_view text);

// The Ed25519 public key of a 32-byte secret seed, as 64 lower-case hex characters.
std::string public_key_of_secret(std::string_view secret_hex);
std::string public_key_of_seed(const SecretBuffer& seed);

// The X25519 public key (scalar times the base point 9) of a transport secret, as lower-case hex.
std::string x25519_public_key_of_secret(std::string_view secret_hex);
std::string x25519_public_key_of_seed(const SecretBuffer& secret);

// 32 bytes from the operating system's random source, as 64 lower-case hex characters.
SecretBuffer random_secret_hex();

// The first 24 characters of the SHA-256 hex of the key's 32 bytes (the key text in either case).
std::string key_fingerprint(std::string_view key_hex);

// Six decimal digits from SHA-256("vantrel/pairing/1" || handshake hash).
std::string pairing_check_code(std::span<const uint8_t> handshake_hash);

}  // namespace vantrel::crypto
