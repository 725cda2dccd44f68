#pragma once
// The progress reporter handed to long operations.
#include "logbooks/state.h"

namespace vantrel::requests {

// Reports through the state's progress callback, or drops the reports when none is registered.
logbooks::ProgressReporter progress_callback(logbooks::DesktopState& state);

}  // namespace vantrel::requests
