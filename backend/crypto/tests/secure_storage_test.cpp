// The credential-store rules over the in-memory store, and the identity entry's JSON.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "crypto/identity.h"
#include "crypto/memory_storage.h"
#include "base/error.h"
#include "testing/outcome.h"

using namespace vantrel;
using namespace vantrel::crypto;

namespace {

using vantrel::testing::outcome;

// The opening words that the real store's tests look for too; the first test below also compares
// the whole message with its constant.
const std::string kMissingPrefix = "identity keys missing from system secure storage";

}  // namespace

TEST(MemoryStorage, PutGetRemoveFollowTheStoreRules) {
    MemoryStorage store;
    const Uuid id = Uuid::random_v4();

    store.put(id, "first value");
    EXPECT_EQ(outcome([&] { store.put(id, "second value"); }), storage_messages::kAlreadyExists);
    EXPECT_EQ(store.get(id).view(), "first value");

    store.remove(id);
    const std::string missing = outcome([&] { (void)store.get(id); });
    EXPECT_EQ(missing.rfind(kMissingPrefix, 0), 0u) << missing;
    EXPECT_EQ(missing, storage_messages::kMissing);
    store.remove(id);  // no entry: still a success, twice
    store.remove(id);
    EXPECT_EQ(store.size(), 0u);
}

TEST(MemoryStorage, ValueSizeLimitIsTheCredentialBlobLimit) {
    MemoryStorage store;
    const Uuid fits = Uuid::random_v4();
    const Uuid too_long = Uuid::random_v4();
    // The limit is inclusive: 2560 bytes are stored, 2561 are refused with the same message as a
    // failed write, and no part of the long value is kept.
    store.put(fits, std::string(2560, 'x'));
    EXPECT_EQ(store.get(fits).size(), 2560u);
    EXPECT_EQ(outcome([&] { store.put(too_long, std::string(2561, 'x')); }),
              "cannot save identity in system secure storage; no plaintext fallback");
    EXPECT_FALSE(store.contains(too_long));
    // The existence check comes first: an oversized value for a taken name is refused as taken.
    EXPECT_EQ(outcome([&] { store.put(fits, std::string(2561, 'x')); }), storage_messages::kAlreadyExists);
}

TEST(MemoryStorage, ValuesAreOpaqueBytes) {
    MemoryStorage store;
    const Uuid id = Uuid::random_v4();
    // The length is given because the bytes begin with zero; without it the string would be built
    // empty. 0xff and 0x80 do not form valid UTF-8 here, so the store must not treat values as
    // text.
    const std::string bytes("\0\xff\x80{\"a\"\n", 7);
    store.put(id, bytes);
    EXPECT_EQ(store.get(id).view(), bytes);
    const Uuid empty = Uuid::random_v4();
    // An empty value is still an entry: get returns an empty buffer instead of reporting it
    // missing, and a second put finds the name taken.
    store.put(empty, "");
    EXPECT_TRUE(store.get(empty).empty());
    EXPECT_EQ(outcome([&] { store.put(empty, "x"); }), storage_messages::kAlreadyExists);
}

TEST(MemoryStorage, FailuresOfTheStoreHaveTheirOwnMessages) {
    MemoryStorage store;
    const Uuid kept = Uuid::random_v4();
    store.put(kept, "kept");

    // While the store is unavailable, put and get share one message but remove has its own, even
    // for an entry that exists.
    store.unavailable = true;
    const Uuid id = Uuid::random_v4();
    EXPECT_EQ(outcome([&] { store.put(id, "v"); }), "secure storage unavailable; unlock the system credential store");
    EXPECT_EQ(outcome([&] { (void)store.get(kept); }), "secure storage unavailable; unlock the system credential store");
    EXPECT_EQ(outcome([&] { store.remove(kept); }), "cannot remove identity from system secure storage");
    store.unavailable = false;

    store.fail_writes = true;
    EXPECT_EQ(outcome([&] { store.put(id, "v"); }), "cannot save identity in system secure storage; no plaintext fallback");
    EXPECT_FALSE(store.contains(id));
    store.fail_writes = false;

    // Only what get hands out is altered. The stored value stays as it was, so the read after the
    // switch is cleared gives the original again.
    store.alter_reads = true;
    EXPECT_NE(store.get(kept).view(), "kept");
    store.alter_reads = false;
    EXPECT_EQ(store.get(kept).view(), "kept");
}

