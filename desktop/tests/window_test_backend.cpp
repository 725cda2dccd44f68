// The window tests' backend: the stand-in, journaling each command's name to the file named by
// VANTREL_FAKE_JOURNAL when it is set. Linked into vantrel-window-test only.
#include <cstdlib>
#include <memory>
#include <string>

#include "backend_port.h"
#include "fake_backend.h"

namespace vantrel::desktop {

std::unique_ptr<BackendPort> open_backend(const std::string&) {
    const char* journal = std::getenv("VANTREL_FAKE_JOURNAL");
    return std::make_unique<FakeBackend>(journal ? journal : "");
}

}  // namespace vantrel::desktop
