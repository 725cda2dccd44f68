/*
 * Checks how head records become the variants a contact's view shows, and how a finished view is
 * written as JSON and read back. The first two tests wrap changes in heads and pass them to the
 * variant functions, one at a time and then as a map. The last two build a QsoView directly,
 * compare its compact and canonical text, and parse text back into an equal view.
 */
#include "store/view.h"

#include <gtest/gtest.h>

#include <string>

#include "json/writer.h"
#include "records_fixtures.h"
#include "testing/outcome.h"

namespace vantrel::store {
namespace {

using namespace testing;

// Each is 64 hex digits, the length is_hex_digest asks for, and they sort as kA, kB, kC, which the
// ordering test relies on.
const std::string kA(64, 'a');
const std::string kB(64, 'b');
const std::string kC(64, 'c');
const Uuid kAuthor = Uuid::parse("a0000000-0000-4000-8000-00000000000a");

HeadRecord head(Change change, bool hidden = false) { return HeadRecord{hidden, std::move(change), kAuthor}; }

Change purge_change() {
    return Change::purge({ErasedEvent{kC, kEventId, kDeviceId, 1, kContact, std::nullopt, {}, ErasedKind::Put}});
}

TEST(ViewVariants, OneHeadByKind) {
    // Only kB is refused, so the same purge can be tried both ways by changing the digest it is
    // filed under.
    const PurgeDigests refused{kB};
    auto variant = [&](std::string digest, HeadRecord h) { return view_variant_of_head(std::move(digest), h, refused); };

    const auto put = variant(kA, head(Change::put(valid_qso())));
    ASSERT_TRUE(put);
    EXPECT_EQ(*put, (Variant{kA, kAuthor, Change::put(valid_qso())}));
    const auto restore = variant(kA, head(Change::restore(valid_qso())));
    ASSERT_TRUE(restore);
    EXPECT_EQ(restore->change, Change::restore(valid_qso()));
    const auto del = variant(kA, head(Change::deletion()));
    ASSERT_TRUE(del);
    EXPECT_EQ(del->change, Change::deletion());

    EXPECT_FALSE(variant(kA, head(Change::put(valid_qso()), true)));
    // The hidden flag wins over the rest: kB is in the refused set and a deletion would otherwise
    // show, yet nothing comes back.
    EXPECT_FALSE(variant(kB, head(Change::deletion(), true)));
    // A purge that took effect shows nothing; a refused one shows as a deletion.
    EXPECT_FALSE(variant(kA, head(purge_change())));
    const auto refused_purge = variant(kB, head(purge_change()));
    ASSERT_TRUE(refused_purge);
    EXPECT_EQ(*refused_purge, (Variant{kB, kAuthor, Change::deletion()}));
}

TEST(ViewVariants, CollectedInDigestOrder) {
    std::map<std::string, HeadRecord> heads;
    heads.emplace(kC, head(Change::deletion()));
    heads.emplace(kA, head(Change::put(valid_qso())));
    heads.emplace(kB, head(purge_change()));
    heads.emplace("\xC3\xA9", head(Change::deletion()));  // above every ASCII digest as unsigned bytes
    // With no refused digests the purge under kB drops out, so four heads give three variants and
    // kC moves up to index 1.
    const auto variants = collect_view_variants(heads, {});
    ASSERT_EQ(variants.size(), 3u);
    EXPECT_EQ(variants[0].head, kA);
    EXPECT_EQ(variants[1].head, kC);
    EXPECT_EQ(variants[2].head, "\xC3\xA9");

    std::map<std::string, HeadRecord> only_purge;
    only_purge.emplace(kB, head(purge_change()));
    EXPECT_TRUE(collect_view_variants(only_purge, {}).empty());
    EXPECT_EQ(collect_view_variants(only_purge, {kB}).size(), 1u);
}

TEST(ViewForms, CanonicalTextAndReader) {
    const QsoView view{
        kContact, true, true, {Variant{kA, kAuthor, Change::put(valid_qso())}, Variant{kB, kAuthor, Change::deletion()}}};
    const std::string canonical = json::canonical(to_value(view));
    // Canonical form sorts the keys, so conflict leads here, while the compact form starts with
    // id; rfind from position 0 can match only at the start.
    EXPECT_EQ(canonical.rfind("{\"conflict\":true,\"deleted\":true,\"id\":\"c0ffee00-", 0), 0u) << canonical;
    EXPECT_NE(canonical.find("{\"author\":\"a0000000-0000-4000-8000-00000000000a\",\"change\":{\"kind\":\"delete\"},"
                             "\"head\":\"" +
                             kB + "\"}"),
              std::string::npos)
        << canonical;
    EXPECT_EQ(parse_qso_view(canonical), view);
    EXPECT_EQ(parse_qso_view(json::compact(to_value(view))), view);
    // The array is 46 characters long, so the reported column is that of its closing bracket.
    EXPECT_EQ(outcome([] { parse_qso_view("[\"c0ffee00-0000-4000-8000-000000000001\",false]"); }),
              "invalid length 2, expected struct QsoView with 5 elements at line 1 column 46");
}

TEST(ViewForms, CompactTextInDeclaredOrder) {
    const struct {
        QsoView view;
        std::string text;
    } cases[] = {
        {QsoView{kContact, false, false, {}},
         R"({"id":"c0ffee00-0000-4000-8000-000000000001","deleted":false,"conflict":false,"variants":[]})"},
        {QsoView{kContact, true, true, {Variant{kA, kAuthor, Change::deletion()}, Variant{"", Uuid{}, Change::deletion()}}},
         R"({"id":"c0ffee00-0000-4000-8000-000000000001","deleted":true,"conflict":true,"variants":[{"head":")" + kA +
             R"(","author":"a0000000-0000-4000-8000-00000000000a","change":{"kind":"delete"}},)"
             R"({"head":"","author":"00000000-0000-0000-0000-000000000000","change":{"kind":"delete"}}]})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(json::compact(to_value(c.view)), c.text);
        // The second case also shows that the reader takes an empty head and a nil author.
        EXPECT_EQ(parse_qso_view(c.text), c.view);
        std::string canonical;
        append_canonical(canonical, c.view);
        EXPECT_EQ(json::canonical(to_value(c.view)), canonical);
    }
}

}  // namespace
}  // namespace vantrel::store
