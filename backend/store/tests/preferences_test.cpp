/*
 * Checks the preferences kept as rows of the meta table: the lookup accounts, the hidden devices
 * and the relay. Each test has a database of its own, writes to it through the preference
 * functions or as raw JSON with put_meta, and compares what the loaders return or the exact text
 * stored. Accounts may lie under two keys, an earlier one with a single account and a later one
 * with a list, while their passwords lie in a separate credential storage, so the order of the
 * writes matters. Hiding a device needs a revocation stored for it first.
 */
#include "store/preferences.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "crypto/memory_storage.h"
#include "base/error.h"
#include "base/language.h"
#include "store/meta.h"
#include "store/schema.h"
#include "store/tests/schema_fixture.h"
#include "store/tables.h"
#include "testing/outcome.h"

namespace vantrel::store {
namespace {

namespace fs = std::filesystem;

struct TempStore : testing::SchemaDatabase {
    // Reads the stored JSON past the loaders, so a test can tell a missing key (no value) from a
    // stored empty list ("[]"), which load_lookup_accounts returns alike.
    std::optional<std::string> raw(std::string_view key) { return get_json_text(c, Table::meta, key); }
};

using vantrel::testing::outcome;

// The secret is the id under which the password lies in the credential storage, not the password
// itself.
const LookupAccount kQrz{Provider::qrz, "SP1ABC", Uuid::parse("a0000000-0000-4000-8000-000000000001")};
const LookupAccount kHamQth{Provider::ham_qth, "sp1abc", Uuid::parse("a0000000-0000-4000-8000-000000000002")};
// Ends in 1 and so sorts before kOther, which ends in 2; the sorting test relies on this.
const Uuid kRevoked = Uuid::parse("d0000000-0000-4000-8000-000000000001");
const Uuid kOther = Uuid::parse("d0000000-0000-4000-8000-000000000002");

TEST(LookupAccounts, EarlierSingleAccountIsReadAsAListAndMovedOnFirstWrite) {
    TempStore s;
    put_meta(s.c, meta_keys::lookup_account, to_value(kQrz));
    EXPECT_EQ(load_lookup_accounts(s.c), std::vector<LookupAccount>{kQrz});
    EXPECT_TRUE(s.raw(meta_keys::lookup_account));  // reading writes nothing
    EXPECT_EQ(first_lookup_account(s.c), kQrz);

    put_lookup_accounts(s.c, {kHamQth, kQrz});
    EXPECT_FALSE(s.raw(meta_keys::lookup_account));
    // Compared byte for byte: the order of the accounts as given, the order of the fields and the
    // absence of spaces are all part of the stored form.
    EXPECT_EQ(s.raw(meta_keys::lookup_accounts),
              std::optional<std::string>(R"([{"provider":"ham_qth","username":"sp1abc","secret":"a0000000-0000-4000-)"
                                         R"(8000-000000000002"},{"provider":"qrz","username":"SP1ABC","secret":)"
                                         R"("a0000000-0000-4000-8000-000000000001"}])"));
    EXPECT_EQ(load_lookup_accounts(s.c), (std::vector<LookupAccount>{kHamQth, kQrz}));
}

// The presence of the later key decides, not whether its list has entries. Falling back on an
// empty list would bring an account back after all had been removed.
TEST(LookupAccounts, StoredEmptyListWinsOverTheEarlierKey) {
    TempStore s;
    put_meta(s.c, meta_keys::lookup_accounts, std::string_view("[]"));
    put_meta(s.c, meta_keys::lookup_account, to_value(kQrz));
    EXPECT_TRUE(load_lookup_accounts(s.c).empty());
    EXPECT_FALSE(first_lookup_account(s.c));
}

TEST(LookupAccounts, NoAccounts) {
    TempStore s;
    EXPECT_TRUE(load_lookup_accounts(s.c).empty());
    EXPECT_FALSE(first_lookup_account(s.c));
}

TEST(LookupAccounts, UnknownKeysAreSkipped) {
    TempStore s;
    put_meta(s.c, meta_keys::lookup_accounts,
             std::string_view(R"([{"provider":"qrz","username":"SP1ABC","region":"eu",)"
                              R"("secret":"a0000000-0000-4000-8000-000000000001"}])"));
    EXPECT_EQ(load_lookup_accounts(s.c), std::vector<LookupAccount>{kQrz});
}

TEST(LookupAccounts, DamagedListFailsWithTheReadersMessage) {
    TempStore s;
    put_meta(s.c, meta_keys::lookup_accounts, std::string_view(R"([{"provider":"qrzcq","username":"a","secret":"x"}])"));
    // Column 20 is the closing quote of "qrzcq": the bracket and brace take columns 1 and 2,
    // "provider" with its quotes 3 to 12, the colon 13 and the value 14 to 20.
    EXPECT_EQ(outcome([&] { load_lookup_accounts(s.c); }),
              "unknown variant `qrzcq`, expected `qrz` or `ham_qth` at line 1 column 20");
    EXPECT_EQ(outcome([&] { first_lookup_account(s.c); }),
              "unknown variant `qrzcq`, expected `qrz` or `ham_qth` at line 1 column 20");
}

