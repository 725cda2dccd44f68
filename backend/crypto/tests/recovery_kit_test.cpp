// The recovery kit: sealing, opening, the file and its reader, checked in part against an
// independent Argon2id + XChaCha20-Poly1305 (python3-argon2 and python3-nacl).
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "crypto/base64.h"
#include "crypto/hex.h"
#include "crypto/keys.h"
#include "crypto/recovery_kit.h"
#include "base/error.h"
#include "json/writer.h"
#include "testing/outcome.h"
#include "testing/temp_dir.h"
#include "testing/temp_dir.h"

using namespace vantrel;
using namespace vantrel::crypto;
namespace fs = std::filesystem;

namespace {

using vantrel::testing::outcome;

// 256 KiB, one pass and one lane keep each derivation short. Tests that are not about cost pass
// this; leaving the argument out gives the default cost, which FreshKitHasTheWrittenShapeAndOpens
// pins.
const KdfCost kCheap{256, 1, 1};  // the Argon2 minimum region; the file format allows any cost
const std::string kPassphrase = "correct horse battery";
const std::string kCreated = "2026-03-01T12:00:00Z";
// One message covers both causes because a failed authentication tag cannot tell a wrong key from
// altered data. The tests expect it for a wrong passphrase, a changed header value and replaced
// sealed bytes alike.
const std::string kWrong = "wrong passphrase, or this file has been altered since it was written";
// Starts with a space because the tests append it directly to the path they tried to write.
const std::string kExists =
    " already exists; recovery kits are never overwritten, because the file already there may be the only copy "
    "of another key";

// Companion to outcome for errors that wrap another one: it gives the inner message, "<no cause>"
// for an Error that wraps nothing, and "ok" when f returns normally. Exceptions of other types
// pass through.
std::string cause_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const Error& e) {
        return e.cause() ? e.cause()->what() : "<no cause>";
    }
    return "ok";
}

// Binary mode keeps line endings as stored, so comparisons are byte for byte. A file that cannot
// be opened gives an empty string, just as an empty file does.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// The exit status is dropped and a failed popen gives an empty string, so a command that goes
// wrong shows up as a mismatch in the caller's comparison.
std::string run(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

// The whole kit on one line, header keys in file order and "sealed" last. The reader tests depend
// on this: with a single line, the expected error columns follow from the length of the text.
std::string compact_kit(const Kit& kit) {
    json::Value v = kit_header_value(kit);
    v.add("sealed", json::Value::string(kit.sealed));
    return json::compact(v);
}

// n counts decoded bytes, not characters: 15 bytes encode to 20 characters without padding, 16
// bytes to 24 characters ending in "==". The length limits in the tests are therefore stated in
// bytes.
std::string base64_of(size_t n, uint8_t fill = 7) { return base64_encode(std::vector<uint8_t>(n, fill)); }

// Seals and opens kits the way any other implementation would: the associated data is the
// header with sorted keys and no whitespace, the key Argon2id v19, the AEAD XChaCha20-Poly1305.
const char* kOracle = R"PY(
import base64, json, sys
from argon2.low_level import hash_secret_raw, Type
from nacl.bindings import (crypto_aead_xchacha20poly1305_ietf_decrypt,
                           crypto_aead_xchacha20poly1305_ietf_encrypt, crypto_sign_seed_keypair)
import hashlib, os

def key(kdf, passphrase):
    return hash_secret_raw(passphrase.encode(), base64.b64decode(kdf['salt']), kdf['iterations'],
                           kdf['memory_kib'], kdf['parallelism'], 32, Type.ID, 19)

def associated(kit):
    header = {k: v for k, v in kit.items() if k != 'sealed'}
    return json.dumps(header, sort_keys=True, separators=(',', ':'), ensure_ascii=False).encode()

mode, request = sys.argv[1], json.load(open(sys.argv[2], encoding='utf-8'))
if mode == 'open':
    kit = json.load(open(request['kit'], encoding='utf-8'))
    plain = crypto_aead_xchacha20poly1305_ietf_decrypt(
        base64.b64decode(kit['sealed']), associated(kit), base64.b64decode(kit['nonce']),
        key(kit['kdf'], request['passphrase']))
    sys.stdout.write(plain.decode())
else:
    public = crypto_sign_seed_keypair(bytes.fromhex(request['authority_of']))[0]
    kit = {
        'format': 'vantrel.recovery-kit/1',
        'collection': request['collection'],
        'authority': public.hex(),
        'fingerprint': hashlib.sha256(public).hexdigest()[:24],
        'created_at': '2026-01-02T03:04:05Z',
        'kdf': {'algorithm': 'argon2id', 'salt': base64.b64encode(os.urandom(request['salt_bytes'])).decode(),
                'memory_kib': request['memory_kib'], 'iterations': request['iterations'],
                'parallelism': request['parallelism']},
        'nonce': base64.b64encode(os.urandom(24)).decode(),
    }
    sealed = crypto_aead_xchacha20poly1305_ietf_encrypt(
        request['plaintext'].encode(), associated(kit), base64.b64decode(kit['nonce']),
        key(kit['kdf'], request['passphrase']))
    kit['sealed'] = base64.b64encode(sealed).decode()
    sys.stdout.write(json.dumps(kit, indent=2))
)PY";

