#pragma once
// Writing files: a whole buffer to a file descriptor, a new file made afresh at a name, and a
// file at a fixed place replaced whole.
#include <sys/types.h>

#include <filesystem>
#include <string_view>

namespace vantrel {

// Writes every byte, calling write again after a partial or interrupted write; 0, or the error
// number of the write that failed.
int write_all(int fd, std::string_view bytes);

// Opens a new, empty file at `path` for writing (`access` is O_WRONLY or O_RDWR; close-on-exec
// always), never what stands there: a file, link, pipe or device left at that name is removed
// first and the file is created exclusively without following links, so nothing is followed,
// opened or waited on. A folder at the name is refused. The descriptor, or -1 with errno set.
int create_fresh_file(const std::filesystem::path& path, int access, mode_t mode);

// Replaces the file at `target` whole: `bytes` go to a fresh `temporary` (create_fresh_file),
// are synced and renamed over `target`, which is replaced itself (a link there is not
// followed). 0, or the error number of the step that failed; the temporary never stays.
int replace_file_whole(const std::filesystem::path& target, const std::filesystem::path& temporary, std::string_view bytes,
                       mode_t mode);

}  // namespace vantrel
