#pragma once
// The arms of the program kinds: list, sign, preview, install, evaluate, completion pages, on/off
// and removal.
#include <cstdint>
#include <string>

#include "desktop/request.h"
#include "json/value.h"
#include "logbooks/state.h"

namespace vantrel::desktop {

json::Value programs_arm(logbooks::DesktopState& state);
json::Value sign_program_arm(logbooks::DesktopState& state, const RequestContent& content);
json::Value preview_program_arm(logbooks::DesktopState& state, const RequestContent& content);
json::Value install_program_arm(logbooks::DesktopState& state, const RequestContent& content);
json::Value evaluate_program_arm(logbooks::DesktopState& state, const RequestContent& content);
struct CompletionEntriesRequest {
    std::string digest, station_callsign;
    bool missing = false;
    std::string query;  // "" when left out
    uint64_t offset = 0, limit = 0;
};
// The fields with their types; the request is refused here, before any logbook is opened.
CompletionEntriesRequest decode_completion_entries_request(const json::Value& content);
// One page of a program's held or missing catalog entries.
json::Value completion_entries_arm(logbooks::DesktopState& state, const RequestContent& content);
json::Value set_program_active_arm(logbooks::DesktopState& state, const RequestContent& content);
json::Value remove_program_arm(logbooks::DesktopState& state, const RequestContent& content);

// The shell's save_program check: the id of a signed program text that previews.
std::string checked_program_id(const std::string& text);

}  // namespace vantrel::desktop
