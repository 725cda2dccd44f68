#include "crypto/sign.h"

#include <sodium.h>

#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <unordered_set>

#include "crypto/hash.h"
#include "crypto/hex.h"
#include "base/error.h"

namespace vantrel::crypto {
namespace {

// ---- Arithmetic modulo p = 2^255 - 19, only as much as point decompression needs ----------
// Elements are four little-endian 64-bit limbs, always fully reduced (< p).

using u128 = unsigned __int128;
struct Fe {
    uint64_t v[4];
};

constexpr Fe kP{{0xFFFFFFFFFFFFFFEDull, 0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFFFFull, 0x7FFFFFFFFFFFFFFFull}};
constexpr Fe kOne{{1, 0, 0, 0}};
// d = -121665 / 121666 of edwards25519.
constexpr Fe kD{{0x75eb4dca135978a3ull, 0x00700a4d4141d8abull, 0x8cc740797779e898ull, 0x52036cee2b6ffe73ull}};

bool geq(const Fe& a, const Fe& b) {
    for (int i = 3; i >= 0; --i) {
        if (a.v[i] != b.v[i]) return a.v[i] > b.v[i];
    }
    return true;
}

// a - b for a >= b.
Fe sub_raw(const Fe& a, const Fe& b) {
    Fe r{};
    uint64_t borrow = 0;
    for (int i = 0; i < 4; ++i) {
        const u128 d = static_cast<u128>(a.v[i]) - b.v[i] - borrow;
        r.v[i] = static_cast<uint64_t>(d);
        borrow = static_cast<uint64_t>(d >> 64) ? 1 : 0;
    }
    return r;
}

Fe reduce(Fe a) {
    while (geq(a, kP)) a = sub_raw(a, kP);
    return a;
}

// a + b (+ carry limb folded back with 2^256 = 38 mod p), both < p.
Fe add(const Fe& a, const Fe& b) {
    Fe r{};
    u128 carry = 0;
    for (int i = 0; i < 4; ++i) {
        carry += static_cast<u128>(a.v[i]) + b.v[i];
        r.v[i] = static_cast<uint64_t>(carry);
        carry >>= 64;
    }
    return reduce(r);  // a + b < 2p < 2^256: no carry out
}

Fe sub(const Fe& a, const Fe& b) { return geq(a, b) ? sub_raw(a, b) : add(a, sub_raw(kP, b)); }

Fe mul(const Fe& a, const Fe& b) {
    uint64_t t[8] = {};
    for (int i = 0; i < 4; ++i) {
        u128 carry = 0;
        for (int j = 0; j < 4; ++j) {
            carry += static_cast<u128>(a.v[i]) * b.v[j] + t[i + j];
            t[i + j] = static_cast<uint64_t>(carry);
            carry >>= 64;
        }
        t[i + 4] = static_cast<uint64_t>(carry);
    }
    // t = lo + 2^256 hi = lo + 38 hi (mod p).
    Fe r{};
    u128 carry = 0;
    for (int i = 0; i < 4; ++i) {
        carry += static_cast<u128>(t[i]) + static_cast<u128>(t[i + 4]) * 38;
        r.v[i] = static_cast<uint64_t>(carry);
        carry >>= 64;
    }
    // Fold the small top back in; it can carry out at most once more, into a tiny value.
    u128 top = carry * 38;
    while (top) {
        for (int i = 0; i < 4; ++i) {
            top += r.v[i];
            r.v[i] = static_cast<uint64_t>(top);
            top >>= 64;
        }
        top *= 38;
    }
    return reduce(r);
}

// a^((p-1)/2): 1 for a non-zero square, p-1 for a non-square, 0 for zero.
Fe legendre(const Fe& a) {
    // (p - 1) / 2 = 2^254 - 10
    constexpr uint64_t e[4] = {0xFFFFFFFFFFFFFFF6ull, 0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFFFFull, 0x3FFFFFFFFFFFFFFFull};
    Fe r = kOne;
    for (int bit = 253; bit >= 0; --bit) {
        r = mul(r, r);
        if ((e[bit / 64] >> (bit % 64)) & 1) r = mul(r, a);
    }
    return r;
}

bool is_zero(const Fe& a) { return (a.v[0] | a.v[1] | a.v[2] | a.v[3]) == 0; }
bool is_one(const Fe& a) { return a.v[0] == 1 && (a.v[1] | a.v[2] | a.v[3]) == 0; }

// The group order L, little-endian.
constexpr uint8_t kL[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
                            0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};

bool scalar_canonical(const uint8_t* s) {
    for (int i = 31; i >= 0; --i) {
        if (s[i] != kL[i]) return s[i] < kL[i];
    }
    return false;  // S == L
}

}  // namespace

bool is_curve_point(const PublicKey& key) {
    // y from the low 255 bits, taken modulo p as the usual decoders do; the point exists when
    // x^2 = (y^2 - 1) / (d y^2 + 1) has a root. d is not a square, so the denominator is never 0,
    // and u/v is a square exactly when u*v is.
    Fe y{};
    for (int i = 0; i < 4; ++i) {
        uint64_t limb = 0;
        for (int b = 7; b >= 0; --b) limb = limb << 8 | key[8 * i + b];
        y.v[i] = limb;
    }
    y.v[3] &= 0x7FFFFFFFFFFFFFFFull;
    y = reduce(y);
    const Fe yy = mul(y, y);
    const Fe u = sub(yy, kOne);
    const Fe v = add(mul(kD, yy), kOne);
    if (is_zero(u)) return true;
    return is_one(legendre(mul(u, v)));
}

namespace {

// Keys already found to decompress, for the life of the process. A log holds few signers (one
// per device) and each signs many records, so the test runs about once per key instead of once
// per record. Only keys that passed are kept: a bad key is tested, and refused, every time.
class CurvePointCache {
public:
    bool contains(const PublicKey& key) const {
        std::shared_lock lock(mutex_);
        return keys_.count(key) != 0;
    }
    void add(const PublicKey& key) {
        std::unique_lock lock(mutex_);
        // Bounded: a flood of distinct keys starts the cache over rather than growing it.
        if (keys_.size() >= kCurvePointCacheLimit) keys_.clear();
        keys_.insert(key);
    }

private:
    struct KeyHash {
        size_t operator()(const PublicKey& key) const noexcept {
            uint64_t h;
            std::memcpy(&h, key.data(), sizeof h);
            return static_cast<size_t>(h);
        }
    };
    mutable std::shared_mutex mutex_;
    std::unordered_set<PublicKey, KeyHash> keys_;
};

CurvePointCache& curve_point_cache() {
    static CurvePointCache cache;
    return cache;
}

}  // namespace

bool is_curve_point_cached(const PublicKey& key) {
    CurvePointCache& cache = curve_point_cache();
    if (cache.contains(key)) return true;
    if (!is_curve_point(key)) return false;
    cache.add(key);
    return true;
}

void check_curve_point(const PublicKey& key) {
    if (!is_curve_point_cached(key)) throw Error("signature error: Cannot decompress Edwards point");
}

std::string_view rule_pack_tag(std::string_view format) {
    if (format == "corbisk/3") return "vantrel/corbisk/3";
    if (format == "corbisk/2") return "vantrel/corbisk/2";
    return "vantrel/corbisk/1";
}

std::string signing_input(std::string_view tag, std::string_view canonical_body) {
    std::string input;
    input.reserve(tag.size() + 1 + canonical_body.size());
    input += tag;
    input.push_back('\0');
    input += canonical_body;
    return input;
}

PreparedSigner::PreparedSigner(const SecretBuffer& seed) : key_(crypto_sign_SECRETKEYBYTES) {
    ensure_sodium();
    if (seed.size() != crypto_sign_SEEDBYTES) throw Error("Invalid string length");
    PublicKey pk{};
    crypto_sign_seed_keypair(pk.data(), key_.data(), seed.data());
    signer_ = to_hex(pk);
}

PreparedSigner PreparedSigner::from_secret_hex(std::string_view secret_hex) {
    const SecretBuffer seed = decode_key32(secret_hex);
    return PreparedSigner(seed);
}

Signature PreparedSigner::sign(std::string_view message) const {
    Signature sig{};
    crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const uint8_t*>(message.data()), message.size(), key_.data());
    return sig;
}