// A lower file-size limit for the whole process while it lives, with SIGXFSZ ignored so that a
// write past it fails with EFBIG instead of ending the binary; both are put back on every path,
// also when an assertion ends the test early.
class FileSizeLimit {
public:
    // Only the soft limit is lowered. The hard limit keeps its value, so an unprivileged process
    // can raise the soft one again in the destructor. SIGXFSZ is ignored before the limit takes
    // effect, leaving no moment in which an oversized write could end the process.
    explicit FileSizeLimit(rlim_t bytes) {
        if (getrlimit(RLIMIT_FSIZE, &saved_) != 0) throw std::runtime_error("getrlimit failed");
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit tight = saved_;
        tight.rlim_cur = bytes;
        // The destructor does not run for an object whose constructor throws, so the signal
        // handler has to be put back here.
        if (setrlimit(RLIMIT_FSIZE, &tight) != 0) {
            std::signal(SIGXFSZ, previous_);
            throw std::runtime_error("setrlimit failed");
        }
    }
    // The reverse of the constructor's order: the limit is lifted while the signal is still
    // ignored, and only then does the old handler return.
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_{};
    void (*previous_)(int) = SIG_DFL;
};

// Gives each test its own temporary folder, authority secret and collection id. googletest builds
// a new fixture object per test, so files and keys do not carry over from one test to the next.
class RecoveryKit : public ::testing::Test {
protected:
    void SetUp() override {
        // The text is copied into a std::string while the temporary that owns it still exists;
        // keeping just the view would leave it pointing at freed storage.
        secret = std::string(random_secret_hex().view());
        collection = Uuid::random_v4();
    }
    Kit cheap_kit() { return seal_recovery_kit(collection, secret, kPassphrase, kCreated, kCheap); }

    // Runs the oracle with a JSON request; returns its standard output.
    std::string oracle(const std::string& mode, const json::Value& request) {
        const fs::path script = dir / "oracle.py";
        // The script is the same for the whole test and is written on the first call only. The
        // request file is overwritten on each call, which works because run reads the child's
        // output to its end before returning.
        if (!fs::exists(script)) write_file(script, kOracle);
        const fs::path input = dir / "request.json";
        write_file(input, json::compact(request));
        // stderr is merged into the result, so a Python traceback lands in the compared text and
        // explains the failure. A mere warning would also break an exact comparison.
        return run("/usr/bin/python3 " + script.string() + " " + mode + " " + input.string() + " 2>&1");
    }

    // Must stay above dir: members are initialised in declaration order, and dir copies its path
    // from here.
    vantrel::testing::TempDir folder{"vantrel-kit-test"};
    fs::path dir = folder.path;
    std::string secret;
    Uuid collection;
};

}  // namespace

