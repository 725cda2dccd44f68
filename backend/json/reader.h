#pragma once
// The strict JSON reader. It never throws on bad text: it returns the tree read up to the first
// syntax error, with an Invalid marker where reading stopped, so that decoders meet problems in
// the same order a streaming reader would and report the first one.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.h"

namespace vantrel::json {

inline constexpr int kDefaultDepth = 128;

struct Position {
    size_t line = 0;
    size_t column = 0;
};

// Line counted from 1; column = bytes consumed on that line.
Position position_at(std::string_view text, size_t offset);
// " at line L column C"
std::string position_suffix(std::string_view text, size_t offset);

struct SyntaxError {
    std::string message;  // the reader's own text, e.g. "expected `,` or `}`"
    size_t offset = 0;    // where it is reported
    std::string text(std::string_view source) const { return message + position_suffix(source, offset); }
};

struct Document {
    std::string_view text;
    Value root;
    std::optional<SyntaxError> error;     // the first syntax error inside the value
    std::optional<SyntaxError> trailing;  // something after the value (checked after decoding)
};

// Reads one value. `depth` is the nesting budget: at most depth-1 arrays/objects may be open.
// The view must outlive the document.
Document parse(std::string_view text, int depth = kDefaultDepth);

// Reads a whole text as a plain value; throws vantrel::Error with the reader's message.
Value parse_value(std::string_view text, int depth = kDefaultDepth);

// True when the text is well-formed UTF-8.
bool valid_utf8(std::string_view text);

}  // namespace vantrel::json