TEST(LookupAccounts, RemoveByProviderAndAll) {
    TempStore s;
    crypto::MemoryStorage storage;
    storage.put(kQrz.secret, "pw1");
    storage.put(kHamQth.secret, "pw2");
    put_lookup_accounts(s.c, {kQrz, kHamQth});

    remove_lookup_account(s.c, storage, Provider::qrz);
    EXPECT_EQ(load_lookup_accounts(s.c), std::vector<LookupAccount>{kHamQth});
    EXPECT_FALSE(storage.contains(kQrz.secret));
    EXPECT_TRUE(storage.contains(kHamQth.secret));

    // A provider without an account: the same list again, no entry touched.
    remove_lookup_account(s.c, storage, Provider::qrz);
    EXPECT_EQ(load_lookup_accounts(s.c), std::vector<LookupAccount>{kHamQth});
    EXPECT_EQ(storage.size(), 1u);

    // No provider means all accounts. The key stays, holding "[]", instead of being deleted.
    remove_lookup_account(s.c, storage, std::nullopt);
    EXPECT_EQ(s.raw(meta_keys::lookup_accounts), std::optional<std::string>("[]"));
    EXPECT_EQ(storage.size(), 0u);
}

TEST(LookupAccounts, RemoveCompletesTheMoveFromTheEarlierKey) {
    TempStore s;
    crypto::MemoryStorage storage;
    put_meta(s.c, meta_keys::lookup_account, to_value(kQrz));
    // Nothing matches ham_qth, yet the list is still written, and that write moves the kQrz
    // account to the later key.
    remove_lookup_account(s.c, storage, Provider::ham_qth);
    EXPECT_FALSE(s.raw(meta_keys::lookup_account));
    EXPECT_EQ(load_lookup_accounts(s.c), std::vector<LookupAccount>{kQrz});
}

TEST(LookupAccounts, CredentialStoreFailureComesAfterTheListIsStored) {
    TempStore s;
    crypto::MemoryStorage storage;
    storage.put(kQrz.secret, "pw1");
    put_lookup_accounts(s.c, {kQrz, kHamQth});
    // The removal throws, but the list is already stored empty by then. In the opposite order, a
    // failure between the two steps could leave an account listed with its password gone.
    storage.unavailable = true;
    EXPECT_EQ(outcome([&] { remove_lookup_account(s.c, storage, std::nullopt); }),
              "cannot remove identity from system secure storage");
    EXPECT_TRUE(load_lookup_accounts(s.c).empty());
    storage.unavailable = false;
    EXPECT_TRUE(storage.contains(kQrz.secret));  // left for a later attempt
}

// Gives the device a revocation row under its id, which is what set_device_hidden looks for. A
// failed ASSERT_TRUE leaves only this helper, and the calling test goes on.
void store_revocation(Connection& c, const Uuid& device) {
    ASSERT_TRUE(put_immutable(c, SignedTable::revocations, device.str(),
                              R"({"body":{"collection":"11111111-2222-4333-8444-555555555555","device":")" + device.str() +
                                  R"(","through_sequence":0,"through_hash":null},"signature":"00","signer":"00"})"));
}

TEST(HiddenDevices, OnlyRevokedDevicesAndSortedWithoutDuplicates) {
    TempStore s;
    EXPECT_TRUE(get_hidden_devices(s.c).empty());
    store_revocation(s.c, kOther);
    store_revocation(s.c, kRevoked);

    // kOther is hidden first though it sorts second, so the order expected below cannot come from
    // the order of the calls.
    set_device_hidden(s.c, kOther, true);
    set_device_hidden(s.c, kRevoked, true);
    set_device_hidden(s.c, kRevoked, true);  // already hidden: unchanged
    EXPECT_EQ(s.raw(meta_keys::hidden_devices),
              std::optional<std::string>(R"(["d0000000-0000-4000-8000-000000000001","d0000000-0000-4000-8000-000000000002"])"));
    EXPECT_EQ(get_hidden_devices(s.c), (std::set<Uuid>{kRevoked, kOther}));

    set_device_hidden(s.c, kRevoked, false);
    set_device_hidden(s.c, kRevoked, false);  // not hidden: unchanged
    EXPECT_EQ(get_hidden_devices(s.c), std::set<Uuid>{kOther});
}

TEST(HiddenDevices, DeviceWithoutRevocationIsRefusedInBothLanguages) {
    TempStore s;
    const Language before = interface_language();
    for (Language language : {Language::English, Language::Polish}) {
        set_interface_language(language);
        // Showing a device again is refused just like hiding it when it has no revocation.
        for (bool hidden : {true, false}) {
            EXPECT_EQ(outcome([&] { set_device_hidden(s.c, kOther, hidden); }), language == Language::English
                                                                                    ? "only a revoked device can be hidden"
                                                                                    : "tylko odwołane urządzenie można ukryć");
        }
    }
    // The language outlives this test, so it is put back for those that compare messages later.
    // EXPECT_EQ does not end the test, so a mismatch above still reaches this line.
    set_interface_language(before);
    EXPECT_FALSE(s.raw(meta_keys::hidden_devices));
}

TEST(Relay, SetAndClear) {
    TempStore s;
    set_relay(s.c, std::nullopt);  // nothing to delete: no error
    set_relay(s.c, "relay.example.org:4433");
    EXPECT_EQ(get_meta_text(s.c, meta_keys::relay), std::optional<std::string>("relay.example.org:4433"));
    // Clearing deletes the row rather than storing an empty value, so the raw read finds nothing.
    set_relay(s.c, std::nullopt);
    EXPECT_FALSE(s.raw(meta_keys::relay));
}

}  // namespace
}  // namespace vantrel::store
