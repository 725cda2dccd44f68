/*
 * Runs a three-message key agreement and turns its result into two ciphers, one for each
 * direction. HandshakeState keeps a running hash h_ and a chaining key ck_: what is sent or read
 * goes into h_, and each key exchange goes into ck_ and gives cipher_ a new key. write_message and
 * read_message must make the same mixes in the same order, because h_ is the associated data of
 * the encryption and one difference makes the next keyed decryption fail. step_ counts finished
 * messages and decides whose turn it is; split works once it reaches 3.
 */
#include "network/noise.h"

#include <blake2.h>
#include <sodium.h>

#include <cstring>

#include "base/error.h"

namespace vantrel::network {
namespace {

constexpr size_t kBlock = 64;

// The static local runs sodium_init once, even with several threads calling, and keeps the
// outcome, so after a failed start later calls throw too. An already initialised library answers
// 1, hence the test for >= 0.
void require_sodium() {
    static const bool ready = sodium_init() >= 0;
    if (!ready) throw Error("noise: libsodium could not be initialised");
}

}  // namespace

Key32 blake2s(std::span<const uint8_t> data) {
    Key32 out{};
    // The leading :: picks the library's function instead of this namespace's own blake2s. A null
    // key of length 0 asks for the plain, unkeyed hash.
    if (::blake2s(out.data(), data.data(), nullptr, out.size(), data.size(), 0) != 0) throw Error("noise: BLAKE2s failed");
    return out;
}

Key32 hmac_blake2s(std::span<const uint8_t> key, std::span<const uint8_t> data) {
    uint8_t block[kBlock] = {};
    // The key must fill one 64-byte block: 32 bytes are followed by 32 zeros, 64 fit exactly, and
    // 65 are first replaced by their 32-byte digest. An empty key leaves the block all zero.
    if (key.size() > kBlock) {
        const Key32 k = blake2s(key);
        std::memcpy(block, k.data(), k.size());
    } else if (!key.empty()) {
        std::memcpy(block, key.data(), key.size());
    }
    uint8_t pad[kBlock];
    blake2s_state state;
    // The inner hash covers this pad and the data, the outer one the 0x5c pad and the inner
    // digest. Both pads are made from block, so it must stay unchanged until the second loop.
    for (size_t i = 0; i < kBlock; ++i) pad[i] = block[i] ^ 0x36;
    Key32 inner{};
    blake2s_init(&state, inner.size());
    blake2s_update(&state, pad, kBlock);
    blake2s_update(&state, data.data(), data.size());
    blake2s_final(&state, inner.data(), inner.size());
    for (size_t i = 0; i < kBlock; ++i) pad[i] = block[i] ^ 0x5c;
    Key32 out{};
    blake2s_init(&state, out.size());
    blake2s_update(&state, pad, kBlock);
    blake2s_update(&state, inner.data(), inner.size());
    blake2s_final(&state, out.data(), out.size());
    // sodium_memzero is used because a compiler may drop a plain memset on buffers that are not
    // read again.
    sodium_memzero(block, sizeof block);
    sodium_memzero(pad, sizeof pad);
    sodium_memzero(inner.data(), inner.size());
    sodium_memzero(&state, sizeof state);
    return out;
}

std::pair<Key32, Key32> noise_hkdf2(std::span<const uint8_t> chaining_key, std::span<const uint8_t> ikm) {
    Key32 temp = hmac_blake2s(chaining_key, ikm);
    const uint8_t one = 0x01;
    Key32 out1 = hmac_blake2s(temp, std::span<const uint8_t>(&one, 1));
    // The second output is the HMAC of the first output followed by the byte 2, which makes 33
    // bytes of input.
    uint8_t second[33];
    std::memcpy(second, out1.data(), 32);
    second[32] = 0x02;
    Key32 out2 = hmac_blake2s(temp, second);
    sodium_memzero(temp.data(), temp.size());
    sodium_memzero(second, sizeof second);
    return {out1, out2};
}

Key32 x25519_public(std::span<const uint8_t> secret) {
    require_sodium();
    if (secret.size() != 32) throw Error("noise: a static key must be 32 bytes");
    Key32 pub{};
    if (crypto_scalarmult_base(pub.data(), secret.data()) != 0) throw Error("noise: invalid private key");
    return pub;
}

// Copies 32 bytes whatever the span's size, so a caller must pass at least that many. The counter
// may restart at 0 only because the key is new: one key must never meet the same nonce twice.
void CipherState::initialize_key(std::span<const uint8_t> key) {
    std::memcpy(key_.data(), key.data(), 32);
    has_key_ = true;
    nonce_ = 0;
}

Bytes CipherState::encrypt_with_ad(std::span<const uint8_t> ad, std::span<const uint8_t> plaintext) {
    if (!has_key_) return Bytes(plaintext.begin(), plaintext.end());
    // The last nonce value is reserved by the framework; a session never gets near it.
    if (nonce_ == UINT64_MAX) throw Error("noise: nonce exhausted");
    uint8_t nonce[12] = {};
    // The counter fills bytes 4 to 11, lowest byte first: 258 (0x0102) gives nonce[4] = 2 and
    // nonce[5] = 1, the rest zero.
    for (int i = 0; i < 8; ++i) nonce[4 + i] = static_cast<uint8_t>(nonce_ >> (8 * i));
    Bytes out(plaintext.size() + kNoiseTagSize);
    unsigned long long written = 0;
    crypto_aead_chacha20poly1305_ietf_encrypt(out.data(), &written, plaintext.data(), plaintext.size(), ad.data(), ad.size(),
                                              nullptr, nonce, key_.data());
    out.resize(written);
    ++nonce_;
    return out;
}

// A failed decryption throws before the counter moves, so a refused message uses up no nonce. A
// ciphertext of exactly 16 bytes is a tag alone and gives an empty result; the check for shorter
// ones also keeps the size subtraction below from wrapping.
Bytes CipherState::decrypt_with_ad(std::span<const uint8_t> ad, std::span<const uint8_t> ciphertext) {
    if (!has_key_) return Bytes(ciphertext.begin(), ciphertext.end());
    if (nonce_ == UINT64_MAX) throw Error("noise: nonce exhausted");
    if (ciphertext.size() < kNoiseTagSize) throw Error("noise: message too short");
    uint8_t nonce[12] = {};
    for (int i = 0; i < 8; ++i) nonce[4 + i] = static_cast<uint8_t>(nonce_ >> (8 * i));
    Bytes out(ciphertext.size() - kNoiseTagSize);
    unsigned long long written = 0;
    if (crypto_aead_chacha20poly1305_ietf_decrypt(out.data(), &written, nullptr, ciphertext.data(), ciphertext.size(), ad.data(),
                                                  ad.size(), nonce, key_.data()) != 0)
        throw Error("noise: decryption failed");
    out.resize(written);
    ++nonce_;
    return out;
}

HandshakeState::HandshakeState(bool initiator, std::span<const uint8_t> static_secret, std::span<const uint8_t> prologue,
                               std::optional<Key32> fixed_ephemeral)
    : initiator_(initiator), fixed_ephemeral_(fixed_ephemeral) {
    require_sodium();
    if (static_secret.size() != 32) throw Error("noise: a static key must be 32 bytes");
    std::memcpy(static_secret_.data(), static_secret.data(), 32);
    static_public_ = x25519_public(static_secret);
    // The name is longer than the hash, so h starts as its digest.
    const auto* name = reinterpret_cast<const uint8_t*>(kNoiseProtocolName.data());
    h_ = blake2s(std::span<const uint8_t>(name, kNoiseProtocolName.size()));
    // ck_ is copied before the prologue is mixed, so the prologue enters h_ alone. If the two
    // sides' prologues differ, it first shows when the initiator decrypts the static key in
    // message 2.
    std::memcpy(ck_.data(), h_.data(), 32);
    mix_hash(prologue);
}

// h_ becomes the hash of the old h_ followed by data. Empty data still changes h_, so an empty
// prologue or payload must be mixed on both sides too.
void HandshakeState::mix_hash(std::span<const uint8_t> data) {
    blake2s_state state;
    blake2s_init(&state, 32);
    blake2s_update(&state, h_.data(), h_.size());
    blake2s_update(&state, data.data(), data.size());
    blake2s_final(&state, h_.data(), h_.size());
}

// The new cipher key starts at nonce 0. So message 2 encrypts its static key under the ee key and
// its payload under the es key, both at nonce 0; message 3 encrypts its static key under that same
// es key at nonce 1, then its payload under the se key at 0.
void HandshakeState::mix_key(std::span<const uint8_t> ikm) {
    auto [ck, k] = noise_hkdf2(std::span<const uint8_t>(ck_.data(), 32), ikm);
    std::memcpy(ck_.data(), ck.data(), 32);
    cipher_.initialize_key(k);
    sodium_memzero(ck.data(), 32);
    sodium_memzero(k.data(), 32);
}

void HandshakeState::mix_dh(std::span<const uint8_t> secret, const Key32& pub) {
    Key32 shared{};
    // libsodium refuses an all-zero result (a low-order public key); so do we.
    if (crypto_scalarmult(shared.data(), secret.data(), pub.data()) != 0)
        throw Error("noise: key exchange gave an all-zero result");
    mix_key(shared);
    sodium_memzero(shared.data(), 32);
}

// Encrypts against h_ as it stood before this field, then mixes in the ciphertext, not the
// plaintext, so that the reader can mix the very bytes it received.
Bytes HandshakeState::encrypt_and_hash(std::span<const uint8_t> plaintext) {
    Bytes out = cipher_.encrypt_with_ad(h_, plaintext);
    mix_hash(out);
    return out;
}

Bytes HandshakeState::decrypt_and_hash(std::span<const uint8_t> ciphertext) {
    const Key32 h = h_;
    Bytes out = cipher_.decrypt_with_ad(h, ciphertext);
    mix_hash(ciphertext);
    return out;
}

// The three checks come before broken_ is set, so a call out of turn throws without spoiling the
// handshake. A later failure leaves h_ and ck_ partly advanced, and further messages are refused.
Bytes HandshakeState::write_message(std::span<const uint8_t> payload) {
    if (broken_) throw Error("noise: handshake already failed");
    if (finished()) throw Error("noise: handshake already finished");
    if (!writes_next()) throw Error("noise: not this side's turn to write");
    broken_ = true;  // cleared when the whole message is made
    Bytes out;
    auto append = [&out](std::span<const uint8_t> b) { out.insert(out.end(), b.begin(), b.end()); };
    if (step_ == 0 || step_ == 1) {
        // e
        if (fixed_ephemeral_) {
            std::memcpy(ephemeral_secret_.data(), fixed_ephemeral_->data(), 32);
        } else {
            randombytes_buf(ephemeral_secret_.data(), 32);
        }
        ephemeral_public_ = x25519_public(std::span<const uint8_t>(ephemeral_secret_.data(), 32));
        append(ephemeral_public_);
        mix_hash(ephemeral_public_);
        if (step_ == 1) {
            // ee, s, es (responder)
            mix_dh(std::span<const uint8_t>(ephemeral_secret_.data(), 32), *remote_ephemeral_);
            append(encrypt_and_hash(static_public_));
            // read_message reaches the same es secret from the other end, with the initiator's
            // ephemeral secret and this side's static public key.
            mix_dh(std::span<const uint8_t>(static_secret_.data(), 32), *remote_ephemeral_);
        }
    } else {
        // s, se (initiator)
        append(encrypt_and_hash(static_public_));
        mix_dh(std::span<const uint8_t>(static_secret_.data(), 32), *remote_ephemeral_);
    }
    append(encrypt_and_hash(payload));
    // Message 2 carries 32 + 48 + 16 = 96 bytes besides the payload, so its payload may have at
    // most 65439 bytes. A longer one throws here with broken_ still set.
    if (out.size() > kNoiseMaxMessage) throw Error("noise: message too long");
    ++step_;
    broken_ = false;
    return out;
}

Bytes HandshakeState::read_message(std::span<const uint8_t> message) {
    if (broken_) throw Error("noise: handshake already failed");
    if (finished()) throw Error("noise: handshake already finished");
    if (writes_next()) throw Error("noise: not this side's turn to read");
    broken_ = true;
    if (message.size() > kNoiseMaxMessage) throw Error("noise: message too long");
    size_t at = 0;
    auto take = [&](size_t n) {
        // at never passes the message's size, so this subtraction cannot wrap.
        if (message.size() - at < n) throw Error("noise: message too short");
        auto s = message.subspan(at, n);
        at += n;
        return s;
    };
    auto read_key = [&](std::span<const uint8_t> s) {
        Key32 k{};
        std::memcpy(k.data(), s.data(), 32);
        return k;
    };
    if (step_ == 0 || step_ == 1) {
        remote_ephemeral_ = read_key(take(32));
        mix_hash(*remote_ephemeral_);
        if (step_ == 1) {
            // ee, s, es (initiator reading the responder)
            mix_dh(std::span<const uint8_t>(ephemeral_secret_.data(), 32), *remote_ephemeral_);
            // The encrypted static key takes 48 bytes, 32 of key and 16 of tag. The ee mix above
            // must come first, since it gives the cipher the key for them.
            const Bytes rs = decrypt_and_hash(take(32 + kNoiseTagSize));
            remote_static_ = read_key(rs);
            mix_dh(std::span<const uint8_t>(ephemeral_secret_.data(), 32), *remote_static_);
        }
    } else {
        // s, se (responder reading the initiator)
        const Bytes rs = decrypt_and_hash(take(32 + kNoiseTagSize));
        remote_static_ = read_key(rs);
        mix_dh(std::span<const uint8_t>(ephemeral_secret_.data(), 32), *remote_static_);
    }
    // Whatever is left is the payload, so it needs no length field. In message 3 this is the first
    // tag that depends on the se exchange: the initiator's static key is proven only when this
    // succeeds, though remote_static_ is already set.
    Bytes payload = decrypt_and_hash(message.subspan(at));
    ++step_;
    broken_ = false;
    return payload;
}

// Both sides derive the same pair in the same order, so the initiator encrypts with the first
// cipher and decrypts with the second, and the responder does the reverse.
std::pair<CipherState, CipherState> HandshakeState::split() {
    if (!finished() || broken_) throw Error("noise: handshake not finished");
    auto [k1, k2] = noise_hkdf2(std::span<const uint8_t>(ck_.data(), 32), std::span<const uint8_t>());
    std::pair<CipherState, CipherState> out;
    out.first.initialize_key(k1);
    out.second.initialize_key(k2);
    sodium_memzero(k1.data(), 32);
    sodium_memzero(k2.data(), 32);
    return out;
}

}  // namespace vantrel::network
