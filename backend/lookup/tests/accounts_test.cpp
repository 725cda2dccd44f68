// Lookup accounts on a real logbook database with the in-memory credential store: replacement
// in place, passwords only in the credential store, and no orphaned password after a failed write.
#include <gtest/gtest.h>

#include "crypto/memory_storage.h"
#include "base/error.h"
#include "base/language.h"
#include "lookup/lookup.h"
#include "store/meta.h"
#include "store/tests/schema_fixture.h"
#include "testing/outcome.h"

namespace vantrel::lookup {
namespace {

// The fixture keeps its own pointer to the credential store, so a test can look at the passwords
// behind the store's back. The order of the members matters: s is built from the two above it.
struct Fixture {
    store::testing::SchemaDatabase db;
    std::shared_ptr<crypto::MemoryStorage> storage = std::make_shared<crypto::MemoryStorage>();
    store::Store s{storage, std::move(db.c)};
};

TEST(Accounts, ReplacedInPlaceWithANewEntryAndTheOldOneRemoved) {
    set_interface_language(Language::English);
    Fixture f;
    const LookupAccount qrz = set_lookup_account(f.s, Provider::qrz, " sp1abc ", " pw x");
    const LookupAccount ham = set_lookup_account(f.s, Provider::ham_qth, "sp1abc", "pw2");
    EXPECT_EQ(qrz.username, "sp1abc");
    // The user name was trimmed, but a password keeps its spaces, since they may belong to it.
    EXPECT_EQ(reveal_lookup_secret(*f.storage, qrz), " pw x");
    const LookupAccount again = set_lookup_account(f.s, Provider::qrz, "sp1abc", "new");
    // Saving again makes a new credential entry instead of overwriting the old one, which must
    // then be gone.
    EXPECT_NE(again.secret, qrz.secret);
    EXPECT_FALSE(f.storage->contains(qrz.secret));
    // The replaced account keeps its place: qrz was saved first and still comes before ham.
    EXPECT_EQ(store::load_lookup_accounts(f.s.connection()), (std::vector<LookupAccount>{again, ham}));
    const auto text = store::get_json_text(f.s.connection(), store::Table::meta, "lookup_accounts");
    ASSERT_TRUE(text);
    // The record in the database may hold the id of the password entry but not the password "new"
    // itself.
    EXPECT_EQ(text->find("new"), std::string::npos) << *text;

    move_lookup_account(f.s, Provider::ham_qth, true);
    move_lookup_account(f.s, Provider::ham_qth, true);  // already first: nothing changes
    EXPECT_EQ(store::load_lookup_accounts(f.s.connection()), (std::vector<LookupAccount>{ham, again}));
    remove_lookup_accounts(f.s, Provider::qrz);
    EXPECT_FALSE(f.storage->contains(again.secret));
    // Without a provider, the accounts of both services go, together with their passwords.
    remove_lookup_accounts(f.s, std::nullopt);
    EXPECT_EQ(f.storage->size(), 0u);
    EXPECT_TRUE(store::load_lookup_accounts(f.s.connection()).empty());
}

TEST(Accounts, ChecksInOrderAndAFailedWriteLeavesNoPasswordBehind) {
    set_interface_language(Language::English);
    Fixture f;
    auto error_of = [&](std::string_view user, const std::string& pw) {
        return vantrel::testing::outcome([&] { set_lookup_account(f.s, Provider::qrz, user, pw); });
    };
    // Both inputs are wrong here, and the user name is the one reported, so it is checked first.
    EXPECT_EQ(error_of("  ", ""), "enter a user name");
    EXPECT_EQ(error_of("a", ""), "enter a password");
    // The trigger refuses only the row with the accounts. The password has been put in the
    // credential store by then, which is the state the clean-up has to undo.
    f.s.connection().exec(
        "CREATE TRIGGER refuse BEFORE INSERT ON meta WHEN NEW.id='lookup_accounts' BEGIN SELECT RAISE(ABORT,'refused'); END;");
    EXPECT_NE(error_of("a", "pw"), "ok");
    EXPECT_EQ(f.storage->size(), 0u) << "the password put before the failed write is removed again";
}

TEST(Accounts, MissingAndDamagedPasswordsHaveTheirOwnTexts) {
    set_interface_language(Language::English);
    crypto::MemoryStorage storage;
    LookupAccount account{Provider::ham_qth, "u", Uuid::random_v4()};
    try {
        reveal_lookup_secret(storage, account);
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "the saved password for hamqth.com is missing from the keychain; connect the service again");
    }
    // The byte C3 opens a two-byte UTF-8 sequence, but 28 cannot continue one, so the stored bytes
    // are not valid text.
    storage.put(account.secret, "\xC3\x28");
    try {
        reveal_lookup_secret(storage, account);
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "the password in the keychain is damaged");
    }
}

}  // namespace
}  // namespace vantrel::lookup
