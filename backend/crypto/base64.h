#pragma once
// Base64 with the standard alphabet and "=" padding (RFC 4648 section 4).
//
// Encoding always pads. Decoding is strict: the length must be a multiple of four, padding
// present and exact, no white space or line break, and the unused low bits of the last
// character zero. Failures throw vantrel::Error naming the offending byte and its offset.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/secret.h"

namespace vantrel::crypto {

std::string base64_encode(std::span<const uint8_t> bytes);
std::string base64_encode(std::string_view bytes);
std::vector<uint8_t> base64_decode(std::string_view text);
// For sealed plaintexts and keys: the decoded bytes never leave a wiped buffer.
SecretBuffer base64_decode_secret(std::string_view text);

}  // namespace vantrel::crypto
