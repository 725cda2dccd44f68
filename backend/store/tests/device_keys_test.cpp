/*
 * Checks how a device's secrets are read back from secure storage and held against its profile,
 * and how its grant is judged. The profile tests build a store in a temporary directory, alter its
 * stored entry, revocations or context, and compare the text that outcome gives: "ok" or the error
 * message. Where an input has two faults, the expected message fixes which check runs first. Grant
 * verification works on fixtures without a store, and the password test uses a bare in-memory
 * storage.
 */
#include "store/device_keys.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "crypto/identity.h"
#include "crypto/keys.h"
#include "crypto/memory_storage.h"
#include "crypto/sign.h"
#include "base/error.h"
#include "base/language.h"
#include "records_fixtures.h"
#include "store/meta.h"
#include "store/tables.h"
#include "testing/outcome.h"
#include "testing/temp_dir.h"

namespace vantrel::store {
namespace {

namespace fs = std::filesystem;
using testing::outcome;

using vantrel::testing::TempDir;

// The three secrets of an entry as texts (tests only).
struct EntryTexts {
    std::string signing;
    std::string transport;
    std::optional<std::string> authority;
};

// Members are initialised in declared order, and store needs both dir and storage, so it must stay
// last. Destruction runs in reverse, so the store is gone before dir is destroyed.
struct Profile {
    TempDir dir;
    // Shared with create_profile, so a test that changes an entry here changes what
    // load_device_keys will read.
    std::shared_ptr<crypto::MemoryStorage> storage = std::make_shared<crypto::MemoryStorage>();
    Store store;
    explicit Profile(bool founded) : store(create_profile(dir.path, "Shack PC", founded, storage)) {}

