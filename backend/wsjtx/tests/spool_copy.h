#pragma once
// What a spool's file holds as a kill would leave it: the entries read from a copy of it, taken
// as the next start would take them.
#include <filesystem>
#include <vector>

#include "testing/temp_dir.h"
#include "wsjtx/spool.h"

namespace vantrel::wsjtx::testing {

inline std::vector<SpoolEntry> spooled_on_disk(const std::filesystem::path& folder) {
    const vantrel::testing::TempDir copy("vantrel-spool-copy");
    std::filesystem::copy_file(folder / kSpoolFile, copy.path / kSpoolFile);
    WsjtxSpool spool(copy.path);
    return spool.take_waiting();
}

}  // namespace vantrel::wsjtx::testing
