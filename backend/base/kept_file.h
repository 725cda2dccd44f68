#pragma once
// Files the program keeps or finds at a fixed place (its own small state files, another
// program's settings): read whole through the regular-file reader, never past a bound fit for
// their kind, and never waited on. Whatever is wrong with one is told in the interface's
// language, so that the caller can go on without it and say why.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace vantrel {

// What reading a kept file gave: its text, or nothing when nothing is at the path (no refusal),
// or the refusal: "cannot read <path>: it is a device, not a regular file" (a pipe, a folder, a
// socket), "…: it is N bytes, more than the M such a file may hold", or the system's reason.
struct KeptFile {
    std::optional<std::string> text;
    std::optional<std::string> refusal;
};

KeptFile read_kept_file(const std::filesystem::path& path, uint64_t max_bytes);

}  // namespace vantrel