    // Looked up in the database at each call, so the id is still known after the entry itself has
    // been removed from storage.
    Uuid secret_id() { return load_identity(store.connection()).secret_id; }
    // Copies the secrets into plain strings, since the parsed entry ends with this call. The
    // authority stays empty for a profile made with founded set to false.
    EntryTexts entry() {
        const crypto::IdentitySecrets s = crypto::read_identity_secrets_json(storage->get(secret_id()).view());
        EntryTexts out{std::string(s.signing_secret.view()), std::string(s.transport_secret.view()), std::nullopt};
        if (s.authority_secret) out.authority = std::string(s.authority_secret->view());
        return out;
    }
    void replace_entry(const std::string& text) {
        storage->remove(secret_id());
        storage->put(secret_id(), text);
    }
    // Joins the texts into JSON without escaping, so the values must hold no quote or backslash.
    // An empty authority is written as null; the member itself is not left out.
    void replace_entry(const EntryTexts& e) {
        replace_entry("{\"signing_secret\":\"" + e.signing + "\",\"transport_secret\":\"" + e.transport +
                      "\",\"authority_secret\":" + (e.authority ? "\"" + *e.authority + "\"" : "null") + "}");
    }
};

// The cast to unsigned char keeps toupper defined for chars with a negative value.
std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

TEST(DeviceKeys, EntryMustProveTheProfile) {
    struct Case {
        const char* name;
        bool founded;
        std::function<void(EntryTexts&)> change;
        std::string expected;
    };
    // 64 times '7' is well-formed hex for 32 bytes, so it gets as far as the comparison with the
    // profile, while 63 or 65 characters fail on their form. Capitals in the transport secret are
    // accepted. An authority secret must be present exactly when the profile was founded here, and
    // a present one must also fit the collection.
    const Case cases[] = {
        {"intact administrator", true, [](EntryTexts&) {}, "ok"},
        {"intact member", false, [](EntryTexts&) {}, "ok"},
        {"transport secret in capitals", true, [](EntryTexts& e) { e.transport = upper(e.transport); }, "ok"},
        {"swapped signing secret", true, [](EntryTexts& e) { e.signing = std::string(64, '7'); },
         "secure storage signing key does not match profile"},
        {"signing secret not hex", false, [](EntryTexts& e) { e.signing = "zz" + e.signing.substr(2); },
         "Invalid character 'z' at position 0"},
        {"transport secret of 63", true, [](EntryTexts& e) { e.transport.pop_back(); },
         "invalid transport key in secure storage"},
        {"transport secret of 65", true, [](EntryTexts& e) { e.transport += "0"; }, "invalid transport key in secure storage"},
        {"other transport secret", false, [](EntryTexts& e) { e.transport = std::string(64, '3'); },
         "secure storage transport key does not match profile"},
        {"authority secret dropped", true, [](EntryTexts& e) { e.authority.reset(); },
         "secure storage authority does not match profile"},
        {"authority secret on a member", false, [](EntryTexts& e) { e.authority = std::string(64, '5'); },
         "secure storage authority does not match profile"},
        {"other authority secret", true, [](EntryTexts& e) { e.authority = std::string(64, '5'); },
         "secure storage authority key does not match collection"},
    };
    for (const Case& c : cases) {
        // A new profile per case keeps one replaced entry from reaching the next. The change
        // starts from the intact entry, so whatever it leaves alone still matches.
        Profile p(c.founded);
        EntryTexts e = p.entry();
        c.change(e);
        p.replace_entry(e);
        EXPECT_EQ(outcome([&] { load_device_keys(p.store); }), c.expected) << c.name;
    }

    // A lone signing_secret is valid JSON but no complete entry. It gets one general message, not
    // one about a single key as in the table.
    Profile p(false);
    p.replace_entry(std::string("{\"signing_secret\":\"00\"}"));
    EXPECT_EQ(outcome([&] { load_device_keys(p.store); }), "invalid identity in secure storage");
    // The profile still names its entry by id, so the load gets as far as storage and ends with
    // storage's own message for an absent entry.
    p.storage->remove(p.secret_id());
    EXPECT_EQ(outcome([&] { load_device_keys(p.store); }), std::string(crypto::storage_messages::kMissing));
}

TEST(DeviceKeys, KeysMatchTheIdentityAndAdministratorNeedsItsContext) {
    Profile p(true);
    const DeviceKeys keys = load_device_keys(p.store);
    const EntryTexts e = p.entry();
    EXPECT_EQ(keys.signing_secret.view(), e.signing);
    EXPECT_EQ(keys.transport_secret.view(), e.transport);
    // Stops the test if the secret is absent, because the next line dereferences it.
    ASSERT_TRUE(keys.authority_secret);
    EXPECT_EQ(keys.authority_secret->view(), *e.authority);
    EXPECT_EQ(keys.device, load_identity(p.store.connection()).device);

    // A founded profile holds its authority secret against the collection, so without the context
    // even an intact entry does not load.
    delete_meta(p.store.connection(), "context");
    EXPECT_EQ(outcome([&] { load_device_keys(p.store); }), "device has not joined a collection");
}

TEST(DeviceKeys, Standing) {
    Profile p(true);
    const SignedGrant own = load_own_grant(p.store);
    const std::string transport = own.body.device.transport_key;
    EXPECT_EQ(outcome([&] { check_device_standing(p.store, own, transport); }), "ok");
    EXPECT_EQ(outcome([&] { check_device_standing(p.store, own, std::string(64, '0')); }),
              "transport key does not match device grant");

    // A grant for another collection fails its check before the transport key is compared.
    const std::string authority = *p.entry().authority;
    // Signed with this collection's own authority, so the signature holds and only the collection
    // id is wrong.
    const SignedGrant foreign = crypto::sign_record(Grant{Uuid::random_v4(), own.body.device}, authority, crypto::tag::kGrant);
    EXPECT_EQ(outcome([&] { check_device_standing(p.store, foreign, std::string(64, '0')); }), "wrong collection");

    const Context context = require_context(p.store);
    const SignedRevocation revocation = crypto::sign_record(Revocation{context.collection, own.body.device.id, 0, std::nullopt},
                                                            authority, crypto::tag::kRevocation);
    // Stored under the device id, which is how the very grant and transport key that passed above
    // come to be refused.
    put_revocation(p.store.connection(), own.body.device.id.str(), revocation);
    EXPECT_EQ(outcome([&] { check_device_standing(p.store, own, transport); }), "device revoked");
    // Its keys are still intact.
    EXPECT_EQ(outcome([&] { load_device_keys(p.store); }), "ok");

    // The revocation is still stored, so the new message shows that a missing context is reported
    // ahead of it.
    delete_meta(p.store.connection(), "context");
    EXPECT_EQ(outcome([&] { check_device_standing(p.store, own, transport); }), "device has not joined a collection");
}

TEST(DeviceKeys, VerifyGrant) {
    const Context context = testing::test_context();
    struct Case {
        const char* name;
        std::function<void(Grant&)> change;
        std::string secret;
        std::string expected;
    };
    const std::string& authority = testing::kAuthoritySecret;
    // A name of 64 bytes passes and one of 65 fails; an empty name and a nil device id give that
    // same message. The case signed with kOtherSecret also names a wrong collection, so its
    // message shows that the signing key is checked first. Capitals are refused in public keys,
    // though a transport secret may hold them.
    const Case cases[] = {
        {"valid", [](Grant&) {}, authority, "ok"},
        {"name of 64 bytes", [](Grant& g) { g.device.name = std::string(64, 'n'); }, authority, "ok"},
        {"signed by another key, other collection too", [](Grant& g) { g.collection = Uuid::random_v4(); }, testing::kOtherSecret,
         "unexpected signing key"},
        {"other collection", [](Grant& g) { g.collection = Uuid::random_v4(); }, authority, "wrong collection"},
        {"nil device", [](Grant& g) { g.device.id = Uuid{}; }, authority, "invalid device"},
        {"empty name", [](Grant& g) { g.device.name.clear(); }, authority, "invalid device"},
        {"name of 65 bytes", [](Grant& g) { g.device.name = std::string(65, 'n'); }, authority, "invalid device"},
        {"signing key in capitals", [](Grant& g) { g.device.signing_key = upper(g.device.signing_key); }, authority,
         "public key must be lowercase hex of 32 bytes"},
        {"short transport key", [](Grant& g) { g.device.transport_key.pop_back(); }, authority,
         "public key must be lowercase hex of 32 bytes"},
    };
    for (const Case& c : cases) {
        Grant grant{context.collection, testing::test_device()};
        // Changed before signing, so the signature covers the changed grant and the check of the
        // field itself has to catch it.
        c.change(grant);
        const SignedGrant signed_grant = crypto::sign_record(grant, c.secret, crypto::tag::kGrant);
        EXPECT_EQ(outcome([&] { verify_grant(signed_grant, context); }), c.expected) << c.name;
    }

    // A signature over other content.
    SignedGrant tampered = crypto::sign_record(Grant{context.collection, testing::test_device()}, authority, crypto::tag::kGrant);
    tampered.body.device.name = "Other";
    // The message is left open; it is enough that the grant is refused.
    EXPECT_NE(outcome([&] { verify_grant(tampered, context); }), "ok");
}

TEST(DeviceKeys, ServicePasswordMustBeText) {
    crypto::MemoryStorage storage;
    const Uuid good = Uuid::random_v4(), bad = Uuid::random_v4();
    storage.put(good, "zażółć");
    // The byte 0xff occurs in no UTF-8 text, so these five bytes can be stored but not read as a
    // password. The entry above has letters of two bytes, which must pass.
    storage.put(bad, std::string("pass\xff", 5));
    EXPECT_EQ(read_service_password(storage, good).view(), "zażółć");
    // The message follows the language set at the time of the call, so the same damaged entry is
    // read once under each setting.
    set_interface_language(Language::English);
    EXPECT_EQ(outcome([&] { read_service_password(storage, bad); }), "the password in the keychain is damaged");
    set_interface_language(Language::Polish);
    EXPECT_EQ(outcome([&] { read_service_password(storage, bad); }), "hasło w magazynie kluczy jest uszkodzone");
}

}  // namespace
}  // namespace vantrel::store
