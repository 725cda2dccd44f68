#pragma once
// The stored form of the event texts: deflated against a preset dictionary of the texts' own
// keys and common values. What is signed, hashed and sent is always the unpacked
// text, byte for byte; only the row on disk is smaller.
#include <string>
#include <string_view>

namespace vantrel::store {

// The packed bytes of `text`, to be bound as a BLOB.
std::string pack_text(std::string_view text);

// The text of packed bytes; a damaged or foreign value is an Error, never a partial text.
std::string unpack_text(std::string_view packed);

// The preset dictionary of the packed texts (first byte 1), for readers outside the program.
std::string_view packing_dictionary();

}  // namespace vantrel::store
