#pragma once
// A fresh temporary folder for one test, removed with everything in it when the test is done
// (header-only, never linked into the program).
#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace vantrel::testing {

struct TempDir {
    std::filesystem::path path;

    // The folder is "<prefix>-XXXXXX" in $TMPDIR (else /tmp); a name per suite makes a leftover easy
    // to trace.
    explicit TempDir(std::string_view prefix = "vantrel-test") {
        std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary folder " + pattern);
        path = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::filesystem::path operator/(const std::filesystem::path& name) const { return path / name; }
};

}  // namespace vantrel::testing
