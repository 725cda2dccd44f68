/*
 * Hands out a column's bytes without copying them, fetching the pointer first and the length
 * second so that both describe the same form of the value.
 */
#include "projection/rows.h"

#include <sqlite3.h>

#include <string>

#include "base/error.h"

namespace vantrel::projection {

std::string_view column_bytes(const store::Statement& row, int column) {
    if (column < 0 || column >= row.column_count()) throw Error("Invalid column index: " + std::to_string(column));
    sqlite3_stmt* st = row.raw();
    const int type = sqlite3_column_type(st, column);
    const void* data = nullptr;
    if (type == SQLITE_TEXT) data = sqlite3_column_text(st, column);
    else if (type == SQLITE_BLOB) data = sqlite3_column_blob(st, column);
    else (void)row.text(column);  // throws the invalid-type error
    const int size = sqlite3_column_bytes(st, column);
    // SQLite gives a null pointer for a zero-length blob, so emptiness is settled first; otherwise
    // the next check would report an empty value as a failure.
    if (size <= 0) return {};
    if (!data) throw Error(sqlite3_errmsg(sqlite3_db_handle(st)));  // out of memory while converting
    return std::string_view(static_cast<const char*>(data), static_cast<size_t>(size));
}

}  // namespace vantrel::projection
