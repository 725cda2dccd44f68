#pragma once
// The recovery kit: a small JSON file carrying a collection's authority secret sealed under a
// passphrase (Argon2id, then XChaCha20-Poly1305 with the canonical header as associated data).
// Any device can read its header; with the passphrase it gives the secret back.
#include <cstdint>
#include <string>
#include <string_view>

#include "crypto/secret.h"
#include "base/uuid.h"
#include "json/value.h"

namespace vantrel::crypto {

inline constexpr std::string_view kKitFormat = "vantrel.recovery-kit/1";
inline constexpr size_t kMinPassphraseChars = 12;

// The work a kit may ask of the derivation. A kit is outside input: without these caps a file
// could demand terabytes of memory or billions of passes and take the program down.
inline constexpr uint32_t kKitMaxMemoryKib = 1024 * 1024;  // 1 GiB
inline constexpr uint32_t kKitMaxIterations = 64;
inline constexpr uint32_t kKitMaxParallelism = 64;

struct Kdf {
    std::string algorithm;  // "argon2id"
    std::string salt;       // Base64
    uint32_t memory_kib = 0;
    uint32_t iterations = 0;
    uint32_t parallelism = 0;
};

// Everything in the file but `sealed`: the associated data of the sealing and the reply of
// inspect and export.
struct KitHeader {
    std::string format;
    Uuid collection;
    std::string authority;
    std::string fingerprint;
    std::string created_at;
    Kdf kdf;
    std::string nonce;  // Base64 of 24 bytes
};

struct Kit {
    KitHeader header;
    std::string sealed;  // Base64 of ciphertext and tag
};

// The sealed content. Wiped when released.
struct Secrets {
    SecretBuffer authority_secret;
};

// The derivation cost written on sealing.
struct KdfCost {
    uint32_t memory_kib = 65536;  // 64 MiB
    uint32_t iterations = 3;
    uint32_t parallelism = 1;
};

// Seals `authority_secret` (its hex text, used as given) under `passphrase` (at least 12
// characters). Reads the system random source for a fresh salt and nonce.
Kit seal_recovery_kit(const Uuid& collection, std::string_view authority_secret, std::string_view passphrase,
                      std::string_view created_at);
// The same with another derivation cost (the default one is what files carry; tests use less).
Kit seal_recovery_kit(const Uuid& collection, std::string_view authority_secret, std::string_view passphrase,
                      std::string_view created_at, const KdfCost& cost);

// The secret of the kit's authority, or an error; a wrong passphrase and an altered file give
// the same message.
Secrets open_recovery_kit(const Kit& kit, std::string_view passphrase);

// The 32-byte key of a passphrase under a kit's parameters.
SecretBuffer derive_kit_key(std::string_view passphrase, const Kdf& kdf);

// The canonical JSON text of the header: the associated data of the sealing.
std::string write_kit_header_json(const Kit& kit);
// The file's text: indented, members in declared order, 16 lines, no final line break.
std::string kit_file_text(const Kit& kit);
// Writes a new file at `path` (creating missing folders); never replaces anything there, and
// leaves nothing at the path when it fails.
void write_kit_json(const std::string& path, const Kit& kit);
// Reads a kit file's bytes; checks the JSON form only.
Kit read_kit_json(std::string_view bytes);
// The header as a value (numbers as numbers, `collection` canonical).
json::Value kit_header_value(const Kit& kit);

}  // namespace vantrel::crypto
