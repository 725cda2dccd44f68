/*
 * Answers a device that has connected: it completes the handshake, reads one message and hands the
 * session to the role that message asks for. A TCP socket enters at serve_tcp_connection, which
 * sets its deadlines and passes it to noise_respond and on to serve_session. The pairing roles
 * here check the request, enrol the device through enroll_joining_device and reply through
 * finish_admission. Errors travel up as exceptions to noise_respond, which sends the rejection and
 * rethrows. The admit callback is passed down the same path and runs at most once per session.
 */
#include "network/server.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "crypto/keys.h"
#include "base/error.h"
#include "network/code_pairing.h"
#include "network/messages.h"
#include "network/sync.h"
#include "store/device_keys.h"
#include "store/membership.h"
#include "store/meta.h"
#include "store/tables.h"

namespace vantrel::network {
namespace {

// Ties the device record in the message to the key this session was made with, so a peer cannot
// enrol a record bearing another transport key.
void check_transport_binding(const store::Device& device, const Session& session) {
    if (device.transport_key != session.peer_key) throw Error("pairing transport binding mismatch");
}

void serve_pair(store::Store& store, Session& session, const Pair& m) {
    if (m.protocol != kProtocolTag || m.token.size() != 64) throw Error("invalid pairing request");
    check_transport_binding(m.device, session);
    std::vector<store::SignedGrant> grants = enroll_joining_device(store, session, m.device, m.token);
    finish_admission(store, session, m.device, m.address, std::move(grants));
}

void serve_pair_request(store::Store& store, Session& session, PairingHost& host, const PairRequest& m) {
    if (m.protocol != kProtocolTag) throw Error("invalid pairing request");
    check_transport_binding(m.device, session);
    // Everything about the device is checked before the prompt, so the user is not asked about a
    // request that would be refused anyway. The parsed keys are dropped; the two calls serve only
    // as checks.
    if (m.device.id.is_nil() || !store::valid_device_name(m.device.name)) throw Error(std::string(store::kInvalidDeviceMessage));
    crypto::parse_public_key(m.device.signing_key);
    crypto::parse_public_key(m.device.transport_key);
    // Both ends of a completed handshake hold the same hash, so each can derive the same code for
    // the users to compare.
    PairingPrompt prompt{crypto::pairing_check_code(session.handshake_hash), m.device};
    if (!host.approve_pair_request(prompt)) throw Error("pairing refused on the other device");
    // No token is passed: the approval just given takes the place of an invitation.
    std::vector<store::SignedGrant> grants = enroll_joining_device(store, session, m.device, std::nullopt);
    finish_admission(store, session, m.device, m.address, std::move(grants));
}

}  // namespace

std::vector<store::SignedGrant> enroll_joining_device(store::Store& store, Session& session, const store::Device& device,
                                                      const std::optional<std::string>& token) {
    try {
        return store::enroll_peer(store, device, token);
    } catch (const Error& e) {
        // The revoked case is recognised by its message text. It must be written before the
        // rethrow, because noise_respond answers whatever exception reaches it with the general
        // rejection.
        if (e.what() == store::kDeviceRevokedMessage) {
            try {
                write_message(session, ErrorMessage{std::string(store::kDeviceRevokedMessage)});
            } catch (const std::exception&) {
                // The peer then learns nothing more; the local failure is what the caller reports.
            }
        }
        throw;
    }
}

void finish_admission(store::Store& store, Session& session, const store::Device& device,
                      const std::optional<std::string>& address, std::vector<store::SignedGrant> grants) {
    if (address) {
        try {
            check_peer_address(*address);
            remember_peer(store, Peer{device.id, *address});
        } catch (const std::exception&) {
        }
    }
    store::Context context;
    try {
        context = store::load_context(store.connection());
    } catch (const Error& e) {
        // The enrolment is already done and is not undone here if loading the context or sending
        // the reply fails.
        throw Error(std::string(store::kNotJoinedMessage), e);
    }
    write_message(session, Paired{std::move(context), std::move(grants)});
}

bool LanPairingHost::confirm_code_pairing(const PairingPrompt& prompt, std::string_view code) {
    // The new deadline is counted from now, not added to what was left: with 10 s remaining the
    // user gets 120 s, not 130.
    deadline_->store(Clock::now() + std::chrono::seconds(120));
    return inner_.confirm_code_pairing(prompt, code);
}

bool paired_transport_key(store::Store& store, std::string_view transport_key) {
    for (const store::SignedGrant& grant : store::load_grants(store.connection())) {
        if (grant.body.device.transport_key != transport_key) continue;
        // check_device_standing reports a device that does not qualify by throwing. The loop then
        // goes on, since a later grant may carry the same key.
        try {
            store::check_device_standing(store, grant, transport_key);
            return true;
        } catch (const std::exception&) {
        }
    }
    return false;
}

void serve_session(store::Store& store, Session& session, PairingHost& host, const Admit& admit) {
    // An empty admit counts as already admitted, so the wrapper below never calls an empty
    // std::function, which would throw.
    bool admitted = !admit;
    const Admit once = [&] {
        if (admitted) return;
        // Set before the call, so an admit that throws is not tried again. For a device admitted
        // by its key, the later call from a role does nothing.
        admitted = true;
        admit();
    };
    // A paired device has shown who it is with the handshake: it reads and writes its first
    // message with a session's time.
    if (!admitted && paired_transport_key(store, session.peer_key)) once();
    Message first = read_message(session);
    if (const auto* m = std::get_if<SyncMessage>(&first)) return serve_sync(store, session, *m, once);
    if (const auto* m = std::get_if<Introduce>(&first)) return serve_introduction(store, session, *m, once);
    if (const auto* m = std::get_if<Pair>(&first)) return serve_pair(store, session, *m);
    // This device's host refuses at once (the desktop asks no one): nothing to hold for it.
    if (const auto* m = std::get_if<PairRequest>(&first)) return serve_pair_request(store, session, host, *m);
    if (const auto* m = std::get_if<PairCodeRequest>(&first)) return serve_pair_code(store, session, host, *m, once);
    throw Error("unexpected initial request");
}

void noise_respond(store::Store& store, std::unique_ptr<Transport> transport, PairingHost& host, const Admit& admit) {
    const store::DeviceKeys keys = store::load_device_keys(store);
    // The handshake stays outside the try block: if it fails there is no session through which a
    // rejection could be sent.
    Session session = noise_accept(std::move(transport), keys.transport_secret.view());
    try {
        serve_session(store, session, host, admit);
    } catch (const std::exception&) {
        send_rejection(session);
        throw;
    }
}

void serve_tcp_connection(store::Store& store, int socket, PairingHost& host, Bytes received, Clock::time_point accepted,
                          const Admit& admit) {
    const int flags = ::fcntl(socket, F_GETFL);
    if (flags < 0 || ::fcntl(socket, F_SETFL, flags & ~O_NONBLOCK) < 0) {
        // errno is saved first because close may overwrite it. No transport exists yet, so the
        // socket has to be closed by hand.
        const int code = errno;
        ::close(socket);
        throw Error(std::strerror(code));
    }
    const SessionTimes times = session_times();
    const Clock::time_point now = Clock::now();
    const Clock::time_point connection_end = accepted + times.tcp_initial;
    // The earlier end wins. Say the connection may last 30 s and the handshake 5 s: accepted 2 s
    // ago, it gets 5 s from now; accepted 27 s ago, only the remaining 3 s.
    const Clock::time_point first_end = admit ? std::min(connection_end, now + times.handshake) : connection_end;
    // Rounding up keeps a last fraction of a millisecond from becoming 0. If the end has already
    // passed, left is negative and the transport gets 1 ms instead.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(first_end - now);
    std::unique_ptr<TcpTransport> transport =
        tcp_transport(socket, std::max(left, std::chrono::milliseconds(1)), std::move(received));
    // The deadline is taken from the transport here and again below before the transport is moved
    // away; afterwards the pointer would be null.
    LanPairingHost lan(host, transport->deadline());
    if (!admit) return noise_respond(store, std::move(transport), lan);
    const std::shared_ptr<SharedDeadline> deadline = transport->deadline();
    // admit runs first, so if it throws for want of a free place the deadline is not extended. The
    // new end still counts from accepted: a device admitted after 4 s of 30 has 26 s left.
    noise_respond(store, std::move(transport), lan, [&] {
        admit();
        deadline->extend(connection_end);
    });
}

}  // namespace vantrel::network