TEST(MemoryStorage, AFaultInsideTheLockBreaksItForGood) {
    MemoryStorage store;
    const Uuid id = Uuid::random_v4();
    store.put(id, "v");
    store.throw_inside = true;
    EXPECT_THROW((void)store.get(id), std::runtime_error);
    // The switch is cleared first, so the failures that follow can come only from the lock left
    // broken by the exception. They hit get, put and remove alike, even a put under a new name.
    store.throw_inside = false;
    EXPECT_EQ(outcome([&] { (void)store.get(id); }), "secure storage lock failed");
    EXPECT_EQ(outcome([&] { store.put(Uuid::random_v4(), "w"); }), "secure storage lock failed");
    EXPECT_EQ(outcome([&] { store.remove(id); }), "secure storage lock failed");
    EXPECT_EQ(store.size(), 1u);  // nothing was touched after the fault

    // Another store keeps its own lock.
    MemoryStorage other;
    other.put(id, "v");
    EXPECT_EQ(other.get(id).view(), "v");
}

TEST(MemoryStorage, ConcurrentPutsOfOneNameLetExactlyOneWin) {
    MemoryStorage store;
    const Uuid id = Uuid::random_v4();
    std::atomic<int> won{0};
    std::atomic<int> refused{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // t is copied because the loop changes it while threads start; the rest is captured by
        // reference and outlives the threads thanks to the join below.
        threads.emplace_back([&, t] {
            try {
                store.put(id, "value " + std::to_string(t));
                ++won;
            } catch (const Error& e) {
                // Another error is counted nowhere, so it shows up as a total below the eight
                // threads started.
                if (std::string(e.what()) == storage_messages::kAlreadyExists) ++refused;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(won.load(), 1);
    EXPECT_EQ(refused.load(), 7);
}

TEST(IdentityEntry, NamesTheEntryByServiceAndUuid) {
    // Parsed from capitals, yet the entry uses the lower-case form, so the spelling of a UUID
    // cannot lead to two different names.
    const Uuid id = Uuid::parse("6BA7B810-9DAD-11D1-80B4-00C04FD430C8");
    const IdentityEntry entry = identity_entry(id);
    EXPECT_EQ(entry.service, "org.vantrel.identity");
    EXPECT_EQ(entry.user_name, "6ba7b810-9dad-11d1-80b4-00c04fd430c8");
    EXPECT_EQ(entry.target_name(), "6ba7b810-9dad-11d1-80b4-00c04fd430c8.org.vantrel.identity");
    // 36 characters of UUID, one dot and 20 of service name make 57.
    EXPECT_EQ(entry.target_name().size(), 57u);
}

namespace {
// Three different letters, so a test fails if two fields are swapped. Sixty-four characters is the
// length of 32 bytes in hex.
const std::string kSigning(64, 'a');
const std::string kTransport(64, 'b');
const std::string kAuthority(64, 'c');
}  // namespace

TEST(IdentitySecretsJson, WritesTheCompactFormWithAuthorityAlwaysPresent) {
    IdentitySecrets without{SecretBuffer::from(kSigning), SecretBuffer::from(kTransport), std::nullopt};
    // A missing authority secret is written as null, not left out.
    EXPECT_EQ(write_identity_secrets_json(without).view(),
              "{\"signing_secret\":\"" + kSigning + "\",\"transport_secret\":\"" + kTransport + "\",\"authority_secret\":null}");

    IdentitySecrets with{SecretBuffer::from(kSigning), SecretBuffer::from(kTransport), SecretBuffer::from(kAuthority)};
    const SecretBuffer text = write_identity_secrets_json(with);
    EXPECT_EQ(text.view(), "{\"signing_secret\":\"" + kSigning + "\",\"transport_secret\":\"" + kTransport +
                               "\",\"authority_secret\":\"" + kAuthority + "\"}");

    const IdentitySecrets back = read_identity_secrets_json(text.view());
    EXPECT_EQ(back.signing_secret.view(), kSigning);
    EXPECT_EQ(back.transport_secret.view(), kTransport);
    // ASSERT ends the test here if the value is absent, before the next line dereferences it.
    ASSERT_TRUE(back.authority_secret);
    EXPECT_EQ(back.authority_secret->view(), kAuthority);

    // Escapes as in the canonical form.
    IdentitySecrets odd{SecretBuffer::from("a\"b\\\n\x01"), SecretBuffer::from("t"), std::nullopt};
    // The quote and the backslash get a backslash, the newline its short escape and the byte 0x01
    // the six-character form, so the six input bytes become fourteen. The writer does not demand
    // hex.
    EXPECT_EQ(write_identity_secrets_json(odd).view(),
              "{\"signing_secret\":\"a\\\"b\\\\\\n\\u0001\",\"transport_secret\":\"t\",\"authority_secret\":null}");
}

TEST(IdentitySecretsJson, ReadsTheEntryForms) {
    struct Case {
        std::string text;
        bool has_authority;
    };
    // In an object the keys may come in any order, and the authority key may be absent or null. An
    // array is read by position and needs all three elements, with null for no authority.
    // Whitespace around the value is allowed.
    const std::vector<Case> accepted = {
        {R"({"signing_secret":"s","transport_secret":"t"})", false},
        {R"({"authority_secret":null,"transport_secret":"t","signing_secret":"s"})", false},
        {R"({"signing_secret":"s","transport_secret":"t","authority_secret":"a"})"
         "\n",
         true},
        {R"(["s","t",null])", false},
        {R"(["s","t","a"])", true},
        {" [\"s\",\"t\",\"a\"]\r\n\t ", true},
    };
    for (const Case& c : accepted) {
        SCOPED_TRACE(c.text);
        const IdentitySecrets s = read_identity_secrets_json(c.text);
        EXPECT_EQ(s.signing_secret.view(), "s");
        EXPECT_EQ(s.transport_secret.view(), "t");
        EXPECT_EQ(s.authority_secret.has_value(), c.has_authority);
    }

    struct Refused {
        std::string text;
        std::string message;
    };
    // Columns count from 1 and point at where the reader noticed the fault: ["s","t"] is nine
    // characters, and the shortage shows at its closing bracket, column 9. For the duplicate key,
    // 22 characters precede its second occurrence and the quoted name takes 16, giving column 38.
    const std::vector<Refused> refused = {
        {R"({"signing_secret":"s","transport_secret":"t","authority_secret":null,"extra":1})",
         "unknown field `extra`, expected one of `signing_secret`, `transport_secret`, `authority_secret` at line 1 "
         "column 76"},
        {R"({"transport_secret":"t"})", "missing field `signing_secret` at line 1 column 24"},
        {R"({"signing_secret":"s","signing_secret":"s","transport_secret":"t"})",
         "duplicate field `signing_secret` at line 1 column 38"},
        {R"(["s","t"])", "invalid length 2, expected struct IdentitySecrets with 3 elements at line 1 column 9"},
        {R"(["s","t",null,null])", "trailing characters at line 1 column 15"},
        {R"({"signing_secret":"s","transport_secret":"t"} {})", "trailing characters at line 1 column 47"},
        {R"({"signing_secret":1,"transport_secret":"t"})", "invalid type: integer `1`, expected a string at line 1 column 19"},
    };
    for (const Refused& c : refused) {
        EXPECT_EQ(outcome([&] { (void)read_identity_secrets_json(c.text); }), c.message) << c.text;
    }
}

TEST(IdentitySecretsJson, SurvivesTheStoreRoundTrip) {
    MemoryStorage store;
    const Uuid id = Uuid::random_v4();
    IdentitySecrets secrets{SecretBuffer::from(kSigning), SecretBuffer::from(kTransport), std::nullopt};
    const SecretBuffer written = write_identity_secrets_json(secrets);
    store.put(id, written.view());
    const SecretBuffer read = store.get(id);
    EXPECT_TRUE(read.equals(written));
    EXPECT_FALSE(read_identity_secrets_json(read.view()).authority_secret);
}

namespace {
// A stand-in for the collection's Device record, which lives in a module built on this one.
struct TestDevice {
    std::string id;
    std::string name;
    bool operator==(const TestDevice&) const = default;
};
TestDevice read_test_device(const json::Decoder& d, const json::Value& v) {
    // Built once, on the first call, and shared by later ones. The order of the fields is also the
    // order of the array form: ["d","Shack"] gives id "d" and name "Shack".
    static const json::Record<TestDevice> record{
        "Device",
        {json::field("id", &TestDevice::id, json::rule::text()), json::field("name", &TestDevice::name, json::rule::text())},
    };
    return json::read_record(d, v, record);
}
json::Value test_device_value(const TestDevice& device) {
    // Members are written in the order they are added, so id before name is part of the expected
    // text.
    json::Value v = json::Value::object();
    v.add("id", json::Value::string(device.id));
    v.add("name", json::Value::string(device.name));
    return v;
}
}  // namespace

TEST(PublicIdentityJson, WritesCompactlyAndReadsBothForms) {
    const PublicIdentityOf<TestDevice> identity{{"d", "Shack"}, Uuid::parse("6ba7b810-9dad-11d1-80b4-00c04fd430c8"), true};
    const std::string text = write_public_identity_json(identity, test_device_value);
    EXPECT_EQ(text,
              R"({"device":{"id":"d","name":"Shack"},"secret_id":"6ba7b810-9dad-11d1-80b4-00c04fd430c8","has_authority":true})");
    EXPECT_EQ(read_public_identity_json<TestDevice>(text, read_test_device), identity);
    // The array form nests, and the UUID may be given in capitals without hyphens; the result must
    // still equal the same identity.
    EXPECT_EQ(read_public_identity_json<TestDevice>(R"( [["d","Shack"],"6BA7B8109DAD11D180B400C04FD430C8",true] )"
                                                    "\n",
                                                    read_test_device),
              identity);

    struct Refused {
        std::string text;
        std::string message;
    };
    // The string "true" is not converted to a boolean. Its column, 93, is that of the closing
    // quote, while a missing field is noticed only at the closing brace, column 42 of 42.
    const std::vector<Refused> refused = {
        {R"({"device":["d","n"],"secret_id":"6ba7b810-9dad-11d1-80b4-00c04fd430c8","has_authority":"true"})",
         "invalid type: string \"true\", expected a boolean at line 1 column 93"},
        {R"({"device":["d","n"],"has_authority":false})", "missing field `secret_id` at line 1 column 42"},
        {R"([["d","n"],"6ba7b810-9dad-11d1-80b4-00c04fd430c8"])",
         "invalid length 2, expected struct PublicIdentity with 3 elements at line 1 column 50"},
        {R"({"device":["d","n"],"secret_id":5,"has_authority":false})",
         "invalid type: integer `5`, expected a formatted UUID string at line 1 column 33"},
    };
    for (const Refused& c : refused)
        EXPECT_EQ(outcome([&] { (void)read_public_identity_json<TestDevice>(c.text, read_test_device); }), c.message) << c.text;
}
