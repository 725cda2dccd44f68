#pragma once
// Where a test's source file lies, for fixtures kept beside it. `__FILE__` is relative to the
// build folder when the compiler cache rewrites paths (so clones in other folders share it);
// test binaries live in "<build>/tests", so such a path is resolved from there.
#include <filesystem>

namespace vantrel::testing {

inline std::filesystem::path source_path(const char* file) {
    std::filesystem::path path(file);
    if (path.is_absolute()) return path;
    const std::filesystem::path build = std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path();
    return (build / path).lexically_normal();
}

}  // namespace vantrel::testing
