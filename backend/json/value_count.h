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

// The bytes reading the text would take for its tree, counted without building it: the root,
// each array's and object's block of items or members, and the heap of each string too long to
// be kept inside its value. An upper bound of what the reader holds in the end, within the
// allocator's own rounding; only an estimate past a syntax error or the nesting budget.
size_t tree_size(std::string_view text, int depth = kDefaultDepth);

}  // namespace vantrel::json
