#pragma once
// The stored form of the event and view texts: deflated against a preset dictionary of the
// texts' own keys and common values. What is signed, hashed and sent is always the unpacked
// text, byte for byte; only the row on disk is smaller. A view's digest is kept as its 32 bytes
// and read back as the 64 hex digits it is everywhere else; a UUID as its 16 bytes.
#include <optional>
#include <string>
#include <string_view>

namespace vantrel::store {

// The packed bytes of `text`, to be bound as a BLOB.
std::string pack_text(std::string_view text);

// The text of packed bytes; a damaged or foreign value is an Error, never a partial text.
std::string unpack_text(std::string_view packed);

// The 32 bytes of a digest in 64 hex digits, to be bound as a BLOB; nullopt for any other text
// (which is then kept as it is).
std::optional<std::string> pack_digest(std::string_view hex);

// The 64 lowercase hex digits of a stored digest's 32 bytes; any other length is an Error.
std::string unpack_digest(std::string_view packed);

// The 16 bytes of a UUID in its lower-case hyphenated form (the only one the store writes), to
// be bound as a BLOB; nullopt for any other text (which is then kept as it is).
std::optional<std::string> pack_uuid(std::string_view text);

// The lower-case hyphenated form of a stored UUID's 16 bytes; any other length is an Error.
std::string unpack_uuid(std::string_view packed);

// The preset dictionary of the packed texts (first byte 1), for readers outside the program.
std::string_view packing_dictionary();

}  // namespace vantrel::store
