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
// What a request's tree may take: 16 bytes per byte of its text beyond the first 8 MiB, so that a
// tree never takes more than a small multiple of its text, whatever its shape. A real request's
// values are names, texts and records, whose trees take far less.
inline constexpr size_t kFreeRequestTreeBytes = size_t{8} << 20;
inline constexpr size_t kRequestTreeBytesPerByte = 16;

// The refusal of a text longer than kMaxRequestBytes, in the language in force.
std::string request_too_long_text();
// Throws the refusal of a text that is too long or whose tree would take too much; nothing else
// is checked.
void check_request_text(std::string_view text);

}  // namespace vantrel::requests
