#pragma once
// The four written forms of a value. Texts are written as UTF-8 byte for byte; a text holding
// bytes that are not UTF-8 has them replaced by U+FFFD, except in the canonical form, which
// throws Error instead of signing or hashing bytes no reader accepts.
#include <cstdint>
#include <string>
#include <string_view>

#include "json/value.h"

namespace vantrel::json {

// No whitespace, members in the order they stand in the value (a record's declared order).
std::string compact(const Value& value);
// No whitespace, the members of every object sorted by the bytes of their rendered (quoted,
// escaped) keys; a later member with the same key replaces the earlier one in its place.
std::string canonical(const Value& value);
// The reply form: members in ascending byte order of the key text, one member per key (last wins).
std::string sorted(const Value& value);
// The reply form of a value about to be dropped: a raw root's text is handed over, not copied.
std::string sorted(Value&& value);
// Two spaces a level, members in value order, "key": value.
std::string indented(const Value& value);

// Appends a JSON string literal (quotes included) with the escapes of the canonical form.
// Throws Error for a text that is not UTF-8: signed and hashed texts must read back.
void append_quoted(std::string& out, std::string_view text);
// The same for a reply: each broken UTF-8 sequence becomes U+FFFD, as utf8_lossy gives it.
void append_quoted_lossy(std::string& out, std::string_view text);
// Appends an unsigned integer as every writer gives it (decimal, no sign, no leading zeros).
void append_u64(std::string& out, uint64_t value);
// Shortest text that reads back as the same double: "7.0", "1.5", "1e300", "-0.0".
std::string format_double(double value);

}  // namespace vantrel::json
