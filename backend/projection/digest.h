#pragma once
// Digests and ids as the projection holds them: fixed-size bytes in memory, lower-case hex text
// only where they meet the database or a JSON text. Byte order of a digest is the order of its
// lower-case hex text, so maps keyed by Digest iterate in the order the views keep.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "crypto/digest_hex.h"
#include "crypto/hash.h"
#include "base/uuid.h"

namespace vantrel::projection {

// SHA-256 of an event's stored text, of a view's JSON text, of a hashed table or bucket.
using Digest = crypto::Sha256;

inline Digest digest_of(std::string_view bytes) { return crypto::sha256(bytes); }

// The bytes a view's row keeps of its digest (read back as hex by `Statement::stored_digest`).
inline std::string_view digest_bytes(const Digest& digest) {
    return std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size());
}

// Their text: 64 lower-case hexadecimal characters (crypto/digest_hex.h).
using crypto::digest_hex;
using crypto::parse_digest;
using crypto::read_digest;

// SHA-256 fed piece by piece, for hashes over many rows that are never held in memory at once.
class DigestStream {
public:
    DigestStream();
    DigestStream& update(std::string_view bytes);
    DigestStream& zero();  // one zero byte, the separator of hashed columns
    Digest finish();

private:
    alignas(16) unsigned char state_[128];
};

// Hashers for unordered maps. Digests are uniform already; UUIDs are mixed over all 16 bytes
// because ids made by hand (or by a peer) need not be random.
struct DigestHash {
    size_t operator()(const Digest& d) const noexcept {
        uint64_t h;
        std::memcpy(&h, d.data(), sizeof h);
        return static_cast<size_t>(h);
    }
};

struct UuidHash {
    size_t operator()(const Uuid& id) const noexcept {
        uint64_t h = 0xcbf29ce484222325ull;  // FNV-1a
        for (uint8_t b : id.bytes) h = (h ^ b) * 0x100000001b3ull;
        return static_cast<size_t>(h);
    }
};

}  // namespace vantrel::projection