// Seals at the default cost and pins the format from the outside: field values, encoded lengths,
// the exact file text and the exact header JSON. A change that fails here would also alter what
// existing kits look like or how they authenticate.
TEST_F(RecoveryKit, FreshKitHasTheWrittenShapeAndOpens) {
    const Kit kit = seal_recovery_kit(collection, secret, kPassphrase, kCreated);
    const KitHeader& h = kit.header;
    EXPECT_EQ(h.format, "vantrel.recovery-kit/1");
    EXPECT_EQ(h.collection, collection);
    EXPECT_EQ(h.authority, public_key_of_secret(secret));
    EXPECT_EQ(h.fingerprint, key_fingerprint(h.authority));
    EXPECT_EQ(h.created_at, kCreated);
    EXPECT_EQ(h.kdf.algorithm, "argon2id");
    EXPECT_EQ(h.kdf.memory_kib, 65536u);
    EXPECT_EQ(h.kdf.iterations, 3u);
    EXPECT_EQ(h.kdf.parallelism, 1u);
    // 16 random bytes give 24 base64 characters, the last two being padding. The nonce below is 24
    // bytes, a multiple of three, so its 32 characters have no padding.
    ASSERT_EQ(h.kdf.salt.size(), 24u);
    EXPECT_EQ(h.kdf.salt.substr(22), "==");
    ASSERT_EQ(h.nonce.size(), 32u);
    EXPECT_EQ(h.nonce.find('='), std::string::npos);
    // The plaintext {"authority_secret":"..."} is 21 + 64 + 2 = 87 bytes, and the Poly1305 tag
    // adds 16. The resulting 103 bytes encode to 35 groups of four, 140 characters, with one byte
    // in the last group and hence "==".
    ASSERT_EQ(kit.sealed.size(), 140u);
    EXPECT_EQ(kit.sealed.substr(138), "==");

    EXPECT_EQ(open_recovery_kit(kit, kPassphrase).authority_secret.view(), secret);

    // Spelled out by hand instead of being built with the JSON writer, so key order, two-space
    // indentation and the lack of a final newline are checked independently of the code that
    // produces them.
    const std::string expected_file =
        "{\n"
        "  \"format\": \"vantrel.recovery-kit/1\",\n"
        "  \"collection\": \"" +
        collection.str() +
        "\",\n"
        "  \"authority\": \"" +
        h.authority +
        "\",\n"
        "  \"fingerprint\": \"" +
        h.fingerprint +
        "\",\n"
        "  \"created_at\": \"" +
        kCreated +
        "\",\n"
        "  \"kdf\": {\n"
        "    \"algorithm\": \"argon2id\",\n"
        "    \"salt\": \"" +
        h.kdf.salt +
        "\",\n"
        "    \"memory_kib\": 65536,\n"
        "    \"iterations\": 3,\n"
        "    \"parallelism\": 1\n"
        "  },\n"
        "  \"nonce\": \"" +
        h.nonce +
        "\",\n"
        "  \"sealed\": \"" +
        kit.sealed +
        "\"\n"
        "}";
    EXPECT_EQ(kit_file_text(kit), expected_file);

    // Unlike the file, this form sorts the keys at both levels, has no whitespace and leaves out
    // "sealed". It matches what associated() in the oracle computes, so a single differing byte
    // would stop other implementations from opening the kit.
    EXPECT_EQ(write_kit_header_json(kit),
              "{\"authority\":\"" + h.authority + "\",\"collection\":\"" + collection.str() + "\",\"created_at\":\"" + kCreated +
                  "\",\"fingerprint\":\"" + h.fingerprint +
                  "\",\"format\":\"vantrel.recovery-kit/1\",\"kdf\":{\"algorithm\":\"argon2id\",\"iterations\":3,"
                  "\"memory_kib\":65536,\"parallelism\":1,\"salt\":\"" +
                  h.kdf.salt + "\"},\"nonce\":\"" + h.nonce + "\"}");
}

// With the same secret, passphrase and cost, the differences can only come from a fresh salt and
// nonce. Reusing both would encrypt two kits under the same key and nonce, which breaks the
// cipher's secrecy.
TEST_F(RecoveryKit, SealingTwiceGivesTwoDifferentKitsThatBothOpen) {
    const Kit a = cheap_kit();
    const Kit b = cheap_kit();
    EXPECT_NE(a.header.kdf.salt, b.header.kdf.salt);
    EXPECT_NE(a.header.nonce, b.header.nonce);
    EXPECT_NE(a.sealed, b.sealed);
    EXPECT_EQ(open_recovery_kit(a, kPassphrase).authority_secret.view(), secret);
    EXPECT_EQ(open_recovery_kit(b, kPassphrase).authority_secret.view(), secret);
}

TEST_F(RecoveryKit, PassphraseIsCountedInCharactersAndUsedAsTyped) {
    const std::string eleven = "ąąąąąąąąąąą";  // 11 characters, 22 bytes
    // At 22 bytes this passphrase would pass a minimum of 12 if bytes were counted, so the refusal
    // shows that characters are.
    EXPECT_EQ(outcome([&] { (void)seal_recovery_kit(collection, secret, eleven, kCreated, kCheap); }),
              "the passphrase must be at least 12 characters: it is the only thing protecting this file");
    const std::string twelve = " zażółć ü   ";  // 12 characters with spaces at both ends
    // Guards the literal itself: five of the twelve characters take two bytes in UTF-8, which
    // makes 17. An editor that trimmed spaces or changed the encoding would otherwise quietly
    // alter what is tested.
    ASSERT_EQ(twelve.size(), 17u);
    const Kit kit = seal_recovery_kit(collection, secret, twelve + "x", kCreated, kCheap);
    EXPECT_EQ(open_recovery_kit(kit, twelve + "x").authority_secret.view(), secret);
    // Exactly at the minimum, with the spaces counted. The two attempts below show that opening
    // neither trims the passphrase nor applies the minimum: a short or empty one simply fails to
    // authenticate.
    const Kit exact = seal_recovery_kit(collection, secret, twelve, kCreated, kCheap);
    EXPECT_EQ(open_recovery_kit(exact, twelve).authority_secret.view(), secret);
    EXPECT_EQ(outcome([&] { (void)open_recovery_kit(exact, "zażółć ü"); }), kWrong);  // not trimmed
    EXPECT_EQ(outcome([&] { (void)open_recovery_kit(exact, ""); }), kWrong);          // not length-checked
    // A bad authority secret is the key parser's error, unchanged.
    EXPECT_EQ(outcome([&] { (void)seal_recovery_kit(collection, "abc", kPassphrase, kCreated, kCheap); }),
              "Odd number of digits");
}

