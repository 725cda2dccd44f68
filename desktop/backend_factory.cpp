#include "backend_port.h"

namespace vantrel::desktop {

// The logbooks and the request dispatcher are linked in here once they exist; until then the
// program can only be started with the stand-in backend.
std::unique_ptr<BackendPort> open_backend(const std::string&) {
    throw Error("the logbook backend is not part of this build yet; set VANTREL_FAKE_BACKEND=1 to open the "
                "window with the stand-in backend");
}

}  // namespace vantrel::desktop
