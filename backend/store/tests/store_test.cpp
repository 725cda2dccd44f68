/*
 * Tests how a profile is created and opened: a folder with an SQLite database, and an entry with
 * the device's secret keys in a credential store. A creation that fails has to clean up both, or
 * name the entry it could not remove, so the failure tests look at the files, the entries and the
 * error with its cause. Opening is tried on profiles that are absent, incomplete, too new or no
 * database at all, and on a version 6 database that must be migrated. The credential stores are
 * in-memory ones with switches for failures, and a counting hook shows whether the views were
 * rebuilt.
 */
#include "store/store.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "crypto/memory_storage.h"
#include "base/error.h"
#include "json/writer.h"
#include "records_fixtures.h"
#include "store/device_keys.h"
#include "store/meta.h"
#include "store/schema.h"
#include "store/tables.h"
#include "testing/outcome.h"
#include "testing/source_path.h"
#include "testing/temp_dir.h"

namespace vantrel::store {
namespace {

namespace fs = std::filesystem;
using testing::outcome;
using testing::run_python;

using vantrel::testing::TempDir;

// Takes the place of the code that rebuilds the views. A migration of a joined profile makes one
// call, while a plain open or a refused one makes none.
class CountingHooks : public ProjectionHooks {
public:
    int calls = 0;
    void rebuild_projection(Connection&, const Context&) override { ++calls; }
};

// A credential store whose removals can be made to fail, over the in-memory one.
class FlakyStorage : public crypto::SecureStorage {
public:
    // Public, so a test can set the inner store's own switches and ask it what is left after a
    // failed removal.
    crypto::MemoryStorage inner;
    bool fail_remove = false;
    Uuid last_put;
    void put(const Uuid& id, std::string_view value) override {
        // Noted before the inner put, so the id is known even if that call throws.
        last_put = id;
        inner.put(id, value);
    }
    crypto::SecretBuffer get(const Uuid& id) override { return inner.get(id); }
    void remove(const Uuid& id) override {
        // Throws before the inner store is reached, so the entry really does stay behind.
        if (fail_remove) throw Error(std::string(crypto::storage_messages::kCannotRemove));
        inner.remove(id);
    }
};

std::string file_bytes(const fs::path& file) {
    // Binary mode keeps the bytes as they are. The empty braces below make the end-of-stream
    // iterator, so the whole file is read.
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool folder_has_profile_files(const fs::path& folder) {
    // The sidecars count as well: one left behind would make the next creation in this folder
    // refuse, as LeftoverSidecarOrDatabaseIsNeverTouched shows.
    for (const char* name : {"vantrel.sqlite3", "vantrel.sqlite3-wal", "vantrel.sqlite3-shm", "vantrel.sqlite3-journal"})
        if (fs::exists(folder / name)) return true;
    return false;
}

// Reads one value as text; callers join '' to a count so that SQL hands over text and not a
// number. A missing row and a NULL have markers of their own, so neither can pass for an empty
// string.
std::string scalar_text(Connection& c, const std::string& sql) {
    Statement st = c.prepare(sql);
    if (!st.step()) return "<none>";
    return st.is_null(0) ? "<null>" : st.text(0);
}

TEST(CreateStore, FoundedCollectionWritesIdentityContextAndFirstGrant) {
    TempDir dir;
    auto storage = std::make_shared<crypto::MemoryStorage>();
    // The test makes neither a nor b, so creation has to make the whole path.
    Store store = create_profile(dir.path / "a" / "b", "Shack PC", true, storage);
    Connection& c = store.connection();

    const PublicIdentity identity = load_identity(c);
    EXPECT_TRUE(identity.has_authority);
    EXPECT_EQ(identity.device.name, "Shack PC");
    // The stored text, member for member.
    EXPECT_EQ(*get_json_text(c, Table::meta, "identity"),
              "{\"device\":{\"id\":\"" + identity.device.id.str() + "\",\"name\":\"Shack PC\",\"signing_key\":\"" +
                  identity.device.signing_key + "\",\"transport_key\":\"" + identity.device.transport_key +
                  "\"},\"secret_id\":\"" + identity.secret_id.str() + "\",\"has_authority\":true}");
    EXPECT_TRUE(get_views_version(c).has_value());
    // A plain number that appears again in the migration test below; a new schema step has to
    // raise both.
    EXPECT_EQ(read_user_version(c), 14);

    Statement rows = c.prepare("SELECT id, json FROM grants");
    ASSERT_TRUE(rows.step());
    const std::string grant_id = rows.text(0);
    const std::string grant_json = rows.text(1);
    // The founder has exactly one grant, its own, filed under its device id.
    EXPECT_FALSE(rows.step());
    EXPECT_EQ(grant_id, identity.device.id.str());

    const Context context = load_context(c);
    const crypto::SecretBuffer secrets = storage->get(identity.secret_id);

    // An independent check: the grant verifies under the authority key, whose secret is in the
    // credential store, and the stored secrets give the device's keys (X25519 for transport).
    const std::string script = R"(
import json, sys
from nacl.signing import SigningKey, VerifyKey
from nacl.public import PrivateKey
d = json.load(sys.stdin)
grant = json.loads(d["grant"])
secrets = json.loads(d["secrets"])
body = json.dumps(grant["body"], sort_keys=True, separators=(",", ":")).encode()
VerifyKey(bytes.fromhex(d["authority"])).verify(b"vantrel/grant/1\x00" + body, bytes.fromhex(grant["signature"]))
assert grant["signer"] == d["authority"]
assert grant["body"]["device"] == d["device"]
assert grant["body"]["collection"] == d["collection"]
assert SigningKey(bytes.fromhex(secrets["authority_secret"])).verify_key.encode().hex() == d["authority"]
assert SigningKey(bytes.fromhex(secrets["signing_secret"])).verify_key.encode().hex() == d["device"]["signing_key"]
assert bytes(PrivateKey(bytes.fromhex(secrets["transport_secret"])).public_key).hex() == d["device"]["transport_key"]
print("ok")
)";
    // The grant and the secrets go in as strings that the script parses a second time, while the
    // device is an object to compare with the one in the grant. The signature covers a tag, a zero
    // byte and the body with sorted keys and no spaces, and the script rebuilds those bytes
    // itself.
    json::Value input = json::Value::object();
    input.add("grant", json::Value::string(grant_json));
    input.add("secrets", json::Value::string(std::string(secrets.view())));
    input.add("authority", json::Value::string(context.authority));
    input.add("collection", json::Value::string(context.collection.str()));
    input.add("device", to_value(identity.device));
    // A failed assert or a bad signature ends the script before it prints, so "ok" also means that
    // every check was reached.
    EXPECT_EQ(run_python(script, json::compact(input)), "ok\n");

    // The administrator's keys prove themselves against the profile.
    const DeviceKeys keys = load_device_keys(store);
    EXPECT_TRUE(keys.is_administrator());
    EXPECT_EQ(keys.device, identity.device);
}

// A profile that founds nothing has keys but neither a context nor a grant, and the two gaps are
// reported by different errors. load_device_keys needs neither of them and works before the device
// has joined.
TEST(CreateStore, JoiningProfileHasIdentityButNoCollection) {
    TempDir dir;
    auto storage = std::make_shared<crypto::MemoryStorage>();
    Store store = create_profile(dir.path, "Laptop", false, storage);
    const PublicIdentity identity = load_identity(store.connection());
    EXPECT_FALSE(identity.has_authority);
    EXPECT_EQ(scalar_text(store.connection(), "SELECT count(*) || '' FROM grants"), "0");
    EXPECT_EQ(outcome([&] { require_context(store); }), "device has not joined a collection");
    EXPECT_EQ(outcome([&] { load_own_grant(store); }), "no device grant");
    const DeviceKeys keys = load_device_keys(store);
    EXPECT_FALSE(keys.is_administrator());
    // The entry holds null for the administrator secret.
    EXPECT_NE(std::string(storage->get(identity.secret_id).view()).find("\"authority_secret\":null"), std::string::npos);
}

// The limit is 64 bytes, unlike the logbook name's 64 characters. 32 two-byte letters fill it
// exactly, and one more "a" makes 65 bytes in only 33 characters, which is refused.
TEST(CreateStore, DeviceNameIsMeasuredInBytesBeforeAnythingTouchesTheDisk) {
    struct Case {
        std::string name;
        bool accepted;
    };
    std::string polish;
    for (int i = 0; i < 32; ++i) polish += "\xc4\x85";  // 32 characters, 64 bytes
    const Case cases[] = {
        {std::string(64, 'x'), true}, {polish, true}, {std::string(65, 'x'), false}, {polish + "a", false}, {"", false},
    };
    for (const Case& c : cases) {
        TempDir dir;
        // Not created here, so finding it after a refusal would mean that creation began before
        // the name was checked.
        const fs::path folder = dir.path / "profile";
        auto storage = std::make_shared<crypto::MemoryStorage>();
        const std::string result = outcome([&] { create_store(folder, c.name, std::nullopt, storage); });
        if (c.accepted) {
            EXPECT_EQ(result, "ok") << c.name.size();
        } else {
            EXPECT_EQ(result, "device name must contain 1..64 bytes") << c.name.size();
            EXPECT_FALSE(fs::exists(folder)) << c.name.size();
            EXPECT_EQ(storage->size(), 0u);
        }
    }
}

// A -wal or -journal file may hold data that never reached its database, and SQLite could apply or
// discard it once a new database of that name exists. Creation therefore stops at a sidecar,
// leaves its bytes alone and stores no secret.
TEST(CreateStore, LeftoverSidecarOrDatabaseIsNeverTouched) {
    for (const char* sidecar : {"vantrel.sqlite3-wal", "vantrel.sqlite3-shm", "vantrel.sqlite3-journal"}) {
        TempDir dir;
        std::ofstream(dir.path / sidecar) << "keep";
        auto storage = std::make_shared<crypto::MemoryStorage>();
        EXPECT_EQ(outcome([&] { create_profile(dir.path, "PC", true, storage); }),
                  "existing SQLite sidecar; preserve the profile and use a new data directory")
            << sidecar;
        EXPECT_EQ(file_bytes(dir.path / sidecar), "keep");
        EXPECT_FALSE(fs::exists(dir.path / "vantrel.sqlite3"));
        EXPECT_EQ(storage->size(), 0u);
    }

    TempDir dir;
    // What the file holds plays no part: its existence is enough, and the message is the system's
    // own text for that error.
    std::ofstream(dir.path / "vantrel.sqlite3") << "not mine";
    auto storage = std::make_shared<crypto::MemoryStorage>();
    EXPECT_EQ(outcome([&] { create_profile(dir.path, "PC", true, storage); }), "File exists");
    EXPECT_EQ(file_bytes(dir.path / "vantrel.sqlite3"), "not mine");
    EXPECT_EQ(storage->size(), 0u);
}

// Creation stores the secrets, reads them back to compare, and undoes its steps when something
// fails. The three blocks stop it at storing, at comparing and at undoing.
TEST(CreateStore, CredentialStoreFailuresUndoTheProfile) {
    {
        // Storing fails: nothing to remove from the credential store, the files go.
        TempDir dir;
        auto storage = std::make_shared<crypto::MemoryStorage>();
        storage->fail_writes = true;
        EXPECT_EQ(outcome([&] { create_profile(dir.path, "PC", true, storage); }),
                  "cannot save identity in system secure storage; no plaintext fallback");
        EXPECT_FALSE(folder_has_profile_files(dir.path));
        EXPECT_EQ(storage->size(), 0u);
    }
    {
        // The text read back differs: the entry and the files are removed.
        TempDir dir;
        auto storage = std::make_shared<crypto::MemoryStorage>();
        storage->alter_reads = true;
        EXPECT_EQ(outcome([&] { create_profile(dir.path, "PC", true, storage); }), "secure storage verification failed");
        EXPECT_FALSE(folder_has_profile_files(dir.path));
        EXPECT_EQ(storage->size(), 0u);
    }
    {
        // The entry cannot be removed: the error names it, over the failure that started it.
        TempDir dir;
        auto storage = std::make_shared<FlakyStorage>();
        // Two failures in a row: the altered read starts the undoing, and the refused removal then
        // breaks it.
        storage->inner.alter_reads = true;
        storage->fail_remove = true;
        // Caught by hand because outcome yields a single text, and here the cause has to be
        // checked as well as the message.
        try {
            create_profile(dir.path, "PC", false, storage);
            ADD_FAILURE() << "created";
        } catch (const Error& e) {
            EXPECT_EQ(e.message(), "initialization failed; remove orphan secure-storage entry " + storage->last_put.str());
            // ASSERT ends the test if there is no cause, since the next line would follow a null
            // pointer.
            ASSERT_NE(e.cause(), nullptr);
            EXPECT_EQ(e.cause()->message(), "secure storage verification failed");
        }
        // The entry is still there under the id the message gave, so a user can find it. The
        // failed removal has not kept the files from being deleted.
        EXPECT_TRUE(storage->inner.contains(storage->last_put));
        EXPECT_FALSE(folder_has_profile_files(dir.path));
    }
}

TEST(OpenStore, RefusesWhatIsNotAProfile) {
    auto storage = std::make_shared<crypto::MemoryStorage>();
    CountingHooks hooks;
    {
        TempDir dir;
        EXPECT_EQ(outcome([&] { open_store(dir.path / "missing", storage, hooks); }), "device not initialized; run init");
        // A folder under the database's name is no profile either: the path has to be a file, not
        // merely exist.
        fs::create_directory(dir.path / "vantrel.sqlite3");
        EXPECT_EQ(outcome([&] { open_store(dir.path, storage, hooks); }), "device not initialized; run init");
    }
    {
        // A version 10 database without an identity.
        TempDir dir;
        // SQLite takes a zero-length file for an empty database, so the schema can be created in
        // it. The inner block closes that connection before open_store opens the file.
        std::ofstream(dir.path / "vantrel.sqlite3").close();
        {
            Connection c = open_working_connection(dir.path / "vantrel.sqlite3");
            create_schema(c);
        }
        try {
            open_store(dir.path, storage, hooks);
            ADD_FAILURE() << "opened";
        } catch (const Error& e) {
            EXPECT_EQ(e.message(), "invalid or incomplete profile");
            ASSERT_NE(e.cause(), nullptr);
            EXPECT_EQ(e.cause()->message(), "missing metadata");
        }
    }
    {
        // A newer schema.
        TempDir dir;
        Store store = create_profile(dir.path, "PC", true, storage);
        // One above the known version is the smallest that has to be refused. The profile is
        // otherwise complete, so nothing else can explain the error.
        store.connection().exec("PRAGMA user_version=" + std::to_string(kSchemaVersion + 1));
        EXPECT_EQ(outcome([&] { open_store(dir.path, storage, hooks); }), "database created by a newer version");
    }
    {
        // Not a database at all.
        TempDir dir;
        // 4096 bytes without SQLite's file header. The message is SQLite's own and comes through
        // unwrapped, unlike that of the incomplete profile above.
        std::ofstream(dir.path / "vantrel.sqlite3") << std::string(4096, 'z');
        EXPECT_EQ(outcome([&] { open_store(dir.path, storage, hooks); }), "file is not a database");
    }
    // One hooks object serves all the blocks, so this shows that no refusal got as far as
    // rebuilding views.
    EXPECT_EQ(hooks.calls, 0);
}

TEST(OpenStore, OpensACreatedProfileAndMigratesAnOldOne) {
    auto storage = std::make_shared<crypto::MemoryStorage>();
    CountingHooks hooks;
    TempDir dir;
    Uuid device;
    {
        // The block closes the profile before it is opened again, so the identity compared below
        // has been read back from the file.
        Store created = create_profile(dir.path, "PC", true, storage);
        device = load_identity(created.connection()).device.id;
    }
    Store opened = open_store(dir.path, storage, hooks);
    EXPECT_EQ(load_identity(opened.connection()).device.id, device);
    EXPECT_EQ(load_device_keys(opened).device.id, device);
    // The profile already has the current schema, so there is nothing to migrate and nothing to
    // rebuild.
    EXPECT_EQ(hooks.calls, 0);

    // A version 6 logbook that has joined a collection: every step runs and the views are
    // rebuilt once.
    TempDir old;
    std::ofstream(old.path / "vantrel.sqlite3").close();
    {
        Connection c = Connection::open(old.path / "vantrel.sqlite3", Connection::Mode::ReadWrite);
        // Found beside this source file, not in the working directory.
        std::ifstream in(vantrel::testing::source_path(__FILE__).parent_path() / "fixtures" / "v6.sql");
        c.exec(std::string(std::istreambuf_iterator<char>(in), {}));
        // Borrowed from the opened profile, whose secrets are in the same credential store.
        // Without an identity the open would end in the "invalid or incomplete profile" error
        // tested above.
        put_identity(c, load_identity(opened.connection()));
        put_context(c, load_context(opened.connection()));
    }
    Store migrated = open_store(old.path, storage, hooks);
    EXPECT_EQ(read_user_version(migrated.connection()), 14);
    // The query fails if there is no such table, so "0" shows both that routes exists after the
    // migration and that it is empty.
    EXPECT_EQ(scalar_text(migrated.connection(), "SELECT count(*) || '' FROM routes"), "0");
    EXPECT_EQ(hooks.calls, 1);
}

}  // namespace
}  // namespace vantrel::store
