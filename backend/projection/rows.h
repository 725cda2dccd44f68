#pragma once
// Column reads the projection's hashes need beyond the store's typed ones.
#include <string_view>

#include "store/sqlite.h"

namespace vantrel::projection {

// The bytes of a TEXT or BLOB column, valid until the statement moves on; any other type fails
// with the database layer's invalid-type error, a missing column with its index error.
std::string_view column_bytes(const store::Statement& row, int column);

}  // namespace vantrel::projection
