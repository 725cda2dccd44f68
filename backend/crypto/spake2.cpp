/*
 * Runs one side of a password-authenticated key exchange on Ed25519 through libsodium. A
 * constructor picks or copies the secret scalar, then start derives the password scalar and builds
 * the blinded outbound message; finish takes the peer's message once, removes the peer's blinding
 * and hashes the transcript into the key. Both sides need the same password and the same
 * identities in the same A, B order; a mismatch gives differing keys rather than an error here.
 */
#include "crypto/spake2.h"

#include <sodium.h>

#include <algorithm>

#include "crypto/hash.h"
#include "base/error.h"

namespace vantrel::crypto {
namespace {

// The fixed blinding points: arbitrary_element(b"M") and arbitrary_element(b"N").
constexpr std::array<uint8_t, 32> kM = {0x15, 0xcf, 0xd1, 0x8e, 0x38, 0x59, 0x52, 0x98, 0x2b, 0x6a, 0x8f,
                                        0x8c, 0x78, 0x54, 0x96, 0x3b, 0x58, 0xe3, 0x43, 0x88, 0xc8, 0xe6,
                                        0xda, 0xe8, 0x91, 0xdb, 0x75, 0x64, 0x81, 0xa0, 0x23, 0x12};
constexpr std::array<uint8_t, 32> kN = {0xf0, 0x4f, 0x2e, 0x7e, 0xb7, 0x34, 0xb2, 0xa8, 0xf8, 0xb4, 0x72,
                                        0xea, 0xf9, 0xc3, 0xc6, 0x32, 0x57, 0x6a, 0xc6, 0x4a, 0xea, 0x65,
                                        0x0b, 0x49, 0x6a, 0x8a, 0x20, 0xff, 0x00, 0xe5, 0x83, 0xc3};

std::span<const uint8_t> bytes_of(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

[[noreturn]] void refuse() { throw Error(std::string(kSpakeExchangeError)); }

}  // namespace

SecretBuffer hkdf_sha256(std::span<const uint8_t> salt, std::span<const uint8_t> ikm, std::string_view info, size_t length) {
    ensure_sodium();
    // The block counter is one byte, so 255 blocks of 32 bytes are the limit; past that it would
    // wrap to 0.
    if (length > 255 * 32) throw Error("HKDF output too long");
    SecretBuffer prk(crypto_auth_hmacsha256_BYTES);
    crypto_auth_hmacsha256_state state;
    crypto_auth_hmacsha256_init(&state, salt.data(), salt.size());
    crypto_auth_hmacsha256_update(&state, ikm.data(), ikm.size());
    crypto_auth_hmacsha256_final(&state, prk.data());

    SecretBuffer out(length);
    SecretBuffer block(crypto_auth_hmacsha256_BYTES);
    size_t written = 0;
    for (uint8_t counter = 1; written < length; ++counter) {
        crypto_auth_hmacsha256_init(&state, prk.data(), prk.size());
        // The first block has no predecessor; later ones chain on the block before, which is why
        // block must survive between rounds.
        if (counter > 1) crypto_auth_hmacsha256_update(&state, block.data(), block.size());
        crypto_auth_hmacsha256_update(&state, reinterpret_cast<const uint8_t*>(info.data()), info.size());
        crypto_auth_hmacsha256_update(&state, &counter, 1);
        crypto_auth_hmacsha256_final(&state, block.data());
        // The last block may be cut: for 48 bytes, the first round gives 32 and the second 16.
        const size_t n = std::min(block.size(), length - written);
        std::copy_n(block.data(), n, out.data() + written);
        written += n;
    }
    sodium_memzero(&state, sizeof state);
    return out;
}

Spake2::Spake2(Side side, std::string_view password, std::string_view id_a, std::string_view id_b) : side_(side) {
    ensure_sodium();
    scalar_ = SecretBuffer(crypto_core_ed25519_SCALARBYTES);
    crypto_core_ed25519_scalar_random(scalar_.data());
    start(password, id_a, id_b);
}

Spake2::Spake2(Side side, std::string_view password, std::string_view id_a, std::string_view id_b,
               std::span<const uint8_t, 32> scalar)
    : side_(side) {
    ensure_sodium();
    scalar_ = SecretBuffer(scalar.data(), scalar.size());
    start(password, id_a, id_b);
}

void Spake2::start(std::string_view password, std::string_view id_a, std::string_view id_b) {
    // Kept until finish, which hashes the password into the key.
    password_ = SecretBuffer::from(password);
    // 48 big-endian bytes → the little-endian 64-byte input of the reduction.
    SecretBuffer expanded = hkdf_sha256({}, bytes_of(password), "SPAKE2 pw", 48);
    SecretBuffer wide(64);
    // Byte 47, the least significant, lands at index 0. Indexes 48 to 63 are not written here, so
    // the reduction relies on the buffer starting as zeros.
    for (size_t i = 0; i < 48; ++i) wide[i] = expanded[47 - i];
    pw_scalar_ = SecretBuffer(crypto_core_ed25519_SCALARBYTES);
    crypto_core_ed25519_scalar_reduce(pw_scalar_.data(), wide.data());
    id_a_hash_ = sha256(id_a);
    id_b_hash_ = sha256(id_b);

    const auto& blind = side_ == Side::A ? kM : kN;
    uint8_t xy[32], masked[32], message[32];
    // The message point is the secret scalar times the base point, plus the password scalar times
    // the blinding point. The noclamp calls matter, since clamping would change bits of the
    // scalars. A non-zero result means failure, for instance for a zero scalar.
    if (crypto_scalarmult_ed25519_base_noclamp(xy, scalar_.data()) != 0 ||
        crypto_scalarmult_ed25519_noclamp(masked, pw_scalar_.data(), blind.data()) != 0 ||
        crypto_core_ed25519_add(message, xy, masked) != 0)
        throw Error("cannot start the code exchange");
    sodium_memzero(xy, sizeof xy);
    sodium_memzero(masked, sizeof masked);
    outbound_.assign(1, static_cast<uint8_t>(side_));
    outbound_.insert(outbound_.end(), message, message + 32);
}

SecretBuffer Spake2::finish(std::span<const uint8_t> inbound) {
    if (finished_) refuse();
    // Set before the checks, so a refused message also uses up this object and the peer gets a
    // single try per exchange.
    finished_ = true;
    const uint8_t other = side_ == Side::A ? 'B' : 'A';
    // The length test comes first, so an empty span is never indexed.
    if (inbound.size() != 33 || inbound[0] != other) refuse();
    const uint8_t* point = inbound.data() + 1;
    if (!crypto_core_ed25519_is_valid_point(point)) refuse();
    if (sodium_memcmp(point, outbound_.data() + 1, 32) == 0) refuse();

    // For side A the peer sent y·G + p·N, p being the password scalar; taking away p·N leaves y·G,
    // and multiplying by the own scalar x gives xy·G. Side B reaches the same point by way of M.
    const auto& unblind = side_ == Side::A ? kN : kM;
    uint8_t masked[32], unmasked[32], shared[32];
    const bool ok = crypto_scalarmult_ed25519_noclamp(masked, pw_scalar_.data(), unblind.data()) == 0 &&
                    crypto_core_ed25519_sub(unmasked, point, masked) == 0 &&
                    crypto_scalarmult_ed25519_noclamp(shared, scalar_.data(), unmasked) == 0;
    sodium_memzero(masked, sizeof masked);
    sodium_memzero(unmasked, sizeof unmasked);
    if (!ok) {
        sodium_memzero(shared, sizeof shared);
        refuse();
    }

    // The transcript puts A's point first on both sides; hashing the own point first would give
    // the two sides different keys.
    const uint8_t* a_point = side_ == Side::A ? outbound_.data() + 1 : point;
    const uint8_t* b_point = side_ == Side::A ? point : outbound_.data() + 1;
    Sha256 pw_hash = sha256(std::span<const uint8_t>(password_.data(), password_.size()));
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    crypto_hash_sha256_update(&state, pw_hash.data(), pw_hash.size());
    crypto_hash_sha256_update(&state, id_a_hash_.data(), id_a_hash_.size());
    crypto_hash_sha256_update(&state, id_b_hash_.data(), id_b_hash_.size());
    crypto_hash_sha256_update(&state, a_point, 32);
    crypto_hash_sha256_update(&state, b_point, 32);
    crypto_hash_sha256_update(&state, shared, 32);
    SecretBuffer key(32);
    crypto_hash_sha256_final(&state, key.data());
    sodium_memzero(shared, sizeof shared);
    sodium_memzero(pw_hash.data(), pw_hash.size());
    sodium_memzero(&state, sizeof state);
    // The secrets have served their purpose; finished_ keeps a second call from reaching the
    // emptied buffers.
    scalar_.clear();
    pw_scalar_.clear();
    password_.clear();
    return key;
}

}  // namespace vantrel::crypto