TEST_F(RecoveryKit, WrittenFileReadsBackAndInspectsWithoutPassphrase) {
    const Kit kit = cheap_kit();
    // Neither "new" nor "folders" exists yet, so the write has to create the parent folders as
    // well.
    const fs::path path = dir / "new" / "folders" / "kit.json";
    write_kit_json(path.string(), kit);

    const std::string text = read_file(path);
    EXPECT_EQ(text, kit_file_text(kit));
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 15);  // 16 lines
    EXPECT_EQ(text.back(), '}');
    // The temporary file is gone.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(path.parent_path())) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"kit.json"});

    const Kit back = read_kit_json(text);
    const json::Value header = kit_header_value(back);
    ASSERT_EQ(header.members.size(), 7u);
    std::vector<std::string> keys;
    for (const auto& m : header.members) keys.push_back(m.key);
    // The order is compared, not just the set of names: a kit read back lists its header in file
    // order, without "sealed".
    EXPECT_EQ(keys, (std::vector<std::string>{"format", "collection", "authority", "fingerprint", "created_at", "kdf", "nonce"}));
    EXPECT_EQ(header, kit_header_value(kit));
    EXPECT_EQ(header.find("kdf")->find("memory_kib")->u64, 256u);
    EXPECT_EQ(open_recovery_kit(back, kPassphrase).authority_secret.view(), secret);
}

// The four paths cover different ways of being taken: an empty file, a folder, a link with no
// target and a link to an existing file. Each must be refused with the same message and left as it
// was.
TEST_F(RecoveryKit, NeverWritesOverAnythingAtThePath) {
    const Kit kit = cheap_kit();
    const fs::path empty = dir / "empty.json";
    write_file(empty, "");
    const fs::path folder = dir / "folder";
    fs::create_directory(folder);
    const fs::path dangling = dir / "dangling.json";
    // A check that follows links reports this path as free, since the target does not exist. The
    // write must still refuse it, and the later look for nowhere.json confirms that nothing was
    // created through the link.
    fs::create_symlink(dir / "nowhere.json", dangling);
    const fs::path linked = dir / "linked.json";
    fs::create_symlink(empty, linked);

    for (const fs::path& p : {empty, folder, dangling, linked}) {
        EXPECT_EQ(outcome([&] { write_kit_json(p.string(), kit); }), p.string() + kExists);
    }
    EXPECT_EQ(read_file(empty), "");
    EXPECT_TRUE(fs::is_empty(folder));
    EXPECT_FALSE(fs::exists(dir / "nowhere.json"));

    // A second export to the same new path is refused too, and the first file stays.
    const fs::path path = dir / "kit.json";
    write_kit_json(path.string(), kit);
    // Sealed anew, so its text differs from the first kit's. Comparing the file with the first kit
    // afterwards therefore shows which of the two is on disk.
    const Kit other = cheap_kit();
    EXPECT_EQ(outcome([&] { write_kit_json(path.string(), other); }), path.string() + kExists);
    EXPECT_EQ(read_file(path), kit_file_text(kit));
}

TEST_F(RecoveryKit, FailedWriteLeavesNothingBehind) {
    const Kit kit = cheap_kit();
    // A folder that cannot be made: the platform's message, nothing created.
    write_file(dir / "plain", "x");
    EXPECT_EQ(outcome([&] { write_kit_json((dir / "plain" / "kit.json").string(), kit); }), "Not a directory");

    // A write cut short (the file-size limit stands in for a full disk): no file at the path
    // and no temporary file left in the folder.
    const fs::path folder = dir / "short";
    fs::create_directory(folder);
    std::string message;
    {
        // 100 bytes is less than the 140-character sealed field alone, so the write is bound to
        // fail partway. The limit applies to the whole process, which is why the block ends before
        // the results are checked.
        const FileSizeLimit tight(100);
        message = outcome([&] { write_kit_json((folder / "kit.json").string(), kit); });
    }
    EXPECT_EQ(message, "File too large");
    EXPECT_TRUE(fs::is_empty(folder));

    // The same path works once the fault is gone.
    write_kit_json((folder / "kit.json").string(), kit);
    EXPECT_EQ(read_file(folder / "kit.json"), kit_file_text(kit));
}

