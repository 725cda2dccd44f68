#pragma once
// A fresh logbook database with the full schema in a temporary folder, removed afterwards.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <system_error>

#include "store/schema.h"
#include "store/sqlite.h"

namespace vantrel::store::testing {

struct SchemaDatabase {
    std::filesystem::path dir;
    Connection c;

    static std::filesystem::path make_dir() {
        char pattern[] = "/tmp/vantrel-store-XXXXXX";
        std::filesystem::path p = mkdtemp(pattern);
        std::ofstream(p / kDatabaseFile).close();
        return p;
    }
    SchemaDatabase() : dir(make_dir()), c(open_working_connection(dir / kDatabaseFile)) { create_schema(c); }
    ~SchemaDatabase() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

}  // namespace vantrel::store::testing
