#pragma once
// Pairing by an eight-digit code. The joining device (SPAKE2 side A) and the host (side B)
// run SPAKE2 with the code as password inside one Noise session and prove the shared key with
// HMACs bound to that session's handshake hash, so a wrong code or a relaying third device
// makes the proofs differ. The joiner checks the host's proof before it reveals its own; only
// then is the host's user asked.
#include <sodium.h>

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/uuid.h"
#include "network/messages.h"
#include "network/server.h"
#include "network/session.h"
#include "network/transport.h"
#include "store/store.h"

namespace vantrel::network {

inline constexpr std::string_view kJoinerIdentity = "vantrel-joiner-v1";
inline constexpr std::string_view kHostIdentity = "vantrel-host-v1";
inline constexpr std::string_view kPairCodeTag = "vantrel-pair-code-v1";

// HMAC-SHA-256 keyed with the shared key over the tag, the handshake hash and the role
// ("host" or "joiner"); finalise it for the 32-byte proof.
crypto_auth_hmacsha256_state pair_code_mac(std::span<const uint8_t> key, std::span<const uint8_t> handshake_hash,
                                           std::string_view role);
// Finalises `state` and compares in constant time; a proof of any other length than 32 bytes
// is a mismatch.
bool verify_pair_code_mac(crypto_auth_hmacsha256_state& state, std::span<const uint8_t> proof);

// Exactly eight ASCII digits.
bool valid_pairing_code(std::string_view code);
// The bilingual "the code must have 8 digits" and "the device already belongs to the log".
std::string code_digits_text();
std::string already_member_text();

// The joining side over an open transport: nothing is stored unless the host's `Paired`
// checks out; returns the host's device id. `on_authenticated` runs once the host's proof
// has been accepted and this device's proof has been sent.
Uuid pair_with_code(store::Store& store, std::unique_ptr<Transport> transport, const std::optional<std::string>& own_address,
                    std::string_view code, const std::function<void()>& on_authenticated);

// The host side, for a first message `PairCodeRequest`.
// `admitted` runs once the joiner's proof has shown it knows the code, before the user is asked.
void serve_pair_code(store::Store& store, Session& session, PairingHost& host, const PairCodeRequest& request,
                     const std::function<void()>& admitted = {});

}  // namespace vantrel::network
