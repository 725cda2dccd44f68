#pragma once
// The kinds that manage a collection's devices and keep this logbook in step with them
// (`invite`, `join`, `revoke`, `hide_device`, `unhide_device`, `remember`, `sync`), and those
// that switch its network presence (`set_sync_preferences`, `connect`, `network`, `relay`).
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "json/value.h"
#include "logbooks/state.h"
#include "network/sync.h"
#include "requests/request.h"

namespace vantrel::requests {

// The transport for a peer address: direct TCP, or the Internet route for "route:" addresses.
std::unique_ptr<network::Dialer> dialer_for(logbooks::DesktopState& state, std::string_view address);

struct SyncOutcome {
    size_t index = 0;
    Uuid device;
    bool ok = false;
    std::optional<std::string> error;
};
// At most four workers take the peers from one counter; each records its peer's outcome in the
// status. The outcomes in list order; "synchronisation was interrupted" when a worker is lost.
std::vector<SyncOutcome> sync_peers_parallel(logbooks::DesktopState& state, const std::vector<network::SyncPeer>& peers,
                                             std::atomic<size_t>& next);

// Why a peer with these known addresses has none the preferences allow.
std::string no_address_explanation(const std::vector<std::string>& known, bool lan, bool internet);

// Reads the content of a device or network kind by its fields' types while the request
// is decoded, so that a malformed payload is refused before anything runs; false for any other
// kind. The arms read the same content again for their values.
bool check_device_payload(RequestKind kind, const json::Value& content);

json::Value invite_arm(logbooks::DesktopState& state, const RequestContent& content);
json::Value join_arm(logbooks::DesktopState& state, const RequestContent& content);
json::Value revoke_arm(logbooks::DesktopState& state, const RequestContent& content);
json::Value hide_device_arm(logbooks::DesktopState& state, const RequestContent& content);
json::Value unhide_device_arm(logbooks::DesktopState& state, const RequestContent& content);
json::Value remember_arm(logbooks::DesktopState& state, const RequestContent& content);
json::Value sync_arm(logbooks::DesktopState& state);
json::Value set_sync_preferences_arm(logbooks::DesktopState& state, const RequestContent& content);
json::Value connect_arm(logbooks::DesktopState& state);
json::Value network_arm(logbooks::DesktopState& state, const RequestContent& content);
json::Value relay_arm(logbooks::DesktopState& state, const RequestContent& content);
json::Value listen_internet_arm(logbooks::DesktopState& state);

}  // namespace vantrel::requests
