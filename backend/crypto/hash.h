#pragma once
// SHA-256 over bytes, and the digest text of the system.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vantrel::crypto {

using Sha256 = std::array<uint8_t, 32>;

// Initialises libsodium once per process (thread-safe); throws if it cannot start.
void ensure_sodium();

Sha256 sha256(std::string_view bytes);
Sha256 sha256(std::span<const uint8_t> bytes);
// 64 lower-case hexadecimal characters.
std::string sha256_hex(std::string_view bytes);
std::string sha256_hex(std::span<const uint8_t> bytes);

}  // namespace vantrel::crypto
