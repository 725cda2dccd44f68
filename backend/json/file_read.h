#pragma once
#include <filesystem>
#include <string>

namespace vantrel {

// The whole file; a failure becomes "cannot read <path>" over the system's error.
std::string read_file_with_context(const std::filesystem::path& path);

}  // namespace vantrel
