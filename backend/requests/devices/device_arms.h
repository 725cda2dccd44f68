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

json::Value invite_arm(logbooks::DesktopState& state, const InviteRequest& request);
json::Value join_arm(logbooks::DesktopState& state, const JoinRequest& request);
json::Value revoke_arm(logbooks::DesktopState& state, const RevokeRequest& request);
json::Value hide_device_arm(logbooks::DesktopState& state, const DeviceRequest& request);
json::Value unhide_device_arm(logbooks::DesktopState& state, const DeviceRequest& request);
json::Value remember_arm(logbooks::DesktopState& state, const RememberRequest& request);
json::Value sync_arm(logbooks::DesktopState& state);
json::Value set_sync_preferences_arm(logbooks::DesktopState& state, const SetSyncPreferencesRequest& request);
json::Value connect_arm(logbooks::DesktopState& state);
json::Value network_arm(logbooks::DesktopState& state, const NetworkRequest& request);
json::Value relay_arm(logbooks::DesktopState& state, const RelayRequest& request);
json::Value listen_internet_arm(logbooks::DesktopState& state);

}  // namespace vantrel::requests
