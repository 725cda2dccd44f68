#pragma once
// Serving an accepted peer session: the responder handshake, then one role chosen by the
// peer's first message (Sync: synchronisation; Pair: an invitation redeemed; PairRequest: a
// device admitted once this device's user approves). Whatever fails, the peer is told only
// the one fixed rejection text; the specific failure is returned to the session thread.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "network/session.h"
#include "network/transport.h"
#include "store/collection.h"
#include "store/store.h"

namespace vantrel::network {

// What this device's user is shown about a device that wants to join.
struct PairingPrompt {
    std::string check_code;  // six digits for PairRequest; empty for code pairing
    store::Device device;
};

// The application's side of pairing; every operation may block the session thread.
class PairingHost {
public:
    virtual ~PairingHost() = default;
    virtual bool approve_pair_request(const PairingPrompt& prompt) = 0;
    virtual std::optional<std::string> take_pairing_code() = 0;
    virtual bool confirm_code_pairing(const PairingPrompt& prompt, std::string_view code) = 0;
};

// Says no to everything: a host without a user to ask.
class RefusingPairingHost final : public PairingHost {
public:
    bool approve_pair_request(const PairingPrompt&) override { return false; }
    std::optional<std::string> take_pairing_code() override { return std::nullopt; }
    bool confirm_code_pairing(const PairingPrompt&, std::string_view) override { return false; }
};

// The host of a LAN session: before the user is asked to confirm a code it gives the TCP
// connection 120 s more, so the connection outlives the wait for the answer.
class LanPairingHost final : public PairingHost {
public:
    LanPairingHost(PairingHost& inner, std::shared_ptr<SharedDeadline> deadline)
        : inner_(inner), deadline_(std::move(deadline)) {}
    bool approve_pair_request(const PairingPrompt& prompt) override { return inner_.approve_pair_request(prompt); }
    std::optional<std::string> take_pairing_code() override { return inner_.take_pairing_code(); }
    bool confirm_code_pairing(const PairingPrompt& prompt, std::string_view code) override;

private:
    PairingHost& inner_;
    std::shared_ptr<SharedDeadline> deadline_;
};

// Called once a session has shown it is a paired device, or a pairing that knows its code: it
// takes what a session holds (a permit) or throws, ending the session. Empty: nothing to take.
using Admit = std::function<void()>;

// What `Admit` throws when every session permit is taken: the peer is refused like any other.
class SessionsBusy : public Error {
public:
    SessionsBusy() : Error("every session place is taken") {}
};

// True when `transport_key` is the key of a granted, unrevoked device.
bool paired_transport_key(store::Store& store, std::string_view transport_key);

// `enroll_peer` for a device that wants to join. One the logbook removed is told so in the
// protocol's own words ("device revoked"), not with the refusal that sends it to check its
// authorisation: it showed a valid invitation, or this device's user let it in, first.
std::vector<store::SignedGrant> enroll_joining_device(store::Store& store, Session& session, const store::Device& device,
                                                      const std::optional<std::string>& token);

// What every admitting role does once the device has its grant: remembers where it listens
// (an unusable address or a failure to remember is no reason to undo the admission), then
// tells it its collection and the grants.
void finish_admission(store::Store& store, Session& session, const store::Device& device,
                      const std::optional<std::string>& address, std::vector<store::SignedGrant> grants);

// Reads the first message and runs its role. `admit` runs once the peer has shown who it is: at
// once for a paired device's key, after the grant in `Sync` for a device this one does not know
// yet, after the joiner's proof in code pairing; an invitation's redemption, a pairing request
// and whatever is refused end without it.
void serve_session(store::Store& store, Session& session, PairingHost& host, const Admit& admit = {});
// The responder handshake with this device's transport secret, then serve_session; on a
// failure after the handshake the peer gets the fixed `Error` and the failure is rethrown.
void noise_respond(store::Store& store, std::unique_ptr<Transport> transport, PairingHost& host, const Admit& admit = {});
// An accepted TCP socket (owned from here on): blocking mode, a 30 s connection deadline from
// `accepted`, the LAN host around `host`, then noise_respond. `received`: what the listener
// already read of it (its first frame), read again first. With `admit`, the connection has only
// the handshake time from now until it is admitted, then its 30 s again.
void serve_tcp_connection(store::Store& store, int socket, PairingHost& host, Bytes received = {},
                          Clock::time_point accepted = Clock::now(), const Admit& admit = {});

}  // namespace vantrel::network
