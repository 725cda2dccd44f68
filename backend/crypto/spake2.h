#pragma once
// SPAKE2 over the Ed25519 group, in the construction of python-spake2 0.8: the password
// scalar is HKDF-SHA256 of the password (empty salt, info "SPAKE2 pw") expanded to 48 bytes,
// read big-endian and reduced modulo the group order; side A blinds with M, side B with N
// (both fixed points of that construction); an outbound message is the side byte ('A' or
// 'B') followed by the 32-byte point; the key is SHA-256 over SHA-256(password) ‖
// SHA-256(idA) ‖ SHA-256(idB) ‖ A's point ‖ B's point ‖ the shared point.
//
// The password copy and the secret scalars are wiped when the object ends.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "crypto/secret.h"

namespace vantrel::crypto {

// HKDF-SHA256 (RFC 5869) extract-then-expand; at most 255 × 32 bytes.
SecretBuffer hkdf_sha256(std::span<const uint8_t> salt, std::span<const uint8_t> ikm, std::string_view info, size_t length);

inline constexpr std::string_view kSpakeExchangeError = "invalid code exchange";

class Spake2 {
public:
    enum class Side : uint8_t { A = 'A', B = 'B' };

    // Starts one side with a fresh random scalar.
    Spake2(Side side, std::string_view password, std::string_view id_a, std::string_view id_b);
    // Starts with the given scalar (little-endian, reduced), for published vectors.
    Spake2(Side side, std::string_view password, std::string_view id_a, std::string_view id_b,
           std::span<const uint8_t, 32> scalar);
    Spake2(const Spake2&) = delete;
    Spake2& operator=(const Spake2&) = delete;

    // The side byte and the blinded point (33 bytes).
    const std::vector<uint8_t>& outbound() const { return outbound_; }
    // The 32-byte shared key from the other side's message; throws "invalid code exchange" for
    // a wrong side byte, a length other than 33, a point outside the prime-order group, the
    // reflected own point, or a second call.
    SecretBuffer finish(std::span<const uint8_t> inbound);

private:
    void start(std::string_view password, std::string_view id_a, std::string_view id_b);

    Side side_;
    SecretBuffer password_;
    SecretBuffer pw_scalar_;
    SecretBuffer scalar_;
    std::array<uint8_t, 32> id_a_hash_{};
    std::array<uint8_t, 32> id_b_hash_{};
    std::vector<uint8_t> outbound_;
    bool finished_ = false;
};

}  // namespace vantrel::crypto
