#pragma once
// What the network service threads of one logbook need of its state, without keeping the state
// itself alive, and the session server's view of this device's user.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "logbooks/pairing.h"
#include "logbooks/state.h"
#include "logbooks/store_access.h"
#include "network/server.h"
#include "network/waiting.h"
#include "store/store.h"

namespace vantrel::requests {

struct ServiceShare {
    std::filesystem::path folder;
    std::shared_ptr<crypto::SecureStorage> storage;
    logbooks::StatusHandle status;
    logbooks::StopFlag stopped;
    std::shared_ptr<logbooks::SessionPermits> permits;
    std::shared_ptr<store::ProjectionHooks> hooks;

    explicit ServiceShare(const logbooks::DesktopState& state)
        : folder(state.folder),
          storage(state.secure_storage),
          status(state.status),
          stopped(state.stopped),
          permits(state.session_permits),
          hooks(logbooks::projection_hooks(state)) {}
    store::Store open() const { return store::open_store(folder, storage, *hooks); }
};

// The pairing window in the status.
class DesktopPairingHost final : public network::PairingHost {
public:
    explicit DesktopPairingHost(logbooks::StatusHandle status) : hook_(std::move(status)) {}
    bool approve_pair_request(const network::PairingPrompt&) override { return false; }
    std::optional<std::string> take_pairing_code() override { return hook_.take_pairing_code(); }
    bool confirm_code_pairing(const network::PairingPrompt& prompt, std::string_view code) override {
        return hook_.confirm_code_pairing(logbooks::PairingRequest{prompt.check_code, prompt.device}, std::string(code));
    }

private:
    logbooks::PairingHook hook_;
};

// A failure becomes the logbook's network error (and its connection diagnostic), told as a
// change when the text is new; nothing once the services stopped. True when it was told.
bool record_session_failure(const ServiceShare& share, const Words& failure);
// What a connection that never showed it is a device of this logbook (a stranger, or one cut at
// the door) comes to, in words and in the interface's language: the logbook's network error,
// with the protocol's own text as the connection diagnostic. No change is told for it: a crowd
// of strangers would otherwise raise a notice for each, and the page read the snapshot each time.
// `remote` is the address it came from, when known.
void record_stranger_failure(const ServiceShare& share, const std::string& remote, const Words& failure);
// A served session's failure becomes the logbook's network error; then the change is told and
// the permit returned (when the session had taken one). A session that never took a permit was
// never admitted: its failure is a stranger's (above), and nothing is told.
void finish_session(const ServiceShare& share, const std::optional<Words>& failure, bool permit_held = true,
                    const std::string& remote = {});

// How a session served through serve_admitted ended.
struct SessionEnd {
    bool busy = false;  // refused for want of a permit
    bool held = false;  // it took a permit
    std::optional<Words> failure;
};
// Serves one LAN or route session: `serve` runs it and hands the admission it is given to the
// session server, which calls it once the peer has shown it is a paired device, a valid grant or
// a pairing that knows the code. Only then does the session claim its place in `stage` and take a
// permit. The session leaves `stage` however it ends.
SessionEnd serve_admitted(const ServiceShare& share, network::HandshakeStage& stage,
                          const std::shared_ptr<network::HandshakeStage::Place>& place,
                          const std::function<void(const network::Admit& admit)>& serve);

}  // namespace vantrel::requests
