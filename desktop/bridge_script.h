#pragma once
#include <string_view>

namespace vantrel::desktop {

// Installed at document start in the main frame of our pages: `window.__VANTREL__` with
// `invoke` (answered through the script-message handler's reply) and `listen`, and the entry
// `window.__vantrelEmit` through which the shell pushes events.
extern const std::string_view kBridgeScript;

// The script that delivers one event; `payload_json` is JSON text ("null" for none).
std::string emit_script(std::string_view event, std::string_view payload_json);

}  // namespace vantrel::desktop