// The first four changes touch header values that still have a valid form, so they get past the
// format checks and fail only at authentication. The fifth leaves the header alone and replaces
// the sealed bytes with others of the same length, 103.
TEST_F(RecoveryKit, AnyChangedHeaderValueFailsLikeAWrongPassphrase) {
    const Kit kit = cheap_kit();
    std::vector<std::function<void(Kit&)>> changes = {
        [](Kit& k) { k.header.created_at[3] = k.header.created_at[3] == '6' ? '7' : '6'; },
        [](Kit& k) { k.header.fingerprint[0] = k.header.fingerprint[0] == 'a' ? 'b' : 'a'; },
        [](Kit& k) { k.header.collection = Uuid::random_v4(); },
        [](Kit& k) { k.header.nonce = base64_of(24); },
        [](Kit& k) { k.sealed = base64_of(103); },
    };
    for (size_t i = 0; i < changes.size(); ++i) {
        // Each change starts from an untouched copy, so a failure is due to that one change; the
        // index printed on a mismatch tells which.
        Kit changed = kit;
        changes[i](changed);
        EXPECT_EQ(outcome([&] { (void)open_recovery_kit(changed, kPassphrase); }), kWrong) << i;
    }
    EXPECT_EQ(outcome([&] { (void)open_recovery_kit(kit, kPassphrase + " "); }), kWrong);

    // The same through the file: one character of created_at.
    std::string text = kit_file_text(kit);
    const size_t at = text.find(kCreated);
    // Offset 18 is the last digit of the seconds: 12:00:00 becomes 12:00:01. The text is still a
    // well-formed kit, so reading succeeds and opening is what fails.
    text[at + 18] = '1';
    EXPECT_EQ(outcome([&] { (void)open_recovery_kit(read_kit_json(text), kPassphrase); }), kWrong);
}

// Authentication covers the header's values in one fixed form, not the bytes of the file. Sorted
// keys, extra whitespace, another spelling of the collection id or an array for "kdf" must
// therefore open as long as they parse to the same values.
TEST_F(RecoveryKit, ReformattedFilesOpen) {
    const Kit kit = cheap_kit();
    json::Value value = kit_header_value(kit);
    value.add("sealed", json::Value::string(kit.sealed));
    std::string upper = collection.str();
    // Gives the id as 32 capital hex digits without hyphens. It has to parse to the same Uuid,
    // since the associated data is built from the header's collection.
    upper.erase(std::remove(upper.begin(), upper.end(), '-'), upper.end());
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    json::Value capitals = value;
    capitals.set("collection", json::Value::string(upper));
    json::Value braced = value;
    braced.set("collection", json::Value::string("{" + collection.str() + "}"));

    std::string kdf_array = json::compact(value);
    const json::Value& kdf = *value.find("kdf");
    const std::string kdf_object = json::compact(kdf);
    // The array form has no names, so its elements must come in field order: algorithm, salt,
    // memory_kib, iterations, parallelism.
    kdf_array.replace(kdf_array.find(kdf_object), kdf_object.size(), "[\"argon2id\",\"" + kit.header.kdf.salt + "\",256,1,1]");

    const std::vector<std::string> texts = {
        json::sorted(value),
        json::compact(capitals),
        "\n\t " + json::indented(braced) + "\n\n",
        kdf_array,
    };
    for (const std::string& text : texts) {
        EXPECT_EQ(open_recovery_kit(read_kit_json(text), kPassphrase).authority_secret.view(), secret) << text;
    }
}

