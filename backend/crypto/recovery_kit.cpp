/*
 * Seals a collection's authority secret under a passphrase, and writes, reads and opens the
 * resulting kit. Argon2id turns the passphrase and the header's salt and costs into a key, and
 * XChaCha20-Poly1305 encrypts a small JSON text with that key. The whole header is bound in as
 * associated data, so it must be complete before sealing and come out the same when the kit is
 * opened. Files are written under a temporary name first and then placed without replacing
 * anything.
 */
#include "crypto/recovery_kit.h"

#include <argon2.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "crypto/base64.h"
#include "crypto/hash.h"
#include "crypto/hex.h"
#include "crypto/identity.h"
#include "crypto/keys.h"
#include "json/decode.h"
#include "base/error.h"
#include "json/reader.h"
#include "json/writer.h"
#include "base/file_write.h"

namespace vantrel::crypto {

namespace {

// The length written when sealing and also the least accepted when a kit is opened.
constexpr size_t kSaltBytes = 16;
constexpr size_t kNonceBytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;  // 24
constexpr size_t kTagBytes = crypto_aead_xchacha20poly1305_ietf_ABYTES;       // 16
constexpr size_t kKeyBytes = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;     // 32

// Shared by the two failures that cannot be told apart: a bad key and changed data both show up as
// a tag that does not verify.
constexpr std::string_view kWrongPassphrase = "wrong passphrase, or this file has been altered since it was written";

// Unicode scalar values of UTF-8 text: every byte that does not continue a sequence.
size_t count_chars(std::string_view text) {
    // Continuation bytes have the form 10xxxxxx and are left out, so twelve two-byte letters count
    // as 12 although they take 24 bytes.
    return static_cast<size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

[[noreturn]] void bad_parameters(const std::string& reason) { throw Error("invalid key derivation parameters: " + reason); }

void check_parameters(const Kdf& kdf) {
    // The product can wrap: with 0x20000000 lanes it is 0, the memory test passes and the lane
    // count is refused further down as too many threads.
    const uint32_t lanes_minimum = static_cast<uint32_t>(8u * kdf.parallelism);  // modulo 2^32
    if (kdf.memory_kib < 8 || kdf.memory_kib < lanes_minimum) bad_parameters("memory cost is too small");
    if (kdf.iterations < 1) bad_parameters("time cost is too small");
    if (kdf.parallelism < 1) bad_parameters("not enough threads");
    if (kdf.parallelism > 0xFFFFFFu) bad_parameters("too many threads");
    // The costs can come from a kit file, so these caps must hold before libargon2 is started;
    // otherwise a file could ask for gigabytes of memory or hours of work.
    if (kdf.memory_kib > kKitMaxMemoryKib)
        bad_parameters("memory cost is too large (at most " + std::to_string(kKitMaxMemoryKib) + " KiB)");
    if (kdf.iterations > kKitMaxIterations)
        bad_parameters("time cost is too large (at most " + std::to_string(kKitMaxIterations) + " passes)");
    if (kdf.parallelism > kKitMaxParallelism)
        bad_parameters("too many lanes (at most " + std::to_string(kKitMaxParallelism) + ")");
}

// libargon2's reason, in the lower-case style of the other messages.
std::string argon2_reason(int code) {
    std::string reason = argon2_error_message(code);
    if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z') reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
    return reason;
}

// The plaintext: {"authority_secret":"<secret>"} in a wiped buffer.
SecretBuffer secrets_plaintext(std::string_view secret) {
    SecretBuffer out;
    // The 24 covers 20 bytes up to the colon, two quotes and the closing brace, 23 in all; the
    // secret itself is counted at six bytes a character.
    out.reserve(secret.size() * 6 + 24);
    out.append("{\"authority_secret\":");
    append_secret_json_string(out, secret);
    out.append("}");
    return out;
}

const json::Record<Secrets>& secrets_record() {
    static const json::Record<Secrets> record{
        "Secrets",
        {json::field("authority_secret", &Secrets::authority_secret, secret_text_rule())},
    };
    return record;
}

// Reads the opened plaintext; the parse tree's copies of the secret are wiped on every path.
Secrets read_secrets(const SecretBuffer& plaintext) {
    const std::string_view text = plaintext.view();
    json::Document doc = json::parse(text);
    try {
        json::Decoder d(doc);
        Secrets secrets = json::read_record(d, doc.root, secrets_record());
        if (doc.error) throw Error(doc.error->text(text));
        if (doc.trailing) throw Error(doc.trailing->text(text));
        wipe_value(doc.root);
        return secrets;
    } catch (const Error& e) {
        wipe_value(doc.root);
        throw Error("the recovery kit is not readable", e);
    }
}

const json::Record<Kdf>& kdf_record() {
    static const json::Record<Kdf> record{
        "Kdf",
        {
            json::field("algorithm", &Kdf::algorithm, json::rule::text()),
            json::field("salt", &Kdf::salt, json::rule::text()),
            json::field("memory_kib", &Kdf::memory_kib, json::rule::u32()),
            json::field("iterations", &Kdf::iterations, json::rule::u32()),
            json::field("parallelism", &Kdf::parallelism, json::rule::u32()),
        },
    };
    return record;
}

// The header members in declared order; `sealed` comes after them in the file.
const json::Record<KitHeader>& header_record() {
    // These fields are also what the seal authenticates, so renaming or dropping one stops kits
    // already written from opening.
    static const json::Record<KitHeader> record{
        "KitHeader",
        {
            json::field("format", &KitHeader::format, json::rule::text()),
            json::field("collection", &KitHeader::collection, json::rule::uuid()),
            json::field("authority", &KitHeader::authority, json::rule::text()),
            json::field("fingerprint", &KitHeader::fingerprint, json::rule::text()),
            json::field("created_at", &KitHeader::created_at, json::rule::text()),
            json::field("kdf", &KitHeader::kdf, json::record_rule(kdf_record())),
            json::field("nonce", &KitHeader::nonce, json::rule::text()),
        },
    };
    return record;
}

// The sealed text is added apart from the header because it is produced from the header and cannot
// be part of its own associated data.
json::Value kit_value(const Kit& kit) {
    json::Value v = kit_header_value(kit);
    v.add("sealed", json::Value::string(kit.sealed));
    return v;
}

// Takes the error number as an argument, so callers can save errno before a cleanup call such as
// unlink overwrites it.
[[noreturn]] void io_failure(int error) { throw Error(std::system_category().message(error)); }

[[noreturn]] void already_exists(const std::string& path) {
    throw Error(path +
                " already exists; recovery kits are never overwritten, because the file already there may be "
                "the only copy of another key");
}

// A name for the temporary file, fixed in length so that a long target name cannot push it
// past the file-name limit.
std::string temporary_name(const std::filesystem::path& folder) {
    uint8_t random[8];
    randombytes_buf(random, sizeof random);
    // Eight random bytes give 16 hex digits, so the name is 13 + 16 + 4 = 33 characters. It lies
    // in the target's own folder because neither a hard link nor a rename can cross file systems.
    const std::string name = ".vantrel-kit-" + to_hex(random, sizeof random) + ".tmp";
    return (folder.empty() ? std::filesystem::path(name) : folder / name).string();
}

// Puts the finished temporary file at `path` without ever replacing what is there: a hard
// link where the file system has them, else a rename that refuses an existing target.
void place_without_replacing(const std::string& temporary, const std::string& path) {
    // link fails with EEXIST if the name is taken, even by a dangling symbolic link, so check and
    // creation are one step. On success both names lead to the same file and dropping the
    // temporary one loses nothing.
    if (::link(temporary.c_str(), path.c_str()) == 0) {
        ::unlink(temporary.c_str());
        return;
    }
    int error = errno;
    if (error == EEXIST) already_exists(path);
    // These errors say that a hard link cannot be made here, as on file systems without them.
    // Others, such as a full disk, would not be helped by a rename and are reported as they are.
    if (error == EPERM || error == EOPNOTSUPP || error == EXDEV || error == EMLINK) {
        // RENAME_NOREPLACE keeps the same promise as the link: an existing target gives EEXIST
        // instead of being replaced.
        if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return;
        error = errno;
        if (error == EEXIST) already_exists(path);
    }
    io_failure(error);
}

void sync_folder(const std::filesystem::path& folder) {
    // A bare file name such as kit.json has an empty parent path, which means the current
    // directory. Syncing the folder makes the new name durable; syncing the file covered its
    // contents.
    const std::string name = folder.empty() ? std::string(".") : folder.string();
    const int fd = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;  // the file is in place; a folder that cannot be synced is not an error
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

// Checks everything taken from the header before the costly derivation, then runs Argon2id over
// the passphrase bytes as given. No Unicode normalisation takes place here, so the same letters in
// another composed form give another key.
SecretBuffer derive_kit_key(std::string_view passphrase, const Kdf& kdf) {
    if (kdf.algorithm != "argon2id") throw Error("unsupported key derivation " + kdf.algorithm);
    std::vector<uint8_t> salt;
    try {
        salt = base64_decode(kdf.salt);
    } catch (const Error& e) {
        throw Error("invalid salt", e);
    }
    if (salt.size() < kSaltBytes) throw Error("salt is too short");
    check_parameters(kdf);
    // Both lengths are narrowed to 32 bits below; a longer input would be cut silently without
    // these tests.
    if (passphrase.size() > ARGON2_MAX_PWD_LENGTH)
        throw Error("cannot derive a key from the passphrase: " + argon2_reason(ARGON2_PWD_TOO_LONG));
    if (salt.size() > ARGON2_MAX_SALT_LENGTH)
        throw Error("cannot derive a key from the passphrase: " + argon2_reason(ARGON2_SALT_TOO_LONG));

    SecretBuffer key(kKeyBytes);
    // Zero-initialised, so the optional secret, associated data and allocator callbacks stay null
    // and libargon2 uses its own allocation.
    argon2_context ctx{};
    ctx.out = key.data();
    ctx.outlen = static_cast<uint32_t>(key.size());
    // libargon2 only reads the password (no ARGON2_FLAG_CLEAR_PASSWORD).
    ctx.pwd = reinterpret_cast<uint8_t*>(const_cast<char*>(passphrase.data()));
    ctx.pwdlen = static_cast<uint32_t>(passphrase.size());
    ctx.salt = salt.data();
    ctx.saltlen = static_cast<uint32_t>(salt.size());
    ctx.t_cost = kdf.iterations;
    ctx.m_cost = kdf.memory_kib;
    // Lanes are part of the hash, so this must be the header's value whatever the machine has.
    ctx.lanes = kdf.parallelism;
    // Threads change the speed, not the result.
    const uint32_t cores = std::max(1u, std::thread::hardware_concurrency());
    ctx.threads = std::min({kdf.parallelism, cores, 16u});
    ctx.version = ARGON2_VERSION_13;
    ctx.flags = ARGON2_DEFAULT_FLAGS;
    const int rc = argon2_ctx(&ctx, Argon2_id);
    if (rc != ARGON2_OK) {
        key.clear();
        throw Error("cannot derive a key from the passphrase: " + argon2_reason(rc));
    }
    return key;
}

json::Value kit_header_value(const Kit& kit) { return json::write_record(header_record(), kit.header); }

// The associated data of the seal. Sealing and opening both rebuild it from the fields, not from
// the file's bytes, so reindenting a kit file does no harm while changing a single header value,
// such as created_at, makes decryption fail.
std::string write_kit_header_json(const Kit& kit) { return json::canonical(kit_header_value(kit)); }

std::string kit_file_text(const Kit& kit) { return json::indented(kit_value(kit)); }

Kit seal_recovery_kit(const Uuid& collection, std::string_view authority_secret, std::string_view passphrase,
                      std::string_view created_at) {
    return seal_recovery_kit(collection, authority_secret, passphrase, created_at, KdfCost{});
}

Kit seal_recovery_kit(const Uuid& collection, std::string_view authority_secret, std::string_view passphrase,
                      std::string_view created_at, const KdfCost& cost) {
    if (count_chars(passphrase) < kMinPassphraseChars)
        throw Error("the passphrase must be at least 12 characters: it is the only thing protecting this file");
    // Also validates the secret: a text that is not 64 hex digits throws here, before Argon2 has
    // done any work.
    std::string authority = public_key_of_secret(authority_secret);

    ensure_sodium();
    uint8_t salt[kSaltBytes];
    uint8_t nonce[kNonceBytes];
    // Fresh for each kit, so sealing the same secret again with the same passphrase gives a
    // different key and ciphertext.
    randombytes_buf(salt, sizeof salt);
    randombytes_buf(nonce, sizeof nonce);

    Kit kit;
    KitHeader& h = kit.header;
    h.format = std::string(kKitFormat);
    h.collection = collection;
    // Must come before the next line, which moves the text out of authority.
    h.fingerprint = key_fingerprint(authority);
    h.authority = std::move(authority);
    h.created_at = std::string(created_at);
    h.kdf.algorithm = "argon2id";
    h.kdf.salt = base64_encode(std::span<const uint8_t>(salt, sizeof salt));
    h.kdf.memory_kib = cost.memory_kib;
    h.kdf.iterations = cost.iterations;
    h.kdf.parallelism = cost.parallelism;
    h.nonce = base64_encode(std::span<const uint8_t>(nonce, sizeof nonce));

    // Derived from the header just filled in, so the costs recorded in the kit are the ones really
    // used.
    const SecretBuffer key = derive_kit_key(passphrase, h.kdf);
    const SecretBuffer plaintext = secrets_plaintext(authority_secret);
    // Taken once every header field is set, the nonce included; a field changed after this point
    // would make the kit impossible to open.
    const std::string ad = write_kit_header_json(kit);

    // The ciphertext is as long as the plaintext plus the tag: a 64-digit secret makes 87 bytes of
    // JSON and so 103 sealed bytes.
    std::vector<uint8_t> sealed(plaintext.size() + kTagBytes);
    unsigned long long sealed_length = 0;
    if (crypto_aead_xchacha20poly1305_ietf_encrypt(sealed.data(), &sealed_length, plaintext.data(), plaintext.size(),
                                                   reinterpret_cast<const uint8_t*>(ad.data()), ad.size(), nullptr, nonce,
                                                   key.data()) != 0)
        throw Error("cannot seal the recovery kit");
    sealed.resize(static_cast<size_t>(sealed_length));
    kit.sealed = base64_encode(sealed);
    return kit;
}

// Undoes seal_recovery_kit. Format, authority key and nonce are checked first because they cost
// little; the key derivation follows, then decryption, and last the check that the secret belongs
// to the authority key in the header.
Secrets open_recovery_kit(const Kit& kit, std::string_view passphrase) {
    const KitHeader& h = kit.header;
    if (h.format != kKitFormat) throw Error("unknown recovery kit format " + h.format);
    try {
        (void)parse_public_key(h.authority);
    } catch (const Error& e) {
        throw Error("invalid authority key in the kit", e);
    }
    std::vector<uint8_t> nonce;
    try {
        nonce = base64_decode(h.nonce);
    } catch (const Error& e) {
        throw Error("invalid nonce", e);
    }
    // The decryption call takes the nonce as a bare pointer and reads 24 bytes, so the length has
    // to be settled here.
    if (nonce.size() != kNonceBytes) throw Error("invalid nonce");

    const SecretBuffer key = derive_kit_key(passphrase, h.kdf);

    std::vector<uint8_t> sealed;
    try {
        sealed = base64_decode(kit.sealed);
    } catch (const Error& e) {
        throw Error("invalid sealed content", e);
    }
    const std::string ad = write_kit_header_json(kit);
    // Without this test the subtraction below would wrap round to a huge size. Exactly 16 bytes
    // pass and stand for an empty plaintext.
    if (sealed.size() < kTagBytes) throw Error(std::string(kWrongPassphrase));

    SecretBuffer plaintext(sealed.size() - kTagBytes);
    unsigned long long plaintext_length = 0;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(plaintext.data(), &plaintext_length, nullptr, sealed.data(), sealed.size(),
                                                   reinterpret_cast<const uint8_t*>(ad.data()), ad.size(), nonce.data(),
                                                   key.data()) != 0)
        throw Error(std::string(kWrongPassphrase));
    plaintext.resize(static_cast<size_t>(plaintext_length));

    Secrets secrets = read_secrets(plaintext);
    // A plain text comparison is enough: the derived key is lower-case hex, and parse_public_key
    // has already refused capitals in the header's key.
    if (public_key_of_secret(secrets.authority_secret.view()) != h.authority)
        throw Error("the recovery kit contains a key that does not match the collection it names");
    return secrets;
}

// Reads a kit in two passes. The first walks the members in file order, takes the sealed text and
// sets the others aside; the second matches those against the header record. The order of the
// tests decides which error is reported when a file has several.
Kit read_kit_json(std::string_view bytes) {
    return json::parse_record_text(bytes, [bytes](const json::Decoder& d, const json::Value& v) {
        d.check(v);
        if (v.type != json::Type::Object) d.invalid_type(v, "struct Kit");
        // `sealed` is taken as the text is read; everything else waits for the end of the object.
        Kit kit;
        bool have_sealed = false;
        std::vector<const json::Member*> held;
        for (const json::Member& m : v.members) {
            if (!m.key_valid) d.syntax_error();
            if (m.key == "sealed") {
                if (have_sealed) d.fail_at("duplicate field `sealed`", m.key_end);
                d.check(m.value);
                kit.sealed = d.text(m.value);
                have_sealed = true;
            } else {
                d.skip(m.value);
                // Points into the value tree, which must stay unchanged until the second pass is
                // done.
                held.push_back(&m);
            }
        }
        // Tested after the loop, so a fault in a member that was read in full is reported ahead of
        // the text breaking off.
        if (v.truncated) d.syntax_error();

        // What was held back is read as buffered values, reported where the object ended.
        const json::Decoder late = json::Decoder::buffered(bytes, v.end);
        if (!have_sealed) late.fail_at("missing field `sealed`", v.end);
        const json::Record<KitHeader>& rec = header_record();
        std::vector<bool> seen(rec.fields.size(), false);
        for (const json::Member* m : held) {
            // A key that matches no field falls through unread and is dealt with by the last loop.
            for (size_t i = 0; i < rec.fields.size(); ++i) {
                if (rec.fields[i].key != m->key) continue;
                if (seen[i]) late.fail_at("duplicate field `" + m->key + "`", v.end);
                seen[i] = true;
                rec.fields[i].read(late, m->value, kit.header);
                break;
            }
        }
        for (size_t i = 0; i < rec.fields.size(); ++i)
            if (!seen[i]) late.fail_at("missing field `" + std::string(rec.fields[i].key) + "`", v.end);
        // Unknown names come last: a kit with an extra member and no nonce is reported as missing
        // the nonce.
        for (const json::Member* m : held) {
            const auto keys = rec.keys();
            if (std::find(keys.begin(), keys.end(), m->key) == keys.end()) late.fail_at("unknown field `" + m->key + "`", v.end);
        }
        return kit;
    });
}

void write_kit_json(const std::string& path, const Kit& kit) {
    struct stat st {};
    // An early answer before any folder or file is created; lstat also sees a dangling symbolic
    // link. The file may still appear later, so the binding check is the one made when the
    // finished file is placed.
    if (::lstat(path.c_str(), &st) == 0) already_exists(path);

    const std::filesystem::path target(path);
    const std::filesystem::path folder = target.parent_path();
    if (!folder.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        if (ec) io_failure(ec.value());
    }

    const std::string text = kit_file_text(kit);
    const std::string temporary = temporary_name(folder);
    // O_EXCL makes the open fail if the temporary name is already taken, so no existing file is
    // written into.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) io_failure(errno);
    int error = write_all(fd, text);
    // The contents must be on disk before the final name exists; otherwise a crash could leave an
    // empty or partial kit under that name.
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    // close runs whatever happened before, but its error counts only if there was no earlier one,
    // so the first cause is reported.
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error != 0) {
        ::unlink(temporary.c_str());
        io_failure(error);
    }
    // If the target turns out to exist or cannot be created, the temporary file is removed and the
    // error passed on unchanged.
    try {
        place_without_replacing(temporary, path);
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
    sync_folder(folder);
}

}  // namespace vantrel::crypto
