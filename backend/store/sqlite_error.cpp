#include "store/sqlite_error.h"

#include <sqlite3.h>

#include <cerrno>

namespace vantrel::store {

StoreFailure classify_store_failure(const SqliteError& e) {
    // A write the system refused for want of room is reported by some paths as an I/O error.
    if (e.system_errno() == ENOSPC || e.system_errno() == EDQUOT) return StoreFailure::DiskFull;
    switch (e.primary_code()) {
        case SQLITE_FULL: return StoreFailure::DiskFull;
        case SQLITE_READONLY:
        case SQLITE_CANTOPEN:
        case SQLITE_PERM: return StoreFailure::ReadOnly;
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB: return StoreFailure::Damaged;
        case SQLITE_IOERR:
            if (e.system_errno() == EROFS || e.system_errno() == EACCES || e.system_errno() == EPERM)
                return StoreFailure::ReadOnly;
            return StoreFailure::DiskError;
        default: return StoreFailure::Other;
    }
}

}  // namespace vantrel::store