TEST_F(RecoveryKit, OpeningChecksTheHeaderBeforeDeriving) {
    const Kit kit = cheap_kit();
    // An empty cause means that some inner error must be present but its wording is not pinned;
    // "<no cause>" means that there must be none.
    struct Case {
        std::function<void(Kit&)> change;
        std::string message;
        std::string cause;
    };
    // The first case breaks both format and authority and expects the format message, which fixes
    // the order of those checks. Nonces of 23 and 25 bytes sit on either side of the required 24.
    // Sealed content of 0 or 15 bytes is valid base64 but shorter than the 16-byte tag, so it
    // counts as a failed authentication, whereas text that does not decode gets its own message.
    const std::vector<Case> cases = {
        {[](Kit& k) {
             k.header.format = "vantrel.recovery-kit/2";
             k.header.authority = "junk";
         },
         "unknown recovery kit format vantrel.recovery-kit/2", "<no cause>"},
        {[](Kit& k) {
             for (char& c : k.header.authority) c = static_cast<char>(::toupper(c));
         },
         "invalid authority key in the kit", "public key must be lowercase hex of 32 bytes"},
        {[](Kit& k) { k.header.nonce = base64_of(23); }, "invalid nonce", "<no cause>"},
        {[](Kit& k) { k.header.nonce = base64_of(25); }, "invalid nonce", "<no cause>"},
        {[](Kit& k) { k.header.nonce.insert(16, "\n"); }, "invalid nonce", ""},
        {[](Kit& k) { k.sealed = ""; }, kWrong, "<no cause>"},
        {[](Kit& k) { k.sealed = base64_of(15); }, kWrong, "<no cause>"},
        {[](Kit& k) { k.sealed = "not base64"; }, "invalid sealed content", ""},
        {[](Kit& k) { k.header.kdf.algorithm = "Argon2id"; }, "unsupported key derivation Argon2id", "<no cause>"},
    };
    for (const Case& c : cases) {
        Kit changed = kit;
        c.change(changed);
        auto open = [&] { (void)open_recovery_kit(changed, kPassphrase); };
        EXPECT_EQ(outcome(open), c.message);
        if (c.cause.empty()) EXPECT_NE(cause_of(open), "<no cause>") << c.message;  // the decoder's error travels along
        else EXPECT_EQ(cause_of(open), c.cause) << c.message;
    }
}

