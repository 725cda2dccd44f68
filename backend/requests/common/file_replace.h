#pragma once
// Replacing a file the user chose, whole or not at all.
#include <string>
#include <string_view>

namespace vantrel::requests {

// Writes `text` to `path` (bytes, used as they are) through a temporary file beside it that is
// renamed over it, so a failed write leaves an existing file whole. Through a link the file it
// points to is replaced. What is not a regular file (a device, pipe or socket, also at the end of
// a link) is refused and left as it is. Throws vantrel::Error with the system's text.
void write_file_replacing(const std::string& path, std::string_view text);

}  // namespace vantrel::requests
