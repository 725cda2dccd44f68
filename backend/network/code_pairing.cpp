/*
 * Runs both ends of pairing by code over one session. The joiner sends its SPAKE2 message, checks
 * the host's proof, answers with its own and waits for the grants. The host checks the request,
 * takes the code, replies with its message and proof, checks the joiner's proof, asks its user and
 * then enrols the device. Each side blocks on the other's next message, so the order of reads and
 * writes must match on both. Both build their proofs with pair_code_mac and differ only in the
 * role.
 */
#include "network/code_pairing.h"

#include <algorithm>

#include "crypto/keys.h"
#include "crypto/spake2.h"
#include "crypto/signed.h"
#include "base/error.h"
#include "base/language.h"
#include "base/words.h"
#include "network/sync.h"
#include "store/device_keys.h"
#include "store/membership.h"
#include "store/meta.h"

namespace vantrel::network {
namespace {

std::span<const uint8_t> view(const crypto::SecretBuffer& b) { return {b.data(), b.size()}; }

// Takes the state by value, since finalising uses it up, and wipes this copy before returning.
Bytes finished_proof(crypto_auth_hmacsha256_state state) {
    Bytes proof(crypto_auth_hmacsha256_BYTES);
    crypto_auth_hmacsha256_final(&state, proof.data());
    sodium_memzero(&state, sizeof state);
    return proof;
}

// Holds the code as typed for the length of one side's run and wipes it afterwards.
struct CodeCopy {
    crypto::SecretBuffer bytes;
    explicit CodeCopy(std::string_view code) : bytes(crypto::SecretBuffer::from(code)) {}
    std::string_view text() const { return bytes.view(); }
};

// The session's step deadline and the transport's own move to now + 120 s: the host's user
// is about to be asked.
void wait_for_the_user(Session& session) {
    // Computed once so that the session and the transport get the same instant.
    const Clock::time_point at = Clock::now() + session_times().step_extension;
    session.deadline = at;
    session.transport->extend_deadline(at);
}

// Compares the name and both keys as well as the id, so a grant that carries the right id with
// another key does not count as a match.
bool same_device(const store::Device& a, const store::Device& b) {
    return a.id == b.id && a.name == b.name && a.signing_key == b.signing_key && a.transport_key == b.transport_key;
}

}  // namespace

// Returns the state unfinalised so that one caller can turn it into a proof and another can
// compare against it. The role keeps the two directions apart: a host proof sent back as the
// joiner's does not match. The parts are fed without separators, so both ends must use the same
// order.
crypto_auth_hmacsha256_state pair_code_mac(std::span<const uint8_t> key, std::span<const uint8_t> handshake_hash,
                                           std::string_view role) {
    crypto_auth_hmacsha256_state state;
    crypto_auth_hmacsha256_init(&state, key.data(), key.size());
    crypto_auth_hmacsha256_update(&state, reinterpret_cast<const uint8_t*>(kPairCodeTag.data()), kPairCodeTag.size());
    crypto_auth_hmacsha256_update(&state, handshake_hash.data(), handshake_hash.size());
    crypto_auth_hmacsha256_update(&state, reinterpret_cast<const uint8_t*>(role.data()), role.size());
    return state;
}

bool verify_pair_code_mac(crypto_auth_hmacsha256_state& state, std::span<const uint8_t> proof) {
    uint8_t expected[crypto_auth_hmacsha256_BYTES];
    crypto_auth_hmacsha256_final(&state, expected);
    // The caller's state is spent and wiped here; a second check needs a new pair_code_mac.
    sodium_memzero(&state, sizeof state);
    // The length is tested first because crypto_verify_32 reads 32 bytes whatever the span holds.
    // It returns 0 on equality.
    const bool match = proof.size() == sizeof expected && crypto_verify_32(expected, proof.data()) == 0;
    sodium_memzero(expected, sizeof expected);
    return match;
}

bool valid_pairing_code(std::string_view code) {
    return code.size() == 8 && std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string code_digits_text() { return bilingual("kod musi mieć 8 cyfr", "the code must have 8 digits"); }
std::string already_member_text() {
    return bilingual("urządzenie już należy do dziennika", "the device already belongs to the log");
}

Uuid pair_with_code(store::Store& store, std::unique_ptr<Transport> transport, const std::optional<std::string>& own_address,
                    std::string_view typed, const std::function<void()>& on_authenticated) {
    const CodeCopy code(typed);
    // Failing to load a context is read as not having joined yet. The flag carries the answer out
    // of the try block, so the membership error is thrown where that handler cannot swallow it.
    bool member = false;
    try {
        store::load_context(store.connection());
        member = true;
    } catch (const std::exception&) {
    }
    if (member) throw Error(already_member_text());
    // Checked before the handshake, so a mistyped code costs no exchange with the host.
    if (!valid_pairing_code(code.text())) throw Error(code_digits_text());
    const store::DeviceKeys keys = store::load_device_keys(store);

    Session session = noise_initiate(std::move(transport), keys.transport_secret.view(), std::nullopt);
    // Both ends give the joiner's identity first and the host's second; only the side differs.
    // Swapping them on one end would make the keys disagree.
    crypto::Spake2 spake(crypto::Spake2::Side::A, code.text(), kJoinerIdentity, kHostIdentity);
    write_message(session, PairCodeRequest{keys.device, spake.outbound(), own_address});

    Message answer = read_message(session);
    const auto* exchange = std::get_if<PairCodeExchange>(&answer);
    if (!exchange)
        throw WordedError(Words{"parowanie niedostępne; otwórz je ponownie na drugim urządzeniu",
                                "pairing unavailable; open it again on the other device"});
    crypto::SecretBuffer key;
    try {
        key = spake.finish(exchange->exchange);
    } catch (const Error&) {
        throw WordedError(Words{"nieprawidłowa wymiana kodu", "invalid code exchange"});
    }
    // Built with the role of the sender, not of this device: the joiner expects "host" here and
    // signs its own proof as "joiner".
    crypto_auth_hmacsha256_state host_mac = pair_code_mac(view(key), session.handshake_hash, "host");
    if (!verify_pair_code_mac(host_mac, exchange->proof))
        throw WordedError(Words{"nieprawidłowy kod lub inne urządzenie; sprawdź kod i spróbuj ponownie",
                                "wrong code or a different device; check the code and try again"});
    write_message(session, PairCodeProof{finished_proof(pair_code_mac(view(key), session.handshake_hash, "joiner"))});
    wait_for_the_user(session);
    if (on_authenticated) on_authenticated();

    Message last = read_message(session);
    const auto* paired = std::get_if<Paired>(&last);
    if (!paired)
        throw WordedError(Words{"drugie urządzenie odrzuciło parowanie lub upłynął czas",
                                "the other device rejected pairing or the time ran out"});
    // The grants must include this very device, as described in the request, before anything is
    // saved.
    if (std::none_of(paired->grants.begin(), paired->grants.end(),
                     [&](const store::SignedGrant& g) { return same_device(g.body.device, keys.device); }))
        throw WordedError(Words{"brak uprawnień dla tego urządzenia", "no permission for this device"});
    // The host is found by the transport key of the current session, which ties the returned id to
    // the device at the other end of this connection.
    const auto host = std::find_if(paired->grants.begin(), paired->grants.end(),
                                   [&](const store::SignedGrant& g) { return g.body.device.transport_key == session.peer_key; });
    if (host == paired->grants.end()) throw WordedError(Words{"brak uprawnień gospodarza", "no host permission"});
    store::save_join(store, paired->context, paired->grants);
    return host->body.device.id;
}

void serve_pair_code(store::Store& store, Session& session, PairingHost& host, const PairCodeRequest& request,
                     const std::function<void()>& admitted) {
    const store::Device& device = request.device;
    // The key the device claims must be the one its session uses, so it cannot enrol a transport
    // key other than the one it connected with. This and the checks below precede
    // take_pairing_code, so a request that fails them does not take the code.
    if (device.transport_key != session.peer_key) throw Error("pairing transport binding mismatch");
    if (device.id.is_nil() || !store::valid_device_name(device.name)) throw Error(std::string(store::kInvalidDeviceMessage));
    crypto::parse_public_key(device.signing_key);
    crypto::parse_public_key(device.transport_key);

    std::optional<std::string> taken = host.take_pairing_code();
    if (!taken)
        throw Error(bilingual("parowanie zamknięte lub limit prób wyczerpany", "pairing closed or attempt limit reached"));
    const CodeCopy code(*taken);
    std::fill(taken->begin(), taken->end(), '\0');

    crypto::Spake2 spake(crypto::Spake2::Side::B, code.text(), kJoinerIdentity, kHostIdentity);
    const crypto::SecretBuffer key = spake.finish(request.exchange);
    write_message(session,
                  PairCodeExchange{spake.outbound(), finished_proof(pair_code_mac(view(key), session.handshake_hash, "host"))});

    Message next = read_message(session);
    const auto* proof = std::get_if<PairCodeProof>(&next);
    if (!proof) throw Error("missing code proof");
    // The key is the same as for the host's own proof; the changed role is what makes the expected
    // value differ.
    crypto_auth_hmacsha256_state joiner_mac = pair_code_mac(view(key), session.handshake_hash, "joiner");
    if (!verify_pair_code_mac(joiner_mac, proof->proof)) throw Error("invalid code proof");
    if (admitted) admitted();
    wait_for_the_user(session);

    // The code goes along with the device details to the host's confirmation; a false answer ends
    // the run before any enrolment.
    if (!host.confirm_code_pairing(PairingPrompt{"", device}, code.text())) throw Error("pairing refused");
    // The enrolment is an argument, so it completes before finish_admission starts.
    finish_admission(store, session, device, request.address, enroll_joining_device(store, session, device, std::nullopt));
}

}  // namespace vantrel::network
