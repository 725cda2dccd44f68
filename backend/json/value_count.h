#pragma once
// Bounding a text's tree before it is read.
#include <cstddef>
#include <string_view>

#include "json/reader.h"

namespace vantrel::json {

// How many values reading the text would build (the root, and every item and member of its
// arrays and objects), counted without building them; each value of the tree takes
// sizeof(Value). Only an estimate past a syntax error or the nesting budget.
size_t count_values(std::string_view text, int depth = kDefaultDepth);

}  // namespace vantrel::json
