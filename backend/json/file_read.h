#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace vantrel {

// The whole file; a failure becomes "cannot read <path>" over the system's error.
std::string read_file_with_context(const std::filesystem::path& path);

// As above, but a file that does not exist is none rather than a failure.
std::optional<std::string> read_file_if_present(const std::filesystem::path& path);

}  // namespace vantrel
