/*
 * Checks how signed revocations of one device are merged into the single row kept for it. The
 * larger sequence wins, and between equal sequences the text that sorts first. revocation_prevails
 * makes that choice and put_revocation applies it to the table, so the tests compare the two and
 * then feed the same revocations in other orders, which must end in the same row.
 */
#include "store/revocations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "crypto/sign.h"
#include "records_fixtures.h"
#include "store/meta.h"
#include "store/tables.h"
#include "store/tests/schema_fixture.h"

namespace vantrel::store {
namespace {

// Differs from the fixtures' kDeviceId in its last byte only.
const Uuid kRevoked = Uuid::parse("0f0e0d0c-0b0a-4908-8706-0504030201aa");

// A revocation of kRevoked through `sequence`, its frontier digest made of one repeated digit;
// the digit orders two frontiers of one sequence, since the texts first differ there.
SignedRevocation revocation(uint64_t sequence, char digit = 'a') {
    // Sequence 0 revokes the whole chain, so there is no frontier and the hash stays empty.
    std::optional<std::string> hash;
    if (sequence > 0) hash = std::string(64, digit);
    return crypto::sign_record(Revocation{testing::kCollection, kRevoked, sequence, hash}, testing::kAuthoritySecret,
                               crypto::tag::kRevocation);
}

struct Rows : testing::SchemaDatabase {
    // True when the arriving revocation was stored, false when the held one stayed.
    bool put(const SignedRevocation& r) { return put_revocation(c, kRevoked.str(), r); }
    std::optional<SignedRevocation> held() { return get_revocation(c, kRevoked); }
    int64_t rows() {
        Statement st = c.prepare("SELECT count(*) FROM revocations");
        st.step();
        return st.integer(0);
    }
};

struct Case {
    const char* what;
    SignedRevocation held, arriving;
    bool replaces;
};

TEST(RevocationMerge, OneRowPerDeviceAndTheSameWinnerInEitherOrder) {
    const std::vector<Case> cases = {
        {"a larger sequence replaces a smaller one", revocation(5), revocation(9), true},
        {"a smaller sequence gives way to a larger one", revocation(9), revocation(5), false},
        {"any frontier replaces the whole chain", revocation(0), revocation(1), true},
        {"the whole chain gives way to any frontier", revocation(9), revocation(0), false},
        {"equal sequences: the text that sorts first replaces", revocation(5, 'b'), revocation(5, 'a'), true},
        {"equal sequences: the text that sorts later gives way", revocation(5, 'a'), revocation(5, 'b'), false},
        {"the identical revocation changes nothing", revocation(5), revocation(5), false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // The rule is tried on its own first, so a failure here can be told from one in the table
        // code below.
        EXPECT_EQ(revocation_prevails(k.arriving, k.held), k.replaces);
        const SignedRevocation& winner = k.replaces ? k.arriving : k.held;

        Rows first;
        ASSERT_TRUE(first.put(k.held));
        EXPECT_EQ(first.put(k.arriving), k.replaces);
        EXPECT_EQ(first.held(), winner);
        EXPECT_EQ(first.rows(), 1);
        // The row is the winner's canonical text, as the state hash reads it.
        EXPECT_EQ(get_json_text(first.c, Table::revocations, kRevoked.str()), crypto::write_signed_canonical(winner));

        // Arriving the other way round gives the same row.
        Rows second;
        ASSERT_TRUE(second.put(k.arriving));
        // The result is not checked, as it isn't simply the opposite of replaces: for the
        // identical revocation it is false both ways.
        second.put(k.held);
        EXPECT_EQ(second.held(), winner);
        EXPECT_EQ(get_json_text(second.c, Table::revocations, kRevoked.str()),
                  get_json_text(first.c, Table::revocations, kRevoked.str()));
    }
}

TEST(RevocationMerge, ArrivalOrderOfManyIsIrrelevant) {
    std::vector<SignedRevocation> all = {revocation(12), revocation(7, 'c'), revocation(7, 'b'), revocation(30)};
    // next_permutation stops after the last order in sorting sequence, so only a start from the
    // sorted one covers all 24.
    std::vector<size_t> order = {0, 1, 2, 3};
    do {
        Rows s;
        for (size_t i : order) s.put(all[i]);
        // The revocation through 30 must win wherever it arrives, also when the two with sequence
        // 7 have met first.
        EXPECT_EQ(s.held(), all[3]);
        EXPECT_EQ(s.rows(), 1);
    } while (std::next_permutation(order.begin(), order.end()));
}

}  // namespace
}  // namespace vantrel::store
