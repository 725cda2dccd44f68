#pragma once
// SHA-256 digests as the log names them in text: exactly 64 lower-case hexadecimal characters.
// Shared by the store's whole-log check and the projection, which key events by these bytes.
#include <optional>
#include <string>
#include <string_view>

#include "crypto/hash.h"

namespace vantrel::crypto {

// 64 lower-case hexadecimal characters.
std::string digest_hex(const Sha256& digest);

// Exactly 64 lower-case hexadecimal characters, the only form in which the event graph names
// events; anything else cannot be the digest of a stored event and gives none.
std::optional<Sha256> parse_digest(std::string_view text);

// The same, throwing "invalid digest `<text>`" (for stored columns that must hold one).
Sha256 read_digest(std::string_view text);

}  // namespace vantrel::crypto
