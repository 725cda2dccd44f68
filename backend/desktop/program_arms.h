#pragma once
// The arms of the program kinds: list, sign, preview, install, evaluate, on/off and removal.
#include "desktop/request.h"
#include "json/value.h"
#include "logbooks/state.h"

namespace vantrel::desktop {

json::Value programs_arm(logbooks::DesktopState& state);
json::Value sign_program_arm(logbooks::DesktopState& state, const RequestContent& content);
json::Value preview_program_arm(logbooks::DesktopState& state, const RequestContent& content);
json::Value install_program_arm(logbooks::DesktopState& state, const RequestContent& content);
json::Value evaluate_program_arm(logbooks::DesktopState& state, const RequestContent& content);
json::Value set_program_active_arm(logbooks::DesktopState& state, const RequestContent& content);
json::Value remove_program_arm(logbooks::DesktopState& state, const RequestContent& content);

// The shell's save_program check: the id of a signed program text that previews.
std::string checked_program_id(const std::string& text);

}  // namespace vantrel::desktop
