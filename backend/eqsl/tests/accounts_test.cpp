// eQSL accounts on a real logbook database with the in-memory credential store: the entry
// checks at their boundaries, replacement under a new secret, byte-exact removal, the stored
// form, and no orphaned password after a failed write.
#include <gtest/gtest.h>

#include "crypto/memory_storage.h"
#include "eqsl/accounts.h"
#include "base/error.h"
#include "base/language.h"
#include "store/meta.h"
#include "store/tests/schema_fixture.h"
#include "testing/outcome.h"
#include "testing/python.h"

namespace vantrel::eqsl {
namespace {

using testing::outcome;

struct Fixture {
    store::testing::SchemaDatabase db;
    std::shared_ptr<crypto::MemoryStorage> storage = std::make_shared<crypto::MemoryStorage>();
    store::Store s{storage, std::move(db.c)};
    std::string meta() { return store::get_json_text(s.connection(), store::Table::meta, "eqsl_accounts_v1").value_or("<none>"); }
};

// Each limit is tried on both sides: 32 and 33 letters for the user, 128 and 129 for the password,
// 64 and 65 for the nickname. Expected texts are the English messages, so the language is set
// first.
TEST(EqslAccounts, EntryChecksAtTheirBoundaries) {
    set_interface_language(Language::English);
    const std::string user_message = "Enter the eQSL user name — usually your callsign.";
    const std::string password_message = "Enter the eQSL password.";
    const std::string nickname_message = "The QTH nickname may have at most 64 characters.";
    struct Case {
        std::string user, password, nickname, expected;
    };
    // Each "ó" takes two bytes in UTF-8, so 33 of them make 66 bytes. The refusal shows that the
    // nickname limit of 64 counts bytes, not letters.
    std::string letters;
    for (int i = 0; i < 33; ++i) letters += "ó";
    // The last row holds U+0085, a control character, as the bytes C2 85. Its literal is split
    // because "\x85b" would be read as one longer hex escape.
    const Case cases[] = {
        {std::string(32, 'A'), "p", "", "ok"},
        {std::string(33, 'A'), "p", "", user_message},
        {"Q1 AB", "p", "", user_message},
        {"Q1-AB", "p", "", user_message},
        {"Q1ÓB", "p", "", user_message},
        {" \t ", "p", "", user_message},
        {"Q1AB", "", "", password_message},
        {"Q1AB", std::string(128, 'p'), "", "ok"},
        {"Q1AB", std::string(129, 'p'), "", password_message},
        {"Q1AB", "p", std::string(64, 'n'), "ok"},
        {"Q1AB", "p", std::string(65, 'n'), nickname_message},
        {"Q1AB", "p", letters, nickname_message},
        {"Q1AB", "p", "a\tb", nickname_message},
        {"Q1AB", "p",
         "a\xC2\x85"
         "b",
         nickname_message},
    };
    for (const Case& c : cases) {
        Fixture f;
        EXPECT_EQ(outcome([&] { set_eqsl_account(f.s, c.user, c.password, c.nickname); }), c.expected) << c.user;
        if (c.expected != "ok") {
            EXPECT_EQ(f.meta(), "<none>") << "a refused entry reads and writes nothing";
            EXPECT_EQ(f.storage->size(), 0u);
        }
    }
}

// User and nickname are trimmed and the user is upper-cased, but the password keeps its outer
// spaces, since they may belong to it.
TEST(EqslAccounts, StoredTrimmedReplacedUnderANewSecretAndClearedByExactUser) {
    set_interface_language(Language::English);
    Fixture f;
    EXPECT_TRUE(list_eqsl_accounts(f.s).empty());
    set_eqsl_account(f.s, "  q1ab/p ", " secret pw ", "  Home  ");
    set_eqsl_account(f.s, "A1B", "x", "");
    const auto first = load_eqsl_accounts(f.s);
    ASSERT_EQ(first.size(), 2u);
    // Accounts come back ordered by name, so "A1B" stands at index 0 although it was added second.
    EXPECT_EQ(first[1].first, "Q1AB/P");
    const Uuid old_secret = first[1].second.secret;
    EXPECT_EQ(std::string(eqsl_password(f.s, first[1].second).view()), " secret pw ");
    // Compares the whole stored text, which pins the order of the names, the order of the keys
    // within an account and the absence of any password field.
    EXPECT_EQ(f.meta(), R"({"A1B":{"secret":")" + first[0].second.secret.str() + R"(","nickname":""},"Q1AB/P":{"secret":")" +
                            old_secret.str() + R"(","nickname":"Home"}})");
    EXPECT_EQ(list_eqsl_accounts(f.s), (std::vector<AccountRow>{{"A1B", ""}, {"Q1AB/P", "Home"}}));

    // Replacing an account gives it a new secret id and drops the old password. Two passwords
    // remain: the new one and that of "A1B".
    set_eqsl_account(f.s, "Q1AB/P", "new", "");
    const auto second = load_eqsl_accounts(f.s);
    EXPECT_NE(second[1].second.secret, old_secret);
    EXPECT_FALSE(f.storage->contains(old_secret));
    EXPECT_EQ(f.storage->size(), 2u);
    EXPECT_EQ(f.meta().find("new"), std::string::npos) << "the password never reaches meta";
    EXPECT_EQ(eqsl_account_secret_ids(f.s), (std::vector<Uuid>{second[0].second.secret, second[1].second.secret}));

    clear_eqsl_account(f.s, "q1ab/p");  // not the stored key: nothing happens
    EXPECT_EQ(list_eqsl_accounts(f.s).size(), 2u);
    clear_eqsl_account(f.s, "Q1AB/P");
    clear_eqsl_account(f.s, "A1B");
    // Removing the last account leaves an empty object in the row; the row itself stays.
    EXPECT_EQ(f.meta(), "{}");
    EXPECT_EQ(f.storage->size(), 0u);
}

TEST(EqslAccounts, ReadLenientlyAndAFailedWriteLeavesNoPasswordBehind) {
    set_interface_language(Language::English);
    Fixture f;
    // Written past set_eqsl_account on purpose: the nickname is missing and "extra" is unknown.
    // Reading gives an empty nickname and ignores the rest. No password is stored for this secret,
    // which is why the storage count further down can be zero.
    store::put_meta(f.s.connection(), "eqsl_accounts_v1",
                    std::string_view(R"({"Q1AB":{"secret":"00000000-0000-4000-8000-000000000001","extra":1}})"));
    EXPECT_EQ(list_eqsl_accounts(f.s), (std::vector<AccountRow>{{"Q1AB", ""}}));
    // The triggers refuse just this one meta row, for both kinds of write, so the test holds
    // whether the account list is saved by an insert or an update.
    for (const char* event : {"INSERT", "UPDATE"})
        f.s.connection().exec(std::string("CREATE TRIGGER refuse_") + event + " BEFORE " + event +
                              " ON meta WHEN NEW.id='eqsl_accounts_v1' BEGIN SELECT RAISE(ABORT,'refused'); END;");
    EXPECT_NE(outcome([&] { set_eqsl_account(f.s, "A1B", "pw", ""); }), "ok");
    EXPECT_EQ(f.storage->size(), 0u) << "the new password is removed again";
    EXPECT_EQ(list_eqsl_accounts(f.s), (std::vector<AccountRow>{{"Q1AB", ""}}));
}

}  // namespace
}  // namespace vantrel::eqsl
