#pragma once
// The built interface, compiled into the executable: one Brotli stream per file, keyed by its
// absolute path under the application's origin. Nothing is read from disk at run time.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vantrel::desktop {

struct AssetEntry {
    std::string_view path;      // "/index.html", "/assets/index-….js"
    const unsigned char* data;  // the Brotli stream
    size_t size;                // its length in bytes
    size_t unpacked_size;       // the file's length
};

// Sorted by path (byte order); generated from the built interface at build time.
std::span<const AssetEntry> asset_table();

// The file's bytes, unpacked on each call; nothing for a path not in the table (the match is
// exact: letter case and the leading "/" count).
std::optional<std::string> asset(std::string_view path);

}  // namespace vantrel::desktop
