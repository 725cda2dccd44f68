// Setting this computer up: the first logbook of a data folder, new or waiting to join one.
#include "requests/logbook/logbook_arms.h"

#include <string>
#include <string_view>

#include "requests/logbook/snapshot.h"
#include "store/settings.h"
#include "store/store.h"

namespace vantrel::requests {
namespace {

// ASCII white space only: the device name keeps any other space it was given.
std::string_view trim(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

json::Value init_arm(logbooks::DesktopState& state, const InitRequest& request) {
    const std::string name(trim(request.name));
    {
        store::Store store = store::create_profile(state.folder, name, !request.join_device, state.secure_storage);
        if (!request.join_device) {
            if (request.logbook && !trim(*request.logbook).empty()) store::rename_logbook(store, *request.logbook);
            if (request.listener) store::put_setting(store, store::setting_keys::listener, "yes");
        }
    }
    return build_snapshot(state);
}

}  // namespace vantrel::requests
