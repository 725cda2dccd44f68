/*
 * Installs, lists, replaces and removes reference catalogs in a test store and checks which rows
 * end up in its meta table. Tests feed YAML to install_catalog, read summaries back with
 * read_catalog_store, and use raw() to look at stored rows directly. The difference matters for
 * the former layout, because read_catalog_store itself moves old rows into the current one. Two
 * kinds of row have to agree: one list of summaries, and one serialized catalog per program.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "base/language.h"
#include "projection/tests/writers_fixture.h"
#include "store/meta.h"
#include "testing/outcome.h"

namespace vantrel::catalog {
namespace {

using projection::testing::Founded;
using vantrel::testing::outcome;

// The program goes into the file unchanged, so a caller can pass a badly cased one to provoke a
// refusal. Entries are numbered from 1: "SOTA" with 3 entries gives SOTA-1 to SOTA-3.
std::string yaml_catalog(const std::string& program, const std::string& name = "Gminy", int entries = 3) {
    std::string text =
        "format: quillorane/1\nid: " + program + "-list\nname: " + name + "\nprogram: " + program + "\nversion: 1\nentries:\n";
    for (int i = 1; i <= entries; ++i) text += "  - code: " + program + "-" + std::to_string(i) + "\n";
    return text;
}

struct Library : Founded {
    // Some refusal texts follow the interface language, so each test starts from English whatever
    // an earlier test left set.
    Library() { set_interface_language(Language::English); }
    // Empty when the key has no row, which is how the tests prove that something was removed or
    // never written.
    std::optional<std::string> raw(std::string_view key) { return store::get_json_text(c(), store::Table::meta, key); }
    std::vector<std::string> programs() {
        std::vector<std::string> out;
        for (const Summary& s : read_catalog_store(store)) out.push_back(s.program);
        return out;
    }
};

TEST(CatalogLibrary, InstallListReplaceAndRemove) {
    Library f;
    const Catalog installed = install_catalog(f.store,
                                              "format: quillorane/1\nid: pga\nname: Gminy\nprogram: PGA\n"
                                              "version: 2\nentries:\n  - {code: SP-1, retired: true}\n"
                                              "  - {code: SP-2, group: north}\n  - {code: SP-33}\n");
    EXPECT_EQ(installed.entries.size(), 3u);
    std::vector<Summary> list = read_catalog_store(f.store);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].digest, catalog_digest(installed));
    EXPECT_EQ(list[0].retired, 1u);
    // The longest code is counted in characters: "SP-33" gives 5. The sample below is SP-2 because
    // SP-1, though first, is retired.
    EXPECT_EQ(list[0].longest, 5u);
    EXPECT_EQ(list[0].sample, "SP-2");
    EXPECT_EQ(f.raw(catalog_key("PGA")), serialize_catalog(installed));
    // Lookup ignores letter case: "pga" finds the catalog stored under "PGA".
    EXPECT_EQ(load_reference_catalog(f.store, "pga"), installed);
    EXPECT_FALSE(load_reference_catalog(f.store, "SOTA"));

    install_catalog(f.store, yaml_catalog("SOTA"));
    install_catalog(f.store, yaml_catalog("WWFF"));
    // A new version of the first keeps its place.
    install_catalog(f.store, yaml_catalog("PGA", "Gminy 2026", 5));
    EXPECT_EQ(f.programs(), (std::vector<std::string>{"PGA", "SOTA", "WWFF"}));
    EXPECT_EQ(read_catalog_store(f.store)[0].entries, 5u);

    remove_catalog(f.store, "sota");
    EXPECT_EQ(f.programs(), (std::vector<std::string>{"PGA", "WWFF"}));
    EXPECT_FALSE(f.raw(catalog_key("SOTA")));
    // The second removal finds nothing and must fail rather than pass silently.
    EXPECT_EQ(outcome([&] { remove_catalog(f.store, "SOTA"); }), "nie ma katalogu dla tego programu");
}

TEST(CatalogLibrary, RefusalsStoreNothing) {
    Library f;
    struct Case {
        std::string text, message;
    };
    // One byte over the limit. The expected message is the size one, so length is judged before
    // the blank text could fail as YAML.
    std::string big(kMaxFileBytes + 1, ' ');
    // Broken syntax and a wrong type (version '1' is a string, not a number) share one message,
    // while a well-formed file with a mixed-case program gets its own.
    const std::vector<Case> cases = {
        {"", "a directory file must be from 1 B to 16 MiB"},
        {big, "a directory file must be from 1 B to 16 MiB"},
        {"format: [", "invalid YAML/JSON directory file"},
        {"format: quillorane/1\nid: a\nname: b\nprogram: P\nversion: '1'\nentries: [{code: A}]\n",
         "invalid YAML/JSON directory file"},
        {yaml_catalog("Pga"), "the directory's program must be a name in capitals, e.g. PGA"},
    };
    for (const Case& k : cases) EXPECT_EQ(outcome([&] { install_catalog(f.store, k.text); }), k.message);
    // The list row must be absent altogether: a refused install may not leave even an empty list.
    EXPECT_FALSE(f.raw(store::meta_keys::reference_catalogs));
    // The reader's own message stays with the error as its cause.
    try {
        install_catalog(f.store, "format: quillorane/1\n<<: {}\n");
        // Reached only if the install did not throw.
        ADD_FAILURE();
    } catch (const Error& e) {
        ASSERT_TRUE(e.cause());
        EXPECT_EQ(std::string(e.cause()->what()).substr(0, 14), "unknown field ");
    }
}

TEST(CatalogLibrary, SixteenCatalogsAtMost) {
    Library f;
    // Fills the store with P0 to P15, exactly the limit, so the next new program is the
    // seventeenth.
    for (int i = 0; i < 16; ++i) install_catalog(f.store, yaml_catalog("P" + std::to_string(i)));
    const std::string before = *f.raw(store::meta_keys::reference_catalogs);
    EXPECT_EQ(outcome([&] { install_catalog(f.store, yaml_catalog("NEW")); }), "the limit of 16 directories has been reached");
    set_interface_language(Language::Polish);
    EXPECT_EQ(outcome([&] { install_catalog(f.store, yaml_catalog("NEW")); }), "limit 16 katalogów został osiągnięty");
    set_interface_language(Language::English);
    EXPECT_EQ(*f.raw(store::meta_keys::reference_catalogs), before);
    EXPECT_FALSE(f.raw(catalog_key("NEW")));
    // Replacing is still allowed when full, since the count stays at 16, and P7 keeps index 7.
    install_catalog(f.store, yaml_catalog("P7", "Replaced", 9));
    const std::vector<Summary> list = read_catalog_store(f.store);
    ASSERT_EQ(list.size(), 16u);
    EXPECT_EQ(list[7].name, "Replaced");
}

TEST(CatalogLibrary, FormerLayoutMovesOnFirstUse) {
    Library f;
    Catalog first = parse_catalog_file(yaml_catalog("PGA", "First"));
    Catalog second = parse_catalog_file(yaml_catalog("PGA", "Second", 4));
    Catalog lower = first;
    lower.program = "sota";  // former catalogs are not checked again
    // The former layout is one row holding an array of wrapped catalogs. PGA appears twice, and
    // the second carries an extra "kept" field that must not stop the move.
    store::put_meta(f.c(), store::meta_keys::reference_catalogs_v1,
                    std::string_view("[{\"catalog\":" + serialize_catalog(first) + "},{\"catalog\":" + serialize_catalog(second) +
                                     ",\"kept\":1},{\"catalog\":" + serialize_catalog(lower) + "}]"));
    // This read performs the move. Three former entries become two: the later PGA wins with its 4
    // entries, and "sota" keeps its lower case.
    const std::vector<Summary> list = read_catalog_store(f.store);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name, "Second");
    EXPECT_EQ(list[0].entries, 4u);
    EXPECT_EQ(list[1].program, "sota");
    EXPECT_FALSE(f.raw(store::meta_keys::reference_catalogs_v1));
    EXPECT_EQ(load_reference_catalog(f.store, "PGA"), second);
    // Found as install finds it: "SOTA" loads the catalog stored under "sota".
    EXPECT_EQ(load_reference_catalog(f.store, "SOTA"), lower);

    // Installing "SOTA" replaces the former "sota" in place and leaves no row behind under the old key.
    install_catalog(f.store, yaml_catalog("SOTA", "New"));
    EXPECT_EQ(f.programs(), (std::vector<std::string>{"PGA", "SOTA"}));
    EXPECT_FALSE(f.raw(catalog_key("sota")));
    EXPECT_TRUE(f.raw(catalog_key("SOTA")));

    // Two programs that differ in letter case leave only the later, and its row alone.
    std::vector<Summary> rows = {summarize_catalog(first), summarize_catalog(lower)};
    rows[1].program = "pga";
    // "PGA" and "pga" both match "Pga", so one call empties the list.
    drop_program_catalogs(rows, "Pga");
    EXPECT_TRUE(rows.empty());
}

TEST(CatalogLibrary, DamagedFormerLayoutFailsAndChangesNothing) {
    Library f;
    install_catalog(f.store, yaml_catalog("PGA"));
    store::put_meta(f.c(), store::meta_keys::reference_catalogs_v1, std::string_view(R"([{"catalog":{"id":1}}])"));
    // Reading has to fail because the catalog's id is a number; the exact message is left open.
    EXPECT_NE(outcome([&] { read_catalog_store(f.store); }), "ok");
    EXPECT_TRUE(f.raw(store::meta_keys::reference_catalogs_v1));
    // The list is read from the raw row, since read_catalog_store would try the move again and
    // fail. The PGA summary installed earlier must still be there.
    EXPECT_EQ(read_summaries(*f.raw(store::meta_keys::reference_catalogs)).size(), 1u);
}

}  // namespace
}  // namespace vantrel::catalog
