/*
 * Checks how catalogs are compared with logged contacts and how reference codes are picked out of
 * contact comments. The completion tests build a catalog in memory, match it against held codes
 * and then page through the result. The notes tests write contacts to a store, let scan_notes
 * propose codes, and use apply_notes to turn picks into remote references. Both sides depend on
 * the same details: letter case, trimming, the side of a reference, and what is skipped rather
 * than refused.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "base/language.h"
#include "projection/tests/writers_fixture.h"
#include "testing/outcome.h"

namespace vantrel::catalog {
namespace {

using projection::testing::Founded;
using projection::testing::qso;
using vantrel::testing::outcome;

// Only the entries vary between tests; the fixed source is there so that a test can see it carried
// into the completion.
Catalog catalog_of(std::vector<Entry> entries) {
    Catalog c;
    c.format = "quillorane/1";
    c.id = "pga";
    c.name = "Gminy";
    c.program = "PGA";
    c.version = 1;
    c.source = "PZK";
    c.entries = std::move(entries);
    return c;
}

std::vector<std::string> codes(const std::vector<Entry>& entries) {
    std::vector<std::string> out;
    for (const Entry& e : entries) out.push_back(e.code);
    return out;
}

// Catalog codes are trimmed and upper-cased before matching, so " sp-2 " is met by the held
// "sp-2", while results show the code as the catalog wrote it. Upper-casing is full Unicode:
// "straße" becomes "STRASSE". Retired entries stay out of the total, which is 3 of 5 here, and are
// listed only if held: SP-4 appears, SP-3 does not.
TEST(CatalogCompletion, HeldCodesAgainstEntries) {
    const Catalog c = catalog_of({{"SP-1", "", "north"},
                                  {" sp-2 ", "", "north"},
                                  {"SP-3", "", "", true},
                                  {"SP-4", "", "south", true},
                                  {"stra\u00dfe", "", "south"}});
    const Completion done = build_completion(c, {" SP-1 ", "sp-2", "sp-9", "SP-4", "STRASSE"});
    EXPECT_EQ(done.total, 3u);
    EXPECT_EQ(codes(done.held), (std::vector<std::string>{" sp-2 ", "stra\u00dfe"}));
    EXPECT_EQ(codes(done.missing), (std::vector<std::string>{"SP-1"}));
    // Held codes are upper-cased, never trimmed.
    EXPECT_EQ(done.unknown, (std::vector<std::string>{" SP-1 ", "SP-9"}));
    EXPECT_EQ(codes(done.retired), (std::vector<std::string>{"SP-4"}));
    // Each group gives its total, then its held count. North has SP-1 and sp-2 with one held;
    // south counts only "straße", because the held SP-4 is retired.
    EXPECT_EQ(done.groups, (std::vector<GroupCompletion>{{"north", 2, 1}, {"south", 1, 1}}));
    EXPECT_EQ(done.held_total + done.missing_total, done.total);
    EXPECT_EQ(done.unknown_total, 2u);
    EXPECT_EQ(done.source, "PZK");

    // With nothing left to collect the total is 0, yet a held retired code is still reported and
    // does not become unknown.
    const Completion all_retired = build_completion(catalog_of({{"A", "", "", true}, {"B", "", "", true}}), {"b"});
    EXPECT_EQ(all_retired.total, 0u);
    EXPECT_TRUE(all_retired.held.empty() && all_retired.missing.empty() && all_retired.unknown.empty());
    EXPECT_EQ(codes(all_retired.retired), (std::vector<std::string>{"B"}));
}

TEST(CatalogCompletion, SidesAndTheWwffFamily) {
    Founded f;
    // Each call logs one contact carrying all the given references.
    auto add = [&](std::vector<model::Reference> refs) {
        model::Qso q = qso();
        q.references = std::move(refs);
        projection::append_events(f.store, {q}, {}, f.projection);
    };
    using model::Side;
    // Both references sit on one contact with programs in different case, so the checks below show
    // that the side separates them and case does not.
    add({{"pga", "SP-1", Side::Remote}, {"PGA", "SP-2", Side::Local}});
    add({{"SPFF", "SPFF-0001", Side::Remote}, {"WWFF", "ONFF-0002", Side::Remote}});
    const auto views = store::load_views(f.c());
    const Catalog c = catalog_of({{"SP-1"}, {"SP-2"}, {"SPFF-0001"}});
    EXPECT_EQ(codes(reference_completion(views, "PGA", Side::Remote, c).held), (std::vector<std::string>{"SP-1"}));
    EXPECT_EQ(codes(reference_completion(views, "PGA", Side::Local, c).held), (std::vector<std::string>{"SP-2"}));
    // Asking for WWFF also gathers references logged under SPFF. SPFF-0001 is in the catalog and
    // counts as held; ONFF-0002 is not and becomes unknown.
    const Completion wwff = reference_completion(views, "wwff", Side::Remote, c);
    EXPECT_EQ(codes(wwff.held), (std::vector<std::string>{"SPFF-0001"}));
    EXPECT_EQ(wwff.unknown, (std::vector<std::string>{"ONFF-0002"}));
}

TEST(CatalogCompletion, PagesAreWindowsOverTheWholeList) {
    std::vector<Entry> entries;
    for (int i = 1; i <= 5000; ++i) entries.push_back(Entry{"SP-" + std::to_string(i), i % 2 ? "Odd" : "Even"});
    // No codes are held, so all 5000 entries are missing and the true passed to completion_page
    // selects that list.
    const Completion done = build_completion(catalog_of(entries), {});
    struct Case {
        std::string query;
        uint64_t offset, limit, total, size;
        std::string first;
    };
    // The total counts matches before the window is cut, and the query looks at groups as well as
    // codes: "even" matches 2500 entries by group. "sp-49" matches SP-49, SP-490 to SP-499 and
    // SP-4900 to SP-4999, so 1 + 10 + 100 = 111. A blank query matches everything.
    const std::vector<Case> cases = {
        {"", 4000, 5000, 5000, 1000, "SP-4001"},  // offsets past 1000 page on
        {"  ", 0, 10, 5000, 10, "SP-1"},
        {"even", 0, 1000, 2500, 1000, "SP-2"},
        {"sp-49", 0, 0, 111, 0, ""},  // limit 0: nothing, but every match counted
        {"", 5000, 10, 5000, 0, ""},
        {"ę", 0, 10, 0, 0, ""},
    };
    for (const Case& k : cases) {
        const CompletionPage page = completion_page(&done, true, k.query, k.offset, k.limit);
        EXPECT_EQ(page.total, k.total) << k.query;
        ASSERT_EQ(page.entries.size(), k.size) << k.query;
        // front() on an empty vector is undefined, so the first code is compared only when the
        // page has entries.
        if (k.size) {
            EXPECT_EQ(page.entries.front().code, k.first);
        }
    }
    EXPECT_EQ(completion_page(&done, true, "", 4000, 5000).entries.back().code, "SP-5000");
    // False selects the held list, which is empty here.
    EXPECT_EQ(completion_page(&done, false, "", 0, 10).total, 0u);
    // A null completion is accepted and yields an empty page.
    EXPECT_EQ(json::compact(to_value(completion_page(nullptr, true, "", 0, 10))), R"({"entries":[],"total":0})");
}

TEST(CatalogNotes, CommentWords) {
    using V = std::vector<std::string_view>;
    // Colons, slashes and hyphens stay inside a word; commas and spaces end it.
    EXPECT_EQ(comment_tokens("ref:SP-1234, SPFF-0001/2"), (V{"ref:SP-1234", "SPFF-0001/2"}));
    EXPECT_EQ(comment_tokens(" ,.;!  "), V{});
    // The invalid byte 0xFF acts as a separator. The literal is split in two because a, b and c
    // are hex digits and would otherwise be read as part of the escape.
    EXPECT_EQ(comment_tokens("Łódź:ŻY-1\xff"
                             "abc"),
              (V{"Łódź:ŻY-1", "abc"}));
    // Outer colons and letter case are ignored when matching, and a repeated code is returned once
    // per occurrence.
    EXPECT_EQ(catalog_codes_in_tokens({"::spff-0001::", "x", "SPFF-0001"}, {"SPFF-0001"}),
              (std::vector<std::string>{"SPFF-0001", "SPFF-0001"}));
}

struct Notes : Founded {
    Notes() { set_interface_language(Language::English); }
    // Returns the id of the new contact, for comparison with scan results or for use as a pick.
    Uuid add(const std::string& call, const std::string& comment, const std::string& start,
             std::vector<model::Reference> refs = {}) {
        model::Qso q = qso(call);
        q.comment = comment;
        q.start_utc = start;
        q.references = std::move(refs);
        return projection::append_events(store, {q}, {}, projection).at(0);
    }
    // Reads the first variant only. The contact must have a view row, since the result is
    // dereferenced unchecked.
    std::vector<model::Reference> references(const Uuid& id) {
        return store::get_view_row(c(), id)->variants.at(0).change.qso.references;
    }
};

TEST(CatalogNotes, ScanProposesTaggedCodesBeforeCatalogCodes) {
    Notes f;
    install_catalog(f.store,
                    "format: quillorane/1\nid: pga\nname: Gminy\nprogram: PGA\nversion: 1\nentries:\n"
                    "  - {code: SP-0003}\n  - {code: SP-0004}\n  - {code: SP-0005}\n");
    const Uuid tagged = f.add("SP1A", "PGA:SP-0001", "2026-01-03T00:00:00Z");
    const Uuid next_word = f.add("SP1B", "pga sp-0002:", "2026-01-02T00:00:00Z");
    // Two different catalog codes without a tag make this ambiguous; the repeated sp-0004 adds
    // nothing.
    const Uuid two = f.add("SP1C", "SP-0004 SP-0003 sp-0004", "2026-01-01T00:00:00Z");
    f.add("SP1D", "pga: SP-0005 and PGA:SP-0006", "2026-01-04T00:00:00Z");  // two tagged: ambiguous
    f.add("SP1E", "PGA PGA", "2026-01-05T00:00:00Z");                       // P followed by P
    f.add("SP1F", "PGA ---", "2026-01-05T00:00:00Z");                       // no letter or digit
    // A remote reference of the program, in either case, takes a contact out of the scan. The
    // local one on SP1H below does not.
    f.add("SP1G", "PGA:SP-0001", "2026-01-06T00:00:00Z", {{"pga", "X", model::Side::Remote}});
    const Uuid local = f.add("SP1H", "SP-0005", "2026-01-07T00:00:00Z", {{"PGA", "X", model::Side::Local}});
    f.add("SP1I", "   ", "2026-01-08T00:00:00Z");
    const Uuid trashed = f.add("SP1J", "PGA:SP-0009", "2026-01-09T00:00:00Z");
    f.change(trashed, store::Change::deletion());

    // The program is trimmed and upper-cased before use.
    const NoteScan scan = scan_notes(f.store, " pga ");
    EXPECT_EQ(scan.program, "PGA");
    EXPECT_TRUE(scan.used_catalog);
    // Proposals come in order of start time, not of logging: next_word (2 January), tagged (3
    // January), local (7 January).
    ASSERT_EQ(scan.proposals.size(), 3u);
    EXPECT_EQ(scan.proposals[0].qso_id, next_word);
    EXPECT_EQ(scan.proposals[0].code, "SP-0002");
    EXPECT_TRUE(scan.proposals[0].explicit_tag);
    EXPECT_EQ(scan.proposals[1].qso_id, tagged);
    EXPECT_EQ(scan.proposals[1].code, "SP-0001");
    EXPECT_EQ(scan.proposals[2].qso_id, local);
    EXPECT_FALSE(scan.proposals[2].explicit_tag);
    ASSERT_EQ(scan.ambiguous.size(), 2u);
    EXPECT_EQ(scan.ambiguous[0].qso_id, two);
    // SP-0003 is reported although SP-0004 stands first in the comment.
    EXPECT_EQ(scan.ambiguous[0].code, "SP-0003");
    EXPECT_EQ(scan.ambiguous[1].code, "SP-0005");
    EXPECT_TRUE(scan.ambiguous[1].explicit_tag);

    // With no SOTA catalog only tagged comments could match, and none carries that tag.
    const NoteScan other = scan_notes(f.store, "sota");
    EXPECT_FALSE(other.used_catalog);
    EXPECT_TRUE(other.proposals.empty() && other.ambiguous.empty());
    EXPECT_EQ(outcome([&] { scan_notes(f.store, " \t"); }), "podaj program, np. PGA");
    EXPECT_EQ(outcome([&] { scan_notes(f.store, std::string(129, 'P')); }), "podaj program, np. PGA");
}

TEST(CatalogNotes, ApplyWritesRemoteReferences) {
    Notes f;
    const Uuid a = f.add("SP1A", "PGA:SP-0001", "2026-01-01T00:00:00Z");
    const Uuid b = f.add("SP1B", "x", "2026-01-01T00:00:00Z", {{"pga", "OLD", model::Side::Remote}});
    const Uuid gone = f.add("SP1C", "x", "2026-01-01T00:00:00Z");
    f.change(gone, store::Change::deletion());
    // Only the first pick is written. The others are skipped without an error: b already has a
    // remote reference, gone is deleted, and the random id belongs to no contact.
    const uint64_t written =
        apply_notes(f.store, " pga ", {{a, " sp-0001 "}, {b, "SP-2"}, {gone, "SP-3"}, {Uuid::random_v4(), "SP-4"}}, f.projection);
    EXPECT_EQ(written, 1u);
    EXPECT_EQ(f.references(a), (std::vector<model::Reference>{{"PGA", "SP-0001", model::Side::Remote}}));
    EXPECT_EQ(f.references(b).size(), 1u);
    // Picked again: it already holds a remote reference of the program.
    EXPECT_EQ(apply_notes(f.store, "PGA", {{a, "SP-9"}}, f.projection), 0u);

    // This contact would be skipped anyway, so the failure shows that a blank code is refused
    // before that check.
    EXPECT_EQ(outcome([&] { apply_notes(f.store, "PGA", {{a, "  "}}, f.projection); }), "invalid reference code");
    std::vector<std::pair<Uuid, std::string>> many(kMaxPicks + 1, {b, "X"});
    EXPECT_EQ(outcome([&] { apply_notes(f.store, "PGA", many, f.projection); }), "too many entries at once");
    set_interface_language(Language::Polish);
    EXPECT_EQ(outcome([&] { apply_notes(f.store, "PGA", many, f.projection); }), "za dużo pozycji naraz");
    set_interface_language(Language::English);
    // Exactly kMaxPicks is accepted; nothing is written because b still holds its remote
    // reference.
    many.pop_back();
    EXPECT_EQ(apply_notes(f.store, "PGA", many, f.projection), 0u);
}

TEST(CatalogNotes, ConflictStopsTheRequest) {
    Notes f;
    const Uuid id = f.add("SP1A", "PGA:SP-1", "2026-01-01T00:00:00Z");
    const Uuid before = f.add("SP1B", "PGA:SP-2", "2026-01-01T00:00:00Z");
    // A peer's concurrent change makes a second head.
    projection::testing::Peer peer(f, '7');
    // The head must be taken before the local change replaces it. The peer then builds on the same
    // root, which leaves two heads.
    const std::string root = f.heads(id).at(0);
    f.change(id, store::Change::put(qso("SP1A")));
    peer.send(f, id, store::EventType::QsoUpdated, store::Change::put(qso("SP2B")), {root});
    ASSERT_TRUE(store::get_view_row(f.c(), id)->conflict);
    // Picks are handled in order and not undone as a whole: SP-2 is written before the conflicting
    // contact stops the request.
    EXPECT_EQ(outcome([&] {
                  apply_notes(f.store, "PGA", {{before, "SP-2"}, {id, "SP-1"}}, f.projection);
              }),
              "resolve this contact's conflict first");
    // The pick before it stays written.
    EXPECT_EQ(f.references(before).size(), 1u);
}

}  // namespace
}  // namespace vantrel::catalog
