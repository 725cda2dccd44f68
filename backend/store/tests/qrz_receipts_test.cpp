// Changing some receipts of the receipts row: every row the reader accepts must read the same
// afterwards, with the changes applied, and be written in the one written form.
#include "store/qrz_receipts.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "store/meta.h"
#include "store/tests/schema_fixture.h"
#include "testing/outcome.h"

namespace vantrel::store {
namespace {

// The ids differ in the last digit only, so A to D is also their sorted order.
const std::string kA = "00000000-0000-4000-8000-00000000000a";
const std::string kB = "00000000-0000-4000-8000-00000000000b";
const std::string kC = "00000000-0000-4000-8000-00000000000c";
const std::string kD = "00000000-0000-4000-8000-00000000000d";

// The fingerprint goes in as given, without escaping, so a case can place a JSON escape or raw
// UTF-8 bytes in the row.
std::string member(const std::string& id, const std::string& fingerprint, bool confirmed, const std::string& at) {
    return "\"" + id + "\":{\"fingerprint\":\"" + fingerprint + "\",\"confirmed\":" + (confirmed ? "true" : "false") +
           ",\"checked_at\":\"" + at + "\"}";
}

// The stored text itself, so that the written form can be compared and not just its meaning.
std::string row_text(Connection& c) { return get_json_text(c, Table::meta, meta_keys::qrz_receipts).value_or("<none>"); }

using vantrel::testing::outcome;

TEST(QrzReceiptUpdate, EveryReadableRowKeepsItsReceipts) {
    const std::string written = "{" + member(kA, "fa", true, "t1") + "," + member(kC, "fc", false, "t3") + "}";
    const std::vector<std::string> rows{
        "{}",
        written,
        "{" + member(kB, "fb", true, "t2") + "}",
        "{" + member(kA, "fa", true, "t1") + "," + member(kB, "fb", false, "t2") + "," + member(kC, "fc", true, "t3") + "," +
            member(kD, "fd", true, "t4") + "}",
        // Forms earlier writers or other hands left, read through the full reader.
        "{\"" + kA + "\":[\"fa\",true,\"t1\"],\"" + kD + "\":[\"fd\",false,\"t4\"]}",
        "{" + member(kC, "fc", false, "t3") + "," + member(kA, "fa", true, "t1") + "}",
        "{" + member(kA, "old", false, "t0") + "," + member(kA, "fa", true, "t1") + "}",
        "{\"" + kA + "\":{\"confirmed\":true,\"fingerprint\":\"fa\",\"checked_at\":\"t1\",\"note\":[1]}}",
        "{ " + member(kA, "fa", true, "t1") + " }",
        "{\"00000000-0000-4000-8000-00000000000A\":{\"fingerprint\":\"fa\",\"confirmed\":true,\"checked_at\":\"t1\"}}",
        "{\"0000000000004000800000000000000a\":{\"fingerprint\":\"fa\",\"confirmed\":true,\"checked_at\":\"t1\"}}",
        "{" + member(kA, "f\\u0061", true, "t1") + "}",
        "{" + member(kA, "f\xc3\xa9", true, "t1") + "}",
    };
    // B is only looked up and C is never touched, so both show that receipts without a change are
    // carried over. A and D are changed or added, depending on the row.
    const Uuid a = Uuid::parse(kA), b = Uuid::parse(kB), d = Uuid::parse(kD);
    // The quotes, the line end and the non-ASCII letter make the writer prove its escaping.
    const qrz::Receipt changed{"new \"one\"\n\xc3\xa9", true, "2026-12-15T03:04:05Z"};
    const qrz::Receipt added{"added", false, "2026-12-15T03:04:06Z"};
    for (const std::string& row : rows) {
        testing::SchemaDatabase s;
        put_meta(s.c, meta_keys::qrz_receipts, std::string_view(row));
        // The full reader sets the standard: whatever it makes of a row, a repeated or oddly
        // written id included, is what the update must find.
        const std::map<Uuid, qrz::Receipt> before = parse_qrz_receipts(row);
        std::map<Uuid, qrz::Receipt> expected = before;
        expected.insert_or_assign(a, changed);
        expected.insert_or_assign(d, added);

        QrzReceiptUpdate update(s.c);
        // Goes forward, repeats and steps back, since a lookup must not depend on the ids asked
        // for before it.
        for (const Uuid& id : {a, b, d, b, a, d}) {
            const auto found = before.find(id);
            const auto stored = update.stored(id);
            ASSERT_EQ(stored.has_value(), found != before.end()) << row;
            if (!stored) continue;
            EXPECT_EQ(stored->fingerprint, found->second.fingerprint) << row;
            EXPECT_EQ(stored->confirmed, found->second.confirmed) << row;
            EXPECT_EQ(stored->checked_at, found->second.checked_at) << row;
        }
        // D is set before A, against id order, and its first value must leave no trace in the row.
        update.set(d, {"first", true, "t"});
        update.set(a, changed);
        update.set(d, added);  // the later of two for one id
        update.write();
        // The text shows that the row is in the written form, and the next check that it also
        // reads back the same. From the row "{}" only A and D come out; from the row holding B
        // alone, A, B and D.
        EXPECT_EQ(row_text(s.c), write_qrz_receipts(expected)) << row;
        EXPECT_EQ(get_qrz_receipts(s.c), expected) << row;
    }
}

TEST(QrzReceiptUpdate, LookupsInAnyOrderOverALongRow) {
    testing::SchemaDatabase s;
    std::map<Uuid, qrz::Receipt> all;
    std::vector<Uuid> ids;
    // The ids end in odd numbers only, such as 00b for i = 5, so neighbours are never adjacent
    // values. The buffer holds 36 characters and the closing zero.
    for (int i = 0; i < 200; ++i) {
        char text[37];
        std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012x", i * 2 + 1);
        ids.push_back(Uuid::parse(text));
        // Every third id is left out, beginning with the first, so 67 of the 200 lookups must find
        // nothing between ids that are there.
        if (i % 3 != 0) all.insert_or_assign(ids.back(), qrz::Receipt{"f" + std::to_string(i), i % 2 == 0, "t"});
    }
    put_qrz_receipts(s.c, all);
    QrzReceiptUpdate update(s.c);
    std::vector<size_t> order;
    // The steps run from 1 to 7: 0, 1, 3, 7, 8, 10, 14 and so on.
    for (size_t i = 0; i < ids.size(); i += 1 + i % 7) order.push_back(i);  // ascending, uneven gaps
    // The index is compared before it is lowered, so the loop visits 0 and then ends although the
    // type is unsigned.
    for (size_t i = ids.size(); i-- > 0;) order.push_back(i);               // then descending
    for (size_t i : order) {
        const auto stored = update.stored(ids[i]);
        const auto found = all.find(ids[i]);
        ASSERT_EQ(stored.has_value(), found != all.end()) << i;
        if (stored) {
            EXPECT_EQ(stored->fingerprint, found->second.fingerprint) << i;
        }
    }
    // One id below all those stored and one above them, asked after the descending run has ended
    // at the front.
    EXPECT_FALSE(update.stored(Uuid::parse("00000000-0000-4000-8000-000000000000")));
    EXPECT_FALSE(update.stored(Uuid::parse("ffffffff-ffff-4fff-bfff-ffffffffffff")));
}

TEST(QrzReceiptUpdate, AbsentAndUnreadableRows) {
    testing::SchemaDatabase s;
    {
        // An absent row counts as an empty one, and write() creates it even when nothing was set.
        QrzReceiptUpdate update(s.c);
        EXPECT_FALSE(update.stored(Uuid::parse(kA)));
        update.write();
    }
    EXPECT_EQ(row_text(s.c), "{}");

    // In turn: not an object, a bad id, a missing closing brace, text after the end, and a number
    // where true or false belongs.
    const std::vector<std::string> unreadable{
        "[]",
        "{\"not-a-uuid\":[\"a\",true,\"t\"]}",
        "{" + member(kA, "fa", true, "t1"),
        "{" + member(kA, "fa", true, "t1") + "," + member(kB, "fb", true, "t2") + "}x",
        "{\"" + kA + "\":{\"fingerprint\":\"fa\",\"confirmed\":1,\"checked_at\":\"t1\"}}",
    };
    for (const std::string& row : unreadable) {
        put_meta(s.c, meta_keys::qrz_receipts, std::string_view(row));
        const std::string expected = outcome([&] { get_qrz_receipts(s.c); });
        // If the reader took the row, the next check would compare "ok" with "ok" and prove
        // nothing about refusals.
        ASSERT_NE(expected, "ok") << row;
        // The refusal comes from the constructor, so no update exists that could overwrite the
        // unreadable row.
        EXPECT_EQ(outcome([&] { QrzReceiptUpdate update(s.c); }), expected) << row;
        EXPECT_EQ(row_text(s.c), row);
    }
}

}  // namespace
}  // namespace vantrel::store
