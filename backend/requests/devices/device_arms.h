#pragma once
// The handlers of the devices room: a collection's devices and keeping this logbook in step with
// them, its network presence, and the LAN listener, discovery and code pairing with the service
// threads behind them ("vantrel-lan", "vantrel-discovery", "vantrel-pairing"; network_services.h).
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "json/value.h"
#include "logbooks/state.h"
#include "network/sync.h"
#include "requests/devices/device_payloads.h"
#include "store/store.h"

namespace vantrel::requests {

// Synchronisation with the collection's devices.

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

// A key holder that knows it was revoked itself neither revokes, invites nor opens pairing.
void refuse_removed_key_holder(store::Store& store);

// The collection's devices (`invite`, `join`, `revoke`, `hide_device`, `unhide_device`,
// `remember`, `sync`).
json::Value invite_arm(logbooks::DesktopState& state, const InviteRequest& request);
void join_arm(logbooks::DesktopState& state, const JoinRequest& request);
void revoke_arm(logbooks::DesktopState& state, const RevokeRequest& request);
void hide_device_arm(logbooks::DesktopState& state, const DeviceRequest& request);
void unhide_device_arm(logbooks::DesktopState& state, const DeviceRequest& request);
void remember_arm(logbooks::DesktopState& state, const RememberRequest& request);
json::Value sync_arm(logbooks::DesktopState& state);
// Synchronises with the computer at an address this logbook may know nothing of yet (its own
// restored from the recovery kit, say), introducing itself there, and remembers the address.
void sync_address_arm(logbooks::DesktopState& state, const SyncAddressRequest& request);

// Network presence (`set_sync_preferences`, `connect`, `network`, `relay`).
void set_sync_preferences_arm(logbooks::DesktopState& state, const SetSyncPreferencesRequest& request);
void connect_arm(logbooks::DesktopState& state);
void network_arm(logbooks::DesktopState& state, const NetworkRequest& request);
void relay_arm(logbooks::DesktopState& state, const RelayRequest& request);
void listen_internet_arm(logbooks::DesktopState& state);

// The LAN listener and discovery, and starting their service threads.
void start_lan_listener(logbooks::DesktopState& state, uint16_t port);
// Why LAN cannot listen on `port` (the system's failure `code`), in the interface's language, and
// whether a status text is one of those.
std::string lan_failure_text(uint16_t port, int code);
bool is_lan_failure_text(std::string_view text);
void set_discovery(logbooks::DesktopState& state, bool enabled);
void listen_arm(logbooks::DesktopState& state, const ListenRequest& request);
void discovery_arm(logbooks::DesktopState& state, const DiscoveryRequest& request);

// Code pairing.
void open_pairing_arm(logbooks::DesktopState& state);
void close_pairing_arm(logbooks::DesktopState& state);
void answer_pairing_arm(logbooks::DesktopState& state, const AnswerPairingRequest& request);
json::Value find_pairing_arm(logbooks::DesktopState& state);
void request_pairing_arm(logbooks::DesktopState& state, const RequestPairingRequest& request);

// A code drawn uniformly from 0..99,999,999 and written with eight digits.
std::string draw_pairing_code();

}  // namespace vantrel::requests