std::string PreparedSigner::sign_body(std::string_view tag, std::string_view canonical_body) const {
    return to_hex(sign(signing_input(tag, canonical_body)));
}

std::string PreparedSigner::sign_hex(std::string_view message) const { return to_hex(sign(message)); }

std::string BatchSigner::to_signature_hex(const Signature& signature) { return to_hex(signature); }

PublicKey check_signer(std::string_view signer, std::string_view expected) {
    const PublicKey key = parse_public_key(expected);
    if (signer != expected) throw Error("unexpected signing key");
    check_curve_point(key);
    return key;
}

Signature read_signature(std::string_view text) {
    if (text.size() == 128) {
        Signature sig{};
        decode_hex_into(text, sig.data());
        return sig;
    }
    const std::vector<uint8_t> bytes = decode_hex(text);
    if (bytes.size() != 64) throw Error("signature error");
    Signature sig{};
    std::copy(bytes.begin(), bytes.end(), sig.begin());
    return sig;
}

void verify_strict(const PublicKey& key, const Signature& signature, std::string_view tag, std::string_view canonical_body) {
    verify_strict_input(key, signature, signing_input(tag, canonical_body));
}

void verify_strict_input(const PublicKey& key, const Signature& signature, std::string_view input) {
    ensure_sodium();
    if (!scalar_canonical(signature.data() + 32)) throw Error("signature error: Cannot use scalar with high-bit set");
    // libsodium's verify is strict: it refuses small-order R and keys, non-canonical keys, and
    // compares the recomputed R with the given bytes.
    if (crypto_sign_verify_detached(signature.data(), reinterpret_cast<const uint8_t*>(input.data()), input.size(), key.data()) !=
        0)
        throw Error("signature error: Verification equation was not satisfied");
}

}  // namespace vantrel::crypto