// Calls derive_kit_key directly, so no kit or authenticated header is involved and each message
// comes from the parameter checks alone.
TEST(KitKeyDerivation, ParametersAreCheckedBeforeAnyWork) {
    const std::string salt16 = base64_of(16);
    struct Case {
        std::string algorithm;
        std::string salt;
        uint32_t memory, iterations, parallelism;
        std::string message;
    };
    const std::string bad = "invalid key derivation parameters: ";
    // Argon2 needs at least 8 KiB per lane: 7 is too little for one lane and 15 for two. With
    // 16777216 lanes the minimum is 134217728 KiB, so 65536 fails on memory, while 134217728 meets
    // it and fails on the thread count. That row also shows the order of the checks, since its
    // memory is far above the 1048576 KiB cap, yet the thread message wins.
    const std::vector<Case> cases = {
        {"Argon2id", salt16, 256, 1, 1, "unsupported key derivation Argon2id"},
        {"", salt16, 256, 1, 1, "unsupported key derivation "},
        {"argon2id", "AAAA\n", 256, 1, 1, "invalid salt"},
        {"argon2id", "AAA", 256, 1, 1, "invalid salt"},
        {"argon2id", base64_of(15), 256, 1, 1, "salt is too short"},
        {"argon2id", salt16, 7, 1, 1, bad + "memory cost is too small"},
        {"argon2id", salt16, 15, 1, 2, bad + "memory cost is too small"},
        {"argon2id", salt16, 256, 0, 1, bad + "time cost is too small"},
        {"argon2id", salt16, 256, 1, 0, bad + "not enough threads"},
        {"argon2id", salt16, 65536, 3, 16777216, bad + "memory cost is too small"},
        {"argon2id", salt16, 134217728, 3, 16777216, bad + "too many threads"},
        // Caps on the work a kit may ask for, with the limit in the message.
        {"argon2id", salt16, 4294967295u, 3, 1, bad + "memory cost is too large (at most 1048576 KiB)"},
        {"argon2id", salt16, 1048577, 3, 1, bad + "memory cost is too large (at most 1048576 KiB)"},
        {"argon2id", salt16, 256, 4294967295u, 1, bad + "time cost is too large (at most 64 passes)"},
        {"argon2id", salt16, 256, 65, 1, bad + "time cost is too large (at most 64 passes)"},
        {"argon2id", salt16, 65536, 3, 65, bad + "too many lanes (at most 64)"},
    };
    // The time bound covers all the cases together. A row that slipped through to the derivation
    // could ask for 128 GiB or billions of passes, and would be noticed here even if an error came
    // back in the end.
    const auto started = std::chrono::steady_clock::now();
    for (const Case& c : cases) {
        const Kdf kdf{c.algorithm, c.salt, c.memory, c.iterations, c.parallelism};
        EXPECT_EQ(outcome([&] { (void)derive_kit_key("passphrase here", kdf); }), c.message)
            << c.memory << " " << c.iterations << " " << c.parallelism;
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
}

TEST(KitKeyDerivation, MatchesTheArgon2CommandLine) {
    // The argon2 tool takes the salt as text and runs one lane.
    const std::string salt = "sixteen byte salt";
    // The salt is 17 bytes of plain text, above the 16-byte minimum, and is encoded here because
    // Kdf holds base64. The numbers are 64 KiB, two passes and one lane, and must agree with -k,
    // -t and -p in the command below.
    const Kdf kdf{"argon2id", base64_encode(salt), 64, 2, 1};
    const SecretBuffer key = derive_kit_key("password", kdf);
    // printf adds no newline, which would otherwise become part of the password. -l 32 asks for
    // the same key length as the kit's, and -r prints bare hex followed by the newline that the
    // comparison adds.
    const std::string cli = run("printf password | argon2 '" + salt + "' -id -t 2 -k 64 -p 1 -l 32 -r");
    EXPECT_EQ(to_hex(key.data(), key.size()) + "\n", cli);
}

TEST_F(RecoveryKit, HugeMemoryKitIsRefusedAtOnce) {
    Kit kit = cheap_kit();
    // The largest value that fits the field's 32 bits, so the reader accepts the file and the
    // refusal has to come from opening it.
    kit.header.kdf.memory_kib = 4294967295u;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(outcome([&] { (void)open_recovery_kit(read_kit_json(kit_file_text(kit)), kPassphrase); }),
              "invalid key derivation parameters: memory cost is too large (at most 1048576 KiB)");
    // Refused before any derivation is tried, with room for a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    // Still here, and still working.
    EXPECT_EQ(open_recovery_kit(cheap_kit(), kPassphrase).authority_secret.view(), secret);
}

TEST_F(RecoveryKit, KitMadeHereOpensElsewhere) {
    // Two lanes and two passes differ from both the default and the cheap cost, so the oracle must
    // take them from the file. The non-ASCII passphrase also checks that both sides derive from
    // the same UTF-8 bytes.
    const Kit kit = seal_recovery_kit(collection, secret, "pässphrase with ümlauts", kCreated, KdfCost{1024, 2, 2});
    const fs::path path = dir / "kit.json";
    write_kit_json(path.string(), kit);
    json::Value request = json::Value::object();
    request.add("kit", json::Value::string(path.string()));
    request.add("passphrase", json::Value::string("pässphrase with ümlauts"));
    // Compares the whole plaintext, which pins the content's JSON form as well as the secret. Had
    // the tag not verified, Python would have raised and its traceback would stand here instead.
    EXPECT_EQ(oracle("open", request), "{\"authority_secret\":\"" + secret + "\"}");
}

TEST_F(RecoveryKit, KitsMadeElsewhereOpenHere) {
    const std::string other_secret(random_secret_hex().view());
    // The sealed text and the key named in the header are separate arguments, so a kit can
    // authenticate correctly and still hold the wrong content. That is the way to reach the checks
    // that run after decryption. The 32-byte salt and two lanes are also values that sealing here
    // does not produce by default.
    auto sealed_elsewhere = [&](const std::string& plaintext, const std::string& authority_of) {
        json::Value request = json::Value::object();
        request.add("collection", json::Value::string(collection.str()));
        request.add("authority_of", json::Value::string(authority_of));
        request.add("salt_bytes", json::Value::from_u64(32));
        request.add("memory_kib", json::Value::from_u64(512));
        request.add("iterations", json::Value::from_u64(2));
        request.add("parallelism", json::Value::from_u64(2));
        request.add("passphrase", json::Value::string(kPassphrase));
        request.add("plaintext", json::Value::string(plaintext));
        return read_kit_json(oracle("seal", request));
    };
    const Kit kit = sealed_elsewhere("{\"authority_secret\":\"" + secret + "\"}", secret);
    EXPECT_EQ(kit.header.kdf.salt.size(), 44u);  // 32 bytes, used whole
    EXPECT_EQ(kit.header.kdf.parallelism, 2u);
    EXPECT_EQ(open_recovery_kit(kit, kPassphrase).authority_secret.view(), secret);

    // The array form of the content, and white space after it.
    EXPECT_EQ(open_recovery_kit(sealed_elsewhere("[\"" + secret + "\"] \n", secret), kPassphrase).authority_secret.view(),
              secret);

    // The header names the public key of secret while the content holds other_secret. Decryption
    // succeeds, so only a comparison of the derived public key with the header's authority can
    // catch this.
    EXPECT_EQ(outcome([&] {
                  (void)open_recovery_kit(sealed_elsewhere("{\"authority_secret\":\"" + other_secret + "\"}", secret),
                                          kPassphrase);
              }),
              "the recovery kit contains a key that does not match the collection it names");

    const Kit unreadable = sealed_elsewhere("{\"authority_secret\":\"" + secret + "\",\"more\":1}", secret);
    EXPECT_EQ(outcome([&] { (void)open_recovery_kit(unreadable, kPassphrase); }), "the recovery kit is not readable");
    // rfind with position 0 matches only at the start, so this is a prefix test: the cause's text
    // may go on with a position that is not pinned.
    EXPECT_EQ(cause_of([&] { (void)open_recovery_kit(unreadable, kPassphrase); }).rfind("unknown field `more`", 0), 0u);

    // The content has the right shape but its value is not a key. As with sealing, the key
    // parser's own message is expected, not the "not readable" one.
    const Kit not_a_key = sealed_elsewhere("{\"authority_secret\":\"zz\"}", secret);
    EXPECT_EQ(outcome([&] { (void)open_recovery_kit(not_a_key, kPassphrase); }), "Invalid string length");
}

TEST_F(RecoveryKit, ReaderRefusesWhatIsNotAKit) {
    const Kit kit = cheap_kit();
    const std::string text = compact_kit(kit);
    // Rebuilds the kit member by member, skipping one key and keeping the order of the others, so
    // the result differs from a good kit in that field alone.
    auto without = [&](const std::string& key) {
        json::Value v = kit_header_value(kit);
        v.add("sealed", json::Value::string(kit.sealed));
        json::Value out = json::Value::object();
        for (auto& m : v.members)
            if (m.key != key) out.add(m.key, m.value);
        return json::compact(out);
    };
    const std::string no_created = without("created_at");
    // Dropping the final brace reopens the object, so another member can be appended at its end.
    // The same is done for the duplicate below.
    const std::string extra = text.substr(0, text.size() - 1) + ",\"extra\":true}";
    const std::string twice = text.substr(0, text.size() - 1) + ",\"sealed\":\"\"}";
    std::string kdf_short = text;
    const std::string kdf_object = json::compact(*kit_header_value(kit).find("kdf"));
    // Four elements where the array form needs five. The text stays valid JSON, so the error
    // concerns the length and not the syntax.
    kdf_short.replace(kdf_short.find(kdf_object), kdf_object.size(), "[\"argon2id\",\"x\",1,1]");
    std::string negative = text;
    // 16 is the length of the text being replaced, "memory_kib":256 with its quotes; the 14 below
    // is that of "iterations":1.
    negative.replace(negative.find("\"memory_kib\":256"), 16, "\"memory_kib\":-1");
    std::string fraction = text;
    fraction.replace(fraction.find("\"iterations\":1"), 14, "\"iterations\":1.5");

    struct Case {
        std::string text;
        std::string message;
    };
    // Columns count from 1, and most of these errors are reported at the end of the text. A
    // duplicate is noticed as soon as its name has been read: the last four characters, :""}, are
    // still to come, hence size - 4. For trailing characters the column is that of the x, two past
    // the kit. The outer array is refused before anything is consumed, at column 0.
    const std::vector<Case> cases = {
        {no_created, "missing field `created_at` at line 1 column " + std::to_string(no_created.size())},
        {without("sealed"), "missing field `sealed` at line 1 column " + std::to_string(without("sealed").size())},
        {extra, "unknown field `extra` at line 1 column " + std::to_string(extra.size())},
        {twice, "duplicate field `sealed` at line 1 column " + std::to_string(twice.size() - 4)},
        {text + " x", "trailing characters at line 1 column " + std::to_string(text.size() + 2)},
        {"[" + text + "]", "invalid type: sequence, expected struct Kit at line 1 column 0"},
        {kdf_short,
         "invalid length 4, expected struct Kdf with 5 elements" + (" at line 1 column " + std::to_string(kdf_short.size()))},
        {negative, "invalid value: integer `-1`, expected u32 at line 1 column " + std::to_string(negative.size())},
        {fraction, "invalid type: floating point `1.5`, expected u32 at line 1 column " + std::to_string(fraction.size())},
    };
    for (const Case& c : cases) EXPECT_EQ(outcome([&] { (void)read_kit_json(c.text); }), c.message) << c.text;

    // Whitespace around the value is fine; the reader checks nothing beyond the JSON form.
    Kit odd = kit;
    // Opening would refuse both of these values. Reading must pass them through unchanged, so that
    // a kit can be inspected even when it cannot be opened.
    odd.header.format = "something else";
    odd.header.nonce = "!";
    const Kit read = read_kit_json("\r\n " + compact_kit(odd) + " \n");
    EXPECT_EQ(read.header.format, "something else");
    EXPECT_EQ(kit_header_value(read), kit_header_value(odd));
}
