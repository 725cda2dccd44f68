/*
 * Checks how catalogs are read from YAML and JSON, validated, written in compact and canonical
 * form and hashed, and how the summary and completion records are written and read back. Refusals
 * are run through outcome, which gives "ok" or the text of the error, and compared with the exact
 * message, positions included. Reading and validating are separate steps: a document with repeated
 * codes reads without error and is refused only by validate_catalog. Its messages depend on the
 * interface language, a shared setting, so tests set it before comparing them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "crypto/hash.h"
#include "base/language.h"
#include "json/writer.h"
#include <functional>
#include "testing/outcome.h"
#include "testing/python.h"

namespace vantrel::catalog {
namespace {

using vantrel::testing::outcome;

const std::string kHead = "format: quillorane/1\nid: pga-2026\nname: Gminy\nprogram: PGA\nversion: 3\n";

std::string read_outcome(const std::string& text) {
    return outcome([&] { read_catalog_yaml(text); });
}

// A catalog that passes the checks, used as the base that tests alter. Its second entry has no
// name but a group and retired set, so the written forms show both members that are put out and
// members that are left out.
Catalog small() {
    Catalog c;
    c.format = "quillorane/1";
    c.id = "pga";
    c.name = "Gminy";
    c.program = "PGA";
    c.version = 1;
    c.entries = {{"SP-0001", "Alfa", "", false}, {"SP-0002", "", "north", true}};
    return c;
}

TEST(CatalogYaml, TextsAreTakenAsWritten) {
    // 0042, 2024, 007, null and ~ would be numbers or nulls under YAML's usual rules, but a text
    // field takes the characters as they stand; only version and retired are converted. The quoted
    // " X-1 " keeps its spaces, as reading does not trim.
    const Catalog c = read_catalog_yaml(
        "format: quillorane/1\nid: 0042\nname: 2024\nprogram: PGA\nversion: 7\nsource: null\nentries:\n"
        "  - code: 007\n    name: ~\n    group: 'g'\n    retired: true\n  - &e {code: \" X-1 \"}\n");
    EXPECT_EQ(c.id, "0042");
    EXPECT_EQ(c.name, "2024");
    EXPECT_EQ(c.source, "null");
    EXPECT_EQ(c.version, 7u);
    ASSERT_EQ(c.entries.size(), 2u);
    EXPECT_EQ(c.entries[0], (Entry{"007", "~", "g", true}));
    EXPECT_EQ(c.entries[1].code, " X-1 ");

    // The same document as JSON (YAML flow style), members in another order.
    const Catalog json =
        read_catalog_yaml(R"({"entries":[{"retired":true,"code":"007","group":"g","name":"~"},{"code":" X-1 ","retired":false}],)"
                          R"("version":7,"source":"null","program":"PGA","name":"2024","id":"0042","format":"quillorane/1"})");
    EXPECT_EQ(json, c);
    // Member order cannot change the digest, because it is taken over the canonical form, which
    // sorts the keys.
    EXPECT_EQ(catalog_digest(json), catalog_digest(c));

    // Aliases stand for their anchored node: a value, a key, an entry.
    const Catalog aliased = read_catalog_yaml(
        "format: &f quillorane/1\nid: *f\nname: n\nprogram: P\nversion: 1\nentries:\n"
        "  - &e {&k code: A}\n  - {*k : B}\n  - *e\n");
    // *f repeats the text anchored at format. *k stands for the key code, so the second entry is
    // {code: B}, and *e replays the whole first entry.
    EXPECT_EQ(aliased.id, "quillorane/1");
    ASSERT_EQ(aliased.entries.size(), 3u);
    EXPECT_EQ(aliased.entries[1].code, "B");
    EXPECT_EQ(aliased.entries[2].code, "A");
    set_interface_language(Language::English);
    EXPECT_EQ(outcome([&] { validate_catalog(aliased); }), "code A repeats in the directory");
}

TEST(CatalogYaml, LargeTextsAreReadOneEventAtATime) {
    std::string text = kHead + "entries:\n  - &first {code: A-0, name: first}\n";
    for (int i = 1; i < 20000; ++i) text += "  - {code: A-" + std::to_string(i) + ", name: N}\n";
    rules::yaml::Events events(text);
    size_t pulled = 0;
    for (; pulled < events.node_events(); ++pulled) events.take();
    events.finish();
    // The terms are: start and end of the outer mapping (2), key and value of the five head fields
    // (10), the key entries (1), start and end of its sequence (2), and for each entry the start
    // and end of a mapping with two keys and two values (6), 120015 in all.
    EXPECT_EQ(pulled, 2 + 10 + 1 + 2 + 20000 * 6u);
    // Only the anchored entry is kept for replay.
    EXPECT_EQ(events.stored_events(), 6u);
    EXPECT_EQ(read_catalog_yaml(text).entries.size(), 20000u);
}

TEST(CatalogYaml, Refusals) {
    struct Case {
        std::string text, message;
    };
    // Columns count from 1: in "version: '1'" the value stands after nine characters, so at column
    // 10. 4294967296 is 2^32, one more than u32 holds. The merge key << gets no special treatment
    // and is refused as an unknown field. A bare "-" is an entry with no members, hence the
    // missing code, while ~ for the list is refused even though an empty value is not.
    const std::vector<Case> cases = {
        {"", "missing field `format`"},
        {"- a\n", "invalid type: sequence, expected struct Catalog"},
        {"''\n", "invalid type: string \"\", expected struct Catalog"},
        {"format: quillorane/1\nid: a\nname: b\nprogram: P\nversion: '1'\nentries: []\n",
         "version: invalid type: string \"1\", expected u32 at line 5 column 10"},
        {"format: quillorane/1\nid: a\nname: b\nprogram: P\nversion: 4294967296\nentries: []\n",
         "version: invalid value: integer `4294967296`, expected u32 at line 5 column 10"},
        {kHead + "<<: {source: x}\nentries: []\n",
         "unknown field `<<`, expected one of `format`, `id`, `name`, `program`, `version`, `source`, `entries` at "
         "line 6 column 1"},
        {kHead + "entries:\n  - code: A\n    retired: 'true'\n",
         "entries[0].retired: invalid type: string \"true\", expected a boolean at line 8 column 14"},
        {kHead + "entries:\n  - code: A\n    extra: 1\n",
         "entries[0]: unknown field `extra`, expected one of `code`, `name`, `group`, `retired` at line 8 column 5"},
        {kHead + "entries:\n  -\n", "entries[0]: missing field `code` at line 7 column 4"},
        {kHead + "entries: ~\n", "entries: invalid type: unit value, expected a sequence at line 6 column 10"},
        {kHead + "id: again\nentries: []\n", "duplicate field `id`"},
        {kHead + "entries: []\n---\nx: 1\n", "deserializing from YAML containing more than one document is not supported"},
    };
    for (const Case& c : cases) EXPECT_EQ(read_outcome(c.text), c.message) << c.text;
    // An empty `entries` reads as the empty list, which the checks then refuse.
    EXPECT_TRUE(read_catalog_yaml(kHead + "entries:\n").entries.empty());
}

TEST(CatalogJson, StoredFormIsStrict) {
    const Catalog c = small();
    EXPECT_EQ(read_catalog_json(serialize_catalog(c)), c);
    // Array forms, trailing optional members left out.
    EXPECT_EQ(read_catalog_json(R"(["quillorane/1","pga","Gminy","PGA",1,"",[["SP-0001","Alfa"],)"
                                R"(["SP-0002","","north",true]]])"),
              c);
    struct Case {
        std::string text, message;
    };
    // In the array form a member is known by its place. The first case stops after version: the
    // sixth member, source, may be missing, so the error falls on entries and reports the 6
    // members before it, although only 5 were given. JSON null is refused for a text, unlike the
    // bare null that YAML takes as the word itself.
    const std::vector<Case> cases = {
        {R"(["quillorane/1","pga","Gminy","PGA",1])",
         "invalid length 6, expected struct Catalog with 7 elements at line 1 column 38"},
        {R"({"format":"quillorane/1","id":"a","name":"b","program":"P","version":1,"source":null,"entries":[]})",
         "invalid type: null, expected a string at line 1 column 84"},
        {R"({"format":"quillorane/1","id":"a","name":"b","program":"P","version":1,"entries":[],"x":1})",
         "unknown field `x`, expected one of `format`, `id`, `name`, `program`, `version`, `source`, `entries` at "
         "line 1 column 87"},
        {R"({"format":"quillorane/1","id":"a","name":"b","program":"P","version":1,"entries":[{"code":null}]})",
         "invalid type: null, expected a string at line 1 column 94"},
        {R"({"format":"quillorane/1","id":"a","name":"b","program":"P","version":1,"entries":[]} x)",
         "trailing characters at line 1 column 86"},
    };
    for (const Case& k : cases) EXPECT_EQ(outcome([&] { read_catalog_json(k.text); }), k.message) << k.text;
}

TEST(CatalogChecks, FirstFailingRuleInOrder) {
    set_interface_language(Language::English);
    struct Case {
        std::function<void(Catalog&)> change;
        std::string message;
    };
    const std::string two_byte_65(130, '\0');
    std::string a65;
    // "ą" takes two bytes in UTF-8, so 65 of them make 130, over the limit of 128, while 128 times
    // 'i' passes: the limit is counted in bytes.
    for (int i = 0; i < 65; ++i) a65 += "ą";
    // Each case starts from a catalog that passes, so the change alone decides the message. U+3000
    // is a Unicode space, so that name counts as blank. "Pga" fails for its small letters and ß
    // because its capital form is SS; digits, spaces and hyphens pass, as in "SP-FF 2".
    const std::vector<Case> cases = {
        {[](Catalog&) {}, "ok"},
        {[](Catalog& c) {
             // Two faults at once: the format is checked before the identifier, so its message is
             // the one expected.
             c.format = "Quillorane/1";
             c.id = "";
         },
         "only quillorane/1 is supported"},
        {[](Catalog& c) { c.format = " quillorane/1"; }, "only quillorane/1 is supported"},
        {[](Catalog& c) { c.id = std::string(128, 'i'); }, "ok"},
        {[&](Catalog& c) { c.id = a65; }, "a directory must have an identifier (up to 128 characters)"},
        {[](Catalog& c) { c.id = "   "; }, "a directory must have an identifier (up to 128 characters)"},
        {[](Catalog& c) { c.name = "\u3000"; }, "a directory must have a name (up to 128 characters)"},
        {[](Catalog& c) { c.program = "SP-FF 2"; }, "ok"},
        {[](Catalog& c) { c.program = "Pga"; }, "the directory's program must be a name in capitals, e.g. PGA"},
        {[](Catalog& c) { c.program = "STRASSE\u00df"; }, "the directory's program must be a name in capitals, e.g. PGA"},
        {[](Catalog& c) { c.source = std::string(512, 's'); }, "ok"},
        {[](Catalog& c) { c.source = std::string(513, 's'); }, "the directory source is too long"},
        {[](Catalog& c) { c.entries.clear(); }, "a directory must have from 1 to 250000 entries"},
        {[](Catalog& c) { c.entries[0].code = " \t"; }, "a directory entry code must have from 1 to 128 characters"},
        {[](Catalog& c) { c.entries[0].code = " " + std::string(129, 'c') + " "; },
         "a directory entry code must have from 1 to 128 characters"},
        {[](Catalog& c) { c.entries[0].name = std::string(256, 'n'); }, "ok"},
        {[](Catalog& c) { c.entries[0].name = std::string(257, 'n'); }, "a directory entry name or group is too long"},
        {[](Catalog& c) { c.entries[0].group = std::string(129, 'g'); }, "a directory entry name or group is too long"},
        {[](Catalog& c) {
             // Codes are compared trimmed and without regard to case, so these two are one code;
             // the message shows the later one, trimmed but in its own letters.
             c.entries = {{"PGA-1"}, {" pga-1 "}};
         },
         "code pga-1 repeats in the directory"},
        {[](Catalog& c) {
             // ß upper-cases to SS, so "straße" becomes "STRASSE" and meets the second entry.
             c.entries = {{"stra\u00dfe"}, {"STRASSE"}};
         },
         "code STRASSE repeats in the directory"},
        // Entries are checked one after the other: an early fault wins over a later repeat.
        {[](Catalog& c) {
             c.entries = {{"A"}, {""}, {"a"}};
         },
         "a directory entry code must have from 1 to 128 characters"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        Catalog c = small();
        cases[i].change(c);
        EXPECT_EQ(outcome([&] { validate_catalog(c); }), cases[i].message) << i;
    }
    set_interface_language(Language::Polish);
    Catalog c = small();
    c.program = "pga";
    EXPECT_EQ(outcome([&] { validate_catalog(c); }), "program katalogu musi być nazwą wielkimi literami, np. PGA");
    // The language outlasts this test, so it goes back to English here.
    set_interface_language(Language::English);
}

TEST(CatalogChecks, EntryCountBounds) {
    Catalog c = small();
    c.entries.clear();
    // The codes C0, C1 and so on all differ, so the number of entries alone is tested: 250000 pass
    // and one more is refused.
    for (size_t i = 0; i < kMaxEntries; ++i) c.entries.push_back(Entry{"C" + std::to_string(i)});
    EXPECT_EQ(outcome([&] { validate_catalog(c); }), "ok");
    c.entries.push_back(Entry{"LAST"});
    set_interface_language(Language::English);
    EXPECT_EQ(outcome([&] { validate_catalog(c); }), "a directory must have from 1 to 250000 entries");
}

TEST(CatalogForms, CompactCanonicalAndDigest) {
    Catalog c = small();
    // An entry whose code needs care in JSON: the quote and the control character must be escaped,
    // while the slash is written as it is. Its other members are empty or false and so do not
    // appear.
    c.entries.push_back(Entry{"Q\"/\x01", "", "", false});
    EXPECT_EQ(serialize_catalog(c),
              R"({"format":"quillorane/1","id":"pga","name":"Gminy","program":"PGA","version":1,"entries":[)"
              R"({"code":"SP-0001","name":"Alfa"},{"code":"SP-0002","group":"north","retired":true},)"
              R"({"code":"Q\"/\u0001"}]})");
    // The canonical form sorts the keys at both levels, so entries comes first and version last;
    // within an entry the compact order code, name, group, retired becomes code, group, name,
    // retired.
    EXPECT_EQ(write_catalog_canonical(c),
              R"({"entries":[{"code":"SP-0001","name":"Alfa"},{"code":"SP-0002","group":"north","retired":true},)"
              R"({"code":"Q\"/\u0001"}],"format":"quillorane/1","id":"pga","name":"Gminy","program":"PGA",)"
              R"("version":1})");
    c.source = "PZK";
    EXPECT_NE(write_catalog_canonical(c).find(R"("program":"PGA","source":"PZK","version":1})"), std::string::npos);
    EXPECT_EQ(catalog_digest(c), crypto::sha256_hex(write_catalog_canonical(c)));
    // Python's own canonical form of the compact text gives the same bytes.
    const std::string python = vantrel::testing::run_python(
        "import sys, json\nd = json.loads(sys.stdin.read())\n"
        "sys.stdout.write(json.dumps(d, sort_keys=True, separators=(',', ':'), ensure_ascii=False))",
        serialize_catalog(c));
    EXPECT_EQ(python, write_catalog_canonical(c));

    // A large catalog: the streamed digest is that of the whole text.
    Catalog big = small();
    big.entries.clear();
    for (int i = 0; i < 20000; ++i) big.entries.push_back(Entry{"SP-" + std::to_string(i), "Name " + std::to_string(i)});
    EXPECT_EQ(catalog_digest(big), crypto::sha256_hex(write_catalog_canonical(big)));
    // Order of entries and any text change the digest.
    std::swap(big.entries[0], big.entries[1]);
    EXPECT_NE(catalog_digest(big), crypto::sha256_hex(write_catalog_canonical(small())));

    EXPECT_EQ(json::compact(entries_to_value(small().entries)),
              R"([{"code":"SP-0001","name":"Alfa"},{"code":"SP-0002","group":"north","retired":true}])");
}

// Every member of the summary and the completion in its written place, with the largest
// numbers, texts that need escapes and entries whose members are left out; each reads back.
TEST(CatalogRecords, EveryMemberIsWrittenInItsPlace) {
    // The values stand in the member order of Summary. version is the largest u32 and entries the
    // largest u64, so a number passing through a narrower or floating type would show as a changed
    // digit.
    const Summary full{"d\"1", "id/é", "", "POTA", 4294967295u, "src\n", 18446744073709551615ull, 0, 9, "Ąb"};
    // The default Summary shows that empty texts and zeros are written too.
    const std::vector<Summary> list = {full, Summary{}};
    const std::string summaries = write_summaries(list);
    EXPECT_EQ(summaries, R"([{"digest":"d\"1","id":"id/é","name":"","program":"POTA","version":4294967295,"source":"src\n",)"
                         R"("entries":18446744073709551615,"retired":0,"longest":9,"sample":"Ąb"},{"digest":"","id":"",)"
                         R"("name":"","program":"","version":0,"source":"","entries":0,"retired":0,"longest":0,"sample":""}])");
    EXPECT_EQ(read_summaries(summaries), list);

    Completion c;
    c.catalog_id = "SP";
    c.catalog_name = "Parki \"PL\"";
    c.source = "https://example.invalid/x";
    c.total = 18446744073709551615ull;
    c.held = {Entry{"SP-0001", "Alfa", "north", false}, Entry{"SP-0002", "", "", true}};
    c.missing = {Entry{"SP-0003", "", "south", false}};
    c.unknown = {"XX-1", ""};
    // The totals are written as set, not counted from the lists: unknown holds 2 codes while
    // unknown_total is 7.
    c.held_total = 2;
    c.missing_total = 1;
    c.unknown_total = 7;
    c.retired = {Entry{"SP-0009", "Old", "", true}};
    c.groups = {GroupCompletion{"north", 3, 1}, GroupCompletion{"", 0, 0}};
    const std::string completion = write_completion(c);
    // The entries inside follow the entry rules, so "SP-0002", without name and group, is written
    // with code and retired only.
    EXPECT_EQ(completion, R"({"catalog_id":"SP","catalog_name":"Parki \"PL\"","source":"https://example.invalid/x",)"
                          R"("total":18446744073709551615,"held":[{"code":"SP-0001","name":"Alfa","group":"north"},)"
                          R"({"code":"SP-0002","retired":true}],"missing":[{"code":"SP-0003","group":"south"}],)"
                          R"("unknown":["XX-1",""],"held_total":2,"missing_total":1,"unknown_total":7,)"
                          R"("retired":[{"code":"SP-0009","name":"Old","retired":true}],"groups":[{"group":"north","total":3,)"
                          R"("held":1},{"group":"","total":0,"held":0}]})");
    EXPECT_EQ(json::parse_record_text(completion, completion_record()), c);
    EXPECT_EQ(json::compact(to_value(Completion{})),
              R"({"catalog_id":"","catalog_name":"","source":"","total":0,"held":[],"missing":[],"unknown":[],)"
              R"("held_total":0,"missing_total":0,"unknown_total":0,"retired":[],"groups":[]})");
}

TEST(CatalogRecords, SummaryAndCompletionSkipUnknownKeys) {
    // source and sample are missing and read as empty texts. The unknown key later is skipped
    // together with its nested value; writing the list again leaves it out, while source and
    // sample appear.
    const std::vector<Summary> list =
        read_summaries(R"([{"digest":"d","id":"i","name":"n","program":"P","version":4294967295,"entries":3,"retired":1,)"
                       R"("longest":7,"later":{"x":[1]}}])");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].source, "");
    EXPECT_EQ(list[0].sample, "");
    EXPECT_EQ(list[0].version, 4294967295u);
    EXPECT_EQ(write_summaries(list), R"([{"digest":"d","id":"i","name":"n","program":"P","version":4294967295,"source":"",)"
                                     R"("entries":3,"retired":1,"longest":7,"sample":""}])");
    EXPECT_EQ(outcome([] {
                  read_summaries(R"([{"digest":"d","id":"i","name":"n","program":"P","version":1,)"
                                 R"("entries":3,"retired":1}])");
              }),
              "missing field `longest` at line 1 column 85");
    EXPECT_EQ(outcome([] {
                  read_summaries(R"([{"digest":"d","id":"i","name":"n","program":"P","version":4294967296,)"
                                 R"("entries":3,"retired":1,"longest":1}])");
              }),
              "invalid value: integer `4294967296`, expected u32 at line 1 column 69");
    // Five values reach as far as version; source may be missing but entries may not, so the
    // reported length is 6.
    EXPECT_EQ(outcome([] { read_summaries(R"([["d","i","n","P",1]])"); }),
              "invalid length 6, expected struct Summary with 10 elements at line 1 column 20");

    // Lacks the three totals and retired, and has unknown keys at the top and inside a group. All
    // of it reads; writing it again fills in zeros and an empty list and drops both unknown keys.
    const std::string stored =
        R"({"catalog_id":"i","catalog_name":"n","source":"","total":2,"held":[{"code":"A"}],)"
        R"("missing":[{"code":"B","group":"g"}],"unknown":["Z"],"groups":[{"group":"g","total":1,"held":0,"x":1}],)"
        R"("extra":true})";
    const Completion c = json::parse_record_text(stored, completion_record());
    EXPECT_EQ(c.held_total, 0u);
    EXPECT_TRUE(c.retired.empty());
    EXPECT_EQ(c.groups.at(0), (GroupCompletion{"g", 1, 0}));
    EXPECT_EQ(write_completion(c), R"({"catalog_id":"i","catalog_name":"n","source":"","total":2,"held":[{"code":"A"}],)"
                                   R"("missing":[{"code":"B","group":"g"}],"unknown":["Z"],"held_total":0,"missing_total":0,)"
                                   R"("unknown_total":0,"retired":[],"groups":[{"group":"g","total":1,"held":0}]})");
    // Entries inside still refuse unknown keys, and so does the catalog inside a Legacy.
    EXPECT_EQ(outcome([] {
                  json::parse_record_text(R"({"catalog_id":"i","catalog_name":"n","source":"","total":0,)"
                                          R"("held":[{"code":"A","x":1}],"missing":[],"unknown":[],"groups":[]})",
                                          completion_record());
              }),
              "unknown field `x`, expected one of `code`, `name`, `group`, `retired` at line 1 column 82");
    EXPECT_EQ(outcome([] {
                  read_legacy_list(R"([{"catalog":{"format":"f","id":"i","name":"n","program":"P",)"
                                   R"("version":1,"entries":[],"x":1}}])");
              }),
              "unknown field `x`, expected one of `format`, `id`, `name`, `program`, `version`, `source`, `entries` "
              "at line 1 column 88");
    // The key note beside the catalog is skipped; the catalog itself is in the compact stored form
    // and must read back equal.
    EXPECT_EQ(read_legacy_list(R"([{"note":"old","catalog":)" + serialize_catalog(small()) + "}]").at(0).catalog, small());
}

}  // namespace
}  // namespace vantrel::catalog
