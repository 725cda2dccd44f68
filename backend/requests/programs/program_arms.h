#pragma once
// The arms of the program kinds: list, sign, preview, install, evaluate, completion pages, on/off
// and removal.
#include <cstdint>
#include <string>

#include "json/value.h"
#include "logbooks/state.h"
#include "requests/programs/program_payloads.h"

namespace vantrel::requests {

json::Value programs_arm(logbooks::DesktopState& state);
json::Value sign_program_arm(logbooks::DesktopState& state, const SignProgramRequest& request);
json::Value preview_program_arm(logbooks::DesktopState& state, const PreviewProgramRequest& request);
json::Value install_program_arm(logbooks::DesktopState& state, const InstallProgramRequest& request);
json::Value evaluate_program_arm(logbooks::DesktopState& state, const EvaluateProgramRequest& request);
// One page of a program's held or missing catalog entries.
json::Value completion_entries_arm(logbooks::DesktopState& state, const CompletionEntriesRequest& request);
json::Value set_program_active_arm(logbooks::DesktopState& state, const SetProgramActiveRequest& request);
void remove_program_arm(logbooks::DesktopState& state, const RemoveProgramRequest& request);

// The shell's save_program check: the id of a signed program text that previews.
std::string checked_program_id(const std::string& text);

}  // namespace vantrel::requests
