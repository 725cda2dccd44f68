/*
 * Builds the reporter for long operations from the callback in the state's status.
 */
#include "requests/common/progress.h"

namespace vantrel::requests {

logbooks::ProgressReporter progress_callback(logbooks::DesktopState& state) {
    return logbooks::make_progress_reporter(logbooks::progress_callback(state.status));
}

}  // namespace vantrel::requests
