#pragma once
// The road of a WSJT-X contact into the log: the duplicate check through the log index (the
// station's contacts, as the entry screen's history finds them) and the write through the
// contact save, the index then following the change as after a typed contact.
#include <memory>

#include "logbooks/state.h"
#include "wsjtx/logging.h"

namespace vantrel::requests {

std::shared_ptr<wsjtx::WsjtxLog> wsjtx_log(logbooks::DesktopState& state);

}  // namespace vantrel::requests
