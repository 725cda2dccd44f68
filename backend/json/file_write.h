#pragma once
// Writing a whole buffer to a file descriptor.
#include <string_view>

namespace vantrel {

// Writes every byte, calling write again after a partial or interrupted write; 0, or the error
// number of the write that failed.
int write_all(int fd, std::string_view bytes);

}  // namespace vantrel
