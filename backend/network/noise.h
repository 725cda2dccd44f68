#pragma once
// Noise_XX_25519_ChaChaPoly_BLAKE2s, written here because Debian has no Noise library for C++:
// X25519 and ChaCha20-Poly1305 (IETF) from libsodium, BLAKE2s from libb2, and HMAC-BLAKE2s and
// HKDF as the Noise framework defines them (HMAC over BLAKE2s's 64-byte block, not its keyed
// mode). Failures are `vantrel::Error`s whose texts start with "noise: ".
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "crypto/secret.h"

namespace vantrel::network {

using Bytes = std::vector<uint8_t>;
using Key32 = std::array<uint8_t, 32>;

inline constexpr std::string_view kNoiseProtocolName = "Noise_XX_25519_ChaChaPoly_BLAKE2s";
inline constexpr size_t kNoiseMaxMessage = 65535;
inline constexpr size_t kNoiseTagSize = 16;

Key32 blake2s(std::span<const uint8_t> data);
Key32 hmac_blake2s(std::span<const uint8_t> key, std::span<const uint8_t> data);
// HKDF of the Noise framework: two 32-byte outputs from the chaining key and input key material.
std::pair<Key32, Key32> noise_hkdf2(std::span<const uint8_t> chaining_key, std::span<const uint8_t> ikm);
// X25519 public key of a 32-byte secret.
Key32 x25519_public(std::span<const uint8_t> secret);

// One direction's cipher: a key and a 64-bit nonce counter from 0 (nonce = 4 zero bytes and
// the counter in little-endian). Without a key it passes bytes through, as the handshake needs.
class CipherState {
public:
    CipherState() = default;
    void initialize_key(std::span<const uint8_t> key);
    bool has_key() const { return has_key_; }
    uint64_t nonce() const { return nonce_; }
    Bytes encrypt_with_ad(std::span<const uint8_t> ad, std::span<const uint8_t> plaintext);
    Bytes decrypt_with_ad(std::span<const uint8_t> ad, std::span<const uint8_t> ciphertext);

private:
    crypto::SecretBuffer key_{32};
    bool has_key_ = false;
    uint64_t nonce_ = 0;
};

// The XX handshake: -> e; <- e, ee, s, es; -> s, se. Messages are written and read in strict
// alternation; after the third, `split` gives the two transport ciphers.
class HandshakeState {
public:
    // `fixed_ephemeral` is for known-answer tests only; sessions always draw a fresh key.
    HandshakeState(bool initiator, std::span<const uint8_t> static_secret, std::span<const uint8_t> prologue,
                   std::optional<Key32> fixed_ephemeral = std::nullopt);

    bool initiator() const { return initiator_; }
    bool finished() const { return step_ >= 3; }
    // Whether the next message is ours to write.
    bool writes_next() const { return (step_ % 2 == 0) == initiator_; }

    Bytes write_message(std::span<const uint8_t> payload);
    // Returns the payload; any failure leaves the handshake unusable.
    Bytes read_message(std::span<const uint8_t> message);

    const std::optional<Key32>& remote_static() const { return remote_static_; }
    const Key32& handshake_hash() const { return h_; }
    // (initiator to responder, responder to initiator)
    std::pair<CipherState, CipherState> split();

private:
    void mix_hash(std::span<const uint8_t> data);
    void mix_key(std::span<const uint8_t> ikm);
    void mix_dh(std::span<const uint8_t> secret, const Key32& pub);
    Bytes encrypt_and_hash(std::span<const uint8_t> plaintext);
    Bytes decrypt_and_hash(std::span<const uint8_t> ciphertext);

    bool initiator_;
    int step_ = 0;
    bool broken_ = false;
    crypto::SecretBuffer ck_{32};
    Key32 h_{};
    CipherState cipher_;
    crypto::SecretBuffer static_secret_{32};
    Key32 static_public_{};
    crypto::SecretBuffer ephemeral_secret_{32};
    Key32 ephemeral_public_{};
    std::optional<Key32> fixed_ephemeral_;
    std::optional<Key32> remote_ephemeral_;
    std::optional<Key32> remote_static_;
};

}  // namespace vantrel::network
