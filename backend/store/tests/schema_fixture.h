#pragma once
// A fresh logbook database with the full schema in a temporary folder, removed afterwards.
#include <filesystem>
#include <fstream>
#include <system_error>

#include "store/schema.h"
#include "store/sqlite.h"
#include "testing/temp_dir.h"

namespace vantrel::store::testing {

struct SchemaDatabase {
    vantrel::testing::TempDir folder{"vantrel-store"};
    std::filesystem::path dir = folder.path;
    Connection c;

    static std::filesystem::path with_empty_database(const std::filesystem::path& dir) {
        std::ofstream(dir / kDatabaseFile).close();
        return dir / kDatabaseFile;
    }
    SchemaDatabase() : c(open_working_connection(with_empty_database(dir))) { create_schema(c); }
};

}  // namespace vantrel::store::testing
