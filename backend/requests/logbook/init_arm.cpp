// Setting this computer up: the first logbook of a data folder, new or waiting to join one.
#include "requests/logbook/logbook_arms.h"

#include <string>
#include <string_view>

#include "base/ascii.h"
#include "store/settings.h"
#include "store/store.h"

namespace vantrel::requests {

// The device name is trimmed of ASCII blanks only: it keeps any other space it was given.
void init_arm(logbooks::DesktopState& state, const InitRequest& request) {
    const std::string name(trim_ascii_blanks(request.name));
    store::Store store = store::create_profile(state.folder, name, !request.join_device, state.secure_storage);
    if (!request.join_device) {
        if (request.logbook && !trim_ascii_blanks(*request.logbook).empty()) store::rename_logbook(store, *request.logbook);
        if (request.listener) store::put_setting(store, store::setting_keys::listener, "yes");
    }
}

}  // namespace vantrel::requests
