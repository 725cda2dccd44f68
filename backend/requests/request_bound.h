#pragma once
// The bound on one request's text, applied by whoever receives requests as text (the shell's
// bridge and the request runner) before the text is read into a tree.
#include <cstddef>
#include <string>
#include <string_view>

namespace vantrel::requests {

// Twice the largest real request: a directory file of 16 MiB as the text of install_catalog (a
// rule source is 64 KiB at most, a recovery kit a few hundred bytes).
inline constexpr size_t kMaxRequestBytes = size_t{32} << 20;
// What reading one request may take: 16 bytes per byte of its text beyond the first 24 MiB,
// whatever its shape. A real request's values are names, texts and records, which take far less.
inline constexpr size_t kFreeRequestBytes = size_t{24} << 20;
inline constexpr size_t kRequestBytesPerByte = 16;

// What reading the text takes, counted before it is read: the text, its tree, the copy of the
// kind's content that a request read where it lies is decoded from, and the payload the decoders
// build from it (a list of long texts takes some three quarters of its tree with the heap's own
// rounding; a whole tree is counted).
size_t request_reading_bytes(std::string_view text);

// The refusal of a text longer than kMaxRequestBytes, in the language in force.
std::string request_too_long_text();
// Throws the refusal of a text that is too long or whose reading would take too much (naming
// both sizes); nothing else is checked.
void check_request_text(std::string_view text);

}  // namespace vantrel::requests
