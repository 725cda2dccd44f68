/*
 * Tests that evaluate award programs over small hand-built logs, then write, read and trim the
 * resulting reports. A rule pack is assembled from JSON pieces and passed with contact views, a
 * credit state and a catalog source to the evaluation. Its report is checked for included ids,
 * band results, grid and completion. The later tests cover the credit digest, the check of a
 * signed definition, and the text form of a report, where a real evaluation supplies the base
 * record and the test overwrites members. Expected lists are compared whole, so order matters as
 * much as content.
 */
#include <gtest/gtest.h>

#include <optional>

#include <string>
#include <vector>

#include "crypto/hash.h"
#include "base/error.h"
#include "base/language.h"
#include "json/writer.h"
#include "programs/evaluate.h"
#include "programs/report.h"
#include "rules/load.h"
#include "testing/contact.h"

using namespace vantrel;
using namespace vantrel::programs;

namespace {

// The number goes into the last byte and the other bytes stay zero, so ids sort in the order of
// their numbers. The cast keeps eight bits: 256 would give the same id as 0.
Uuid id_of(int n) {
    Uuid u;
    u.bytes[15] = uint8_t(n);
    return u;
}

// The DXCC field is left unset, not set to empty, when no code is given. Such a contact has no
// entity for a program that counts by dxcc, which the "DXCC entities" case relies on.
model::Qso contact(const std::string& call, const std::string& band, const std::string& dxcc = "") {
    model::Qso q = vantrel::testing::contact({.call = call, .start_utc = "2026-01-10T10:00:00Z", .band = band});
    if (!dxcc.empty()) q.fields["DXCC"] = dxcc;
    return q;
}

// Wraps a contact as a view with one variant and sets neither the conflict nor the deleted flag;
// tests that need those set them afterwards. The same 64-letter text serves every view, so views
// are told apart by id alone.
store::QsoView live(int n, model::Qso q) {
    store::QsoView v;
    v.id = id_of(n);
    v.variants.push_back({std::string(64, 'a'), Uuid{}, store::Change::put(std::move(q))});
    return v;
}

// The body is pasted after a trailing comma and before the closing brace, so it must be a list of
// JSON members without outer braces or an end comma. The digest is taken from the rules as read; a
// test that edits the rules later keeps the earlier digest unless it sets a new one.
Program program_of(const std::string& body) {
    Program p;
    p.rules = rules::read_rule_pack_json(
        R"({"format":"corbisk/3","id":"club.award","name":"Award","version":1,"role":"hunter",)" + body + "}");
    p.digest = rules::rule_pack_digest(p.rules);
    return p;
}

// One point for each distinct entity, with no minimum score. It ends without a comma, so it has to
// be the last piece of a body; a filter goes in front and brings its own comma.
const std::string kDxcc = R"("scoring":{"points":1,"unique_by":["dxcc"]},"requirements":{"minimum_score":0,"required_calls":[]})";

catalog::Entry entry(std::string code, std::string name = "", bool retired = false) {
    return catalog::Entry{std::move(code), std::move(name), "", retired};
}

// Entries keep the order given here. The expected grid rows and missing lists follow that order,
// so reordering a test's entries changes its results.
catalog::Catalog catalog_of(const std::string& program, std::vector<catalog::Entry> entries) {
    catalog::Catalog c;
    c.format = "quillorane/1";
    c.id = program + ".list";
    c.name = program + " list";
    c.program = program;
    c.version = 1;
    c.entries = std::move(entries);
    return c;
}

// Catalogs by program code; counts what the evaluation asks for.
class FakeCatalogs final : public ReferenceCatalogs {
public:
    // The returned pointers point into this map. They stay good while the object lives and the
    // entry is not erased or replaced, because std::map does not move its nodes on insertion.
    std::map<std::string, catalog::Catalog> installed;
    std::map<std::string, int> asked;
    const catalog::Catalog* find(std::string_view code) override {
        // Counted before the lookup, so a code with no installed catalog shows up in the counts
        // too.
        ++asked[std::string(code)];
        const auto it = installed.find(std::string(code));
        return it == installed.end() ? nullptr : &it->second;
    }
};

std::vector<std::string> codes(const std::vector<catalog::Entry>& entries) {
    std::vector<std::string> out;
    for (const catalog::Entry& e : entries) out.push_back(e.code);
    return out;
}

// Four contacts with one entity on four bands, and only LoTW counts as credit. The LoTW contact
// lands in the confirmed cell, the one with a paper card in the other cell, and the two without
// any confirmation in the worked cells.
TEST(EvaluateProgram, GridWithLotwOnlyCredit) {
    set_interface_language(Language::English);
    Program p = program_of(R"("filter":{"confirmed_only":true,"credit":["lotw"]},)" + kDxcc);
    model::Qso lotw = contact("QA1A", "20m", "291");
    lotw.fields["LOTW_QSL_RCVD"] = "Y";
    model::Qso card = contact("QA1B", "40m", "291");
    card.fields["QSL_RCVD"] = "Y";
    const std::vector<store::QsoView> views{live(1, lotw), live(2, card), live(3, contact("QA1C", "15m", "291")),
                                            live(4, contact("QA1D", "80m", "291"))};
    NoCatalogs none;
    const Report r = evaluate_program_views(p, views, CreditState{std::string(64, 'c'), {}}, none);
    ASSERT_TRUE(r.grid);
    EXPECT_EQ(r.grid->label, "Entity");
    EXPECT_TRUE(r.grid->dxcc);
    // With no band filter the grid has these nine columns, whether or not anything was worked on
    // them. The cell lists below follow the column order, which is why 80m comes before 15m in the
    // worked list.
    EXPECT_EQ(r.grid->bands, (std::vector<std::string>{"160m", "80m", "40m", "20m", "17m", "15m", "12m", "10m", "6m"}));
    ASSERT_EQ(r.grid->rows.size(), 1u);
    EXPECT_EQ(r.grid->rows[0].confirmed, (std::vector<std::string>{"20m"}));
    EXPECT_EQ(r.grid->rows[0].other, (std::vector<std::string>{"40m"}));
    EXPECT_EQ(r.grid->rows[0].worked, (std::vector<std::string>{"80m", "15m"}));
    ASSERT_EQ(r.grid->contacts.size(), 4u);
    // Byte order compares text, so "15m" comes before "20m", "40m" and "80m", unlike the column
    // order above.
    EXPECT_EQ(r.grid->contacts[0].band, "15m");  // cells in (value, band) byte order
    EXPECT_EQ(r.evaluation.included, (std::vector<Uuid>{id_of(1)}));
    EXPECT_EQ(r.confirmed_score, 1u);
    // All four contacts carry entity 291 and a distinct entity earns one point, so more contacts
    // with it cannot raise the score.
    EXPECT_EQ(r.worked_score, 1u);
    // The card contact is counted here with the two unconfirmed ones: under a LoTW-only credit
    // list its card is no confirmation, although the grid still shows it apart.
    EXPECT_EQ(r.exclusions, (std::map<std::string, uint64_t>{{"no recorded confirmation", 3}}));
    EXPECT_EQ(r.log_digest, std::string(64, 'c'));
    EXPECT_FALSE(r.completion);
}

TEST(EvaluateProgram, EntitiesBandsAndCounts) {
    Program p = program_of(R"("filter":{"start_utc":"2026-01-01T00:00:00Z"},)" + kDxcc);
    model::Qso early = contact("QA1F", "20m", "7");
    // A year before the filter's start. The date that contact() gives the others, 10 January 2026,
    // lies inside the window.
    early.start_utc = "2025-01-01T00:00:00Z";
    // Id 9 stands first and id 1 last, so the expected contact for entity 291 comes out only if
    // the evaluation works in id order and not in the order of the views.
    std::vector<store::QsoView> views{
        live(9, contact("QA1A", "20m", "291")), live(2, contact("QA1B", "20m", "100")), live(3, contact("QA1C", "20m", "1")),
        live(4, contact("QA1D", "20m", "291")), live(5, contact("QA1E", "20m", "100")), live(6, early),
        live(7, contact("QA1G", "20M", "5")),   live(8, contact("QA1H", "11m", "6")),   live(1, contact("QA1I", "40m", "291")),
    };
    store::QsoView conflicted = live(10, contact("QA1J", "17m", "2"));
    conflicted.conflict = true;
    views.push_back(conflicted);
    NoCatalogs none;
    const Report r = evaluate_program_views(p, views, CreditState{}, none);
    std::vector<std::string> entities;
    for (const Entity& e : r.entities) entities.push_back(e.dxcc);
    // Text order, so "100" and "291" come before "5". Entity 7 is missing because its contact is
    // outside the window, and entity 2 because its contact is in conflict.
    EXPECT_EQ(entities, (std::vector<std::string>{"1", "100", "291", "5", "6"}));
    // The entity's contact is the first included one in id order: 291 from the 40m contact (id 1).
    EXPECT_EQ(r.entities[2].call, "QA1I");
    std::vector<std::string> bands;
    for (const BandResult& b : r.bands) bands.push_back(b.band);
    // The spelling in the log is kept, so "20M" and "20m" are separate results placed side by
    // side, the capital first by byte order. The conflicted contact gives no 17m result.
    EXPECT_EQ(bands, (std::vector<std::string>{"40m", "20M", "20m", "11m"}));
    const BandResult& twenty = r.bands[2];
    // Three included, two duplicates, one outside the window.
    EXPECT_EQ(twenty.qso_count, 5u);
    // Ids 2, 3, 4, 5 and 9 make the count of five, while the early contact 6 adds nothing. Among
    // them are the distinct entities 100, 1 and 291, hence a score of three, even though the
    // contact that stands for 291 in the whole log was made on 40m.
    EXPECT_EQ(twenty.worked_score, 3u);
    EXPECT_EQ(r.exclusions.at("unresolved conflict"), 1u);
    EXPECT_EQ(r.exclusions.at("outside time/band/mode filter"), 1u);
    // No catalog: rows for the worked values only, in byte order; 11m is no column.
    ASSERT_TRUE(r.grid);
    std::vector<std::string> rows;
    for (const GridRow& row : r.grid->rows) rows.push_back(row.value);
    EXPECT_EQ(rows, (std::vector<std::string>{"1", "100", "291", "5", "6"}));
    EXPECT_TRUE(std::find(r.grid->bands.begin(), r.grid->bands.end(), "11m") == r.grid->bands.end());
    // Row 4 is entity 6, worked only on 11m. The value keeps its row although no column can show
    // its contact.
    EXPECT_EQ(r.grid->rows[4].confirmed, (std::vector<std::string>{}));
}

TEST(EvaluateProgram, DxccCatalogRowsAndRetiredEntities) {
    Program p = program_of(kDxcc);
    FakeCatalogs catalogs;
    // Rows follow the catalog's order: byte order would put "291" before "3". Entities 2 and 3 are
    // both retired, but only 3 is worked, which tells the two treatments apart.
    catalogs.installed["DXCC"] = catalog_of(
        "DXCC", {entry("1", "CANADA"), entry("2", "ABU AIL", true), entry("3", "AFGHANISTAN", true), entry("291", "USA")});
    const std::vector<store::QsoView> views{live(1, contact("QA1A", "20m", "3")), live(2, contact("QA1B", "40m", "1")),
                                            live(3, contact("QA1C", "20m", "999"))};
    const Report r = evaluate_program_views(p, views, CreditState{}, catalogs);
    ASSERT_TRUE(r.grid);
    std::vector<std::string> rows;
    for (const GridRow& row : r.grid->rows) rows.push_back(row.value);
    // Every current entity, worked or not; a retired one only when worked; 999 is no row.
    EXPECT_EQ(rows, (std::vector<std::string>{"1", "3", "291"}));
    // The contact has no confirmation at all. This program does not ask for one, so every included
    // contact fills a confirmed cell.
    EXPECT_EQ(r.grid->rows[1].confirmed, (std::vector<std::string>{"20m"}));
    // The completion compares the entities with the same catalog, read once for both.
    ASSERT_TRUE(r.completion);
    EXPECT_EQ(r.completion->catalog_id, "DXCC.list");
    // Retired entries are outside the total: only 1 and 291 are current. Working entity 3 puts it
    // in the retired list, not in held, and the unworked retired entity 2 is listed nowhere.
    EXPECT_EQ(r.completion->total, 2u);
    EXPECT_EQ(codes(r.completion->held), (std::vector<std::string>{"1"}));
    EXPECT_EQ(codes(r.completion->missing), (std::vector<std::string>{"291"}));
    EXPECT_EQ(codes(r.completion->retired), (std::vector<std::string>{"3"}));
    EXPECT_EQ(r.completion->unknown, (std::vector<std::string>{"999"}));
    // Comparing the whole map also shows that a program counting by dxcc asks for no catalog other
    // than this one.
    EXPECT_EQ(catalogs.asked, (std::map<std::string, int>{{"DXCC", 2}}));
}

// Runs the same log against programs that differ in reference program, role, counted field and
// dimension, to pin down which catalog the completion is measured with.
TEST(EvaluateProgram, WhichCatalogCompletes) {
    // An empty unique_by makes the worked call the entity, so the completion of these cases has to
    // come from a reference program or a counted field, if there is one.
    const std::string any_call =
        R"("scoring":{"points":1,"unique_by":[]},"requirements":{"minimum_score":0,"required_calls":[]})";
    // One contact carries references for every reference case. The lower-case "sota" must still
    // match the program SOTA, the side decides between hunter and activator, SPFF counts towards
    // WWFF, and PGA has no installed catalog.
    model::Qso both = contact("QA1A", "20m", "291");
    both.references = {{"sota", "SP/BZ-001", model::Side::Remote},
                       {"SOTA", "SP/BZ-002", model::Side::Local},
                       {"SPFF", "SPFF-0001", model::Side::Remote},
                       {"PGA", "PG-1", model::Side::Remote}};
    model::Qso zone = contact("QA1B", "20m");
    zone.fields["CQZ"] = "3";
    model::Qso outside = contact("QA1C", "40m");
    // 77 lies outside the range 1 to 4 of the counted field. In the case that counts by the field
    // it is neither held nor unknown.
    outside.fields["CQZ"] = "77";
    // The deleted contact has a reference that the SOTA catalog lists. If it were counted,
    // SP/BZ-003 would turn up among the held codes.
    store::QsoView trashed = live(4, contact("QA1D", "20m"));
    trashed.variants[0].change.qso.references = {{"SOTA", "SP/BZ-003", model::Side::Remote}};
    trashed.deleted = true;
    const std::vector<store::QsoView> views{live(1, both), live(2, zone), live(3, outside), trashed};

    FakeCatalogs catalogs;
    catalogs.installed["SOTA"] = catalog_of("SOTA", {entry("SP/BZ-001"), entry("SP/BZ-002"), entry("SP/BZ-003")});
    catalogs.installed["WWFF"] = catalog_of("WWFF", {entry("SPFF-0001"), entry("SPFF-0002")});
    catalogs.installed["DXCC"] = catalog_of("DXCC", {entry("291")});
    // The last member defaults to true, so only the cases that expect no completion have to give
    // it.
    struct Case {
        std::string name, body;
        std::vector<std::string> held;
        std::vector<std::string> unknown;
        bool completion = true;
    };
    const std::vector<Case> cases = {
        {"hunter: remote side", R"("reference_program":"SOTA",)" + any_call, {"SP/BZ-001"}, {}},
        {"activator: local side", R"("reference_program":"SOTA",)" + any_call, {"SP/BZ-002"}, {}},
        {"WWFF family", R"("reference_program":"WWFF",)" + any_call, {"SPFF-0001"}, {}},
        {"no catalog for the reference program", R"("reference_program":"PGA",)" + any_call, {}, {}, false},
        {"DXCC entities", kDxcc, {"291"}, {}},
        {"counted field values",
         R"("field":{"adif":"CQZ","label":"Zone","values":{"range":[1,4]}},"scoring":{"points":1,"unique_by":["field"]},"requirements":{"minimum_score":0,"required_calls":[]})",
         {"3"},
         {}},
        // The entities' values meet the field's values whatever the dimension: calls are unknown.
        {"counted field, another dimension",
         R"("field":{"adif":"CQZ","label":"Zone","values":{"range":[1,4]}},)" + any_call,
         {},
         {"QA1A", "QA1B", "QA1C"}},
        {"no catalog at all", any_call, {}, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Program p = program_of(c.body);
        // program_of writes the role as hunter, so the activator case is switched after parsing,
        // by the start of its name. Renaming that case would make it run as a hunter.
        if (c.name.starts_with("activator")) p.rules.role = rules::Role::Activator;
        const Report r = evaluate_program_views(p, views, CreditState{}, catalogs);
        ASSERT_EQ(r.completion.has_value(), c.completion);
        // The remaining checks dereference the completion, which is empty for these cases.
        if (!c.completion) continue;
        EXPECT_EQ(codes(r.completion->held), c.held);
        EXPECT_EQ(r.completion->unknown, c.unknown);
    }
    // The counted field's catalog is made from the package, values in the order given.
    const Report counted = evaluate_program_views(program_of(cases[5].body), views, CreditState{}, catalogs);
    EXPECT_EQ(counted.completion->catalog_id, "club.award.values");
    EXPECT_EQ(counted.completion->catalog_name, "Zone");
    EXPECT_EQ(counted.completion->source, "Award");
    EXPECT_EQ(codes(counted.completion->missing), (std::vector<std::string>{"1", "2", "4"}));
}

TEST(EvaluateProgram, GridColumnsAndRowSources) {
    // Bands in the first argument replace the default columns. Names are brought to lower case and
    // 11m is dropped, which leaves two columns.
    EXPECT_EQ(grid_columns({"20M", "2m", "11m"}, {}), (std::vector<std::string>{"20m", "2m"}));
    // With the first argument empty, the nine default columns are extended by the second
    // argument's bands. 60m and 30m are put in their places by wavelength, not added at the end.
    EXPECT_EQ(grid_columns({}, {{"60m"}, {"30M"}}),
              (std::vector<std::string>{"160m", "80m", "60m", "40m", "30m", "20m", "17m", "15m", "12m", "10m", "6m"}));
    // A remote_call program has no grid; a counted field program rows from its values.
    NoCatalogs none;
    const std::vector<store::QsoView> views{live(1, contact("QA1A", "20m"))};
    EXPECT_FALSE(
        evaluate_program_views(
            program_of(R"("scoring":{"points":1,"unique_by":[]},"requirements":{"minimum_score":0,"required_calls":[]})"), views,
            CreditState{}, none)
            .grid);
    model::Qso zone = contact("QA1A", "20m");
    zone.fields["CQZ"] = "3";
    const Report counted = evaluate_program_views(
        program_of(
            R"("field":{"adif":"CQZ","label":"Zone","values":{"range":[1,4]}},"scoring":{"points":1,"unique_by":["field"]},"requirements":{"minimum_score":0,"required_calls":[]})"),
        {live(1, zone)}, CreditState{}, none);
    ASSERT_TRUE(counted.grid);
    EXPECT_EQ(counted.grid->label, "Zone");
    EXPECT_FALSE(counted.grid->dxcc);
    // The range gives four rows even though one value was worked and no catalog is installed; row
    // 2 is the value 3.
    ASSERT_EQ(counted.grid->rows.size(), 4u);
    EXPECT_EQ(counted.grid->rows[2].value, "3");
    EXPECT_EQ(counted.grid->rows[2].confirmed, (std::vector<std::string>{"20m"}));
}

// Compares three ways a contact can fail to count: another station's call, the deleted flag, and a
// variant that is itself a deletion. They leave different traces in the evaluation.
TEST(EvaluateProgram, StationFilterAndEntityDimension) {
    Program p = program_of(R"("scoring":{"points":1,"unique_by":[]},"requirements":{"minimum_score":0,"required_calls":[]})");
    p.station_callsign = "SP1ABC";
    model::Qso other = contact("QA1B", "20m");
    other.station_callsign = "SP2XYZ";
    store::QsoView trashed = live(3, contact("QA1C", "20m"));
    trashed.deleted = true;
    store::QsoView gone;
    gone.id = id_of(4);
    // Built by hand because live() wraps a contact in a put, while this variant holds no contact.
    gone.variants.push_back({std::string(64, 'b'), Uuid{}, store::Change::deletion()});
    NoCatalogs none;
    const Report r =
        evaluate_program_views(p, {live(1, contact("QA1A", "20m")), live(2, other), trashed, gone}, CreditState{}, none);
    EXPECT_EQ(r.evaluation.included, (std::vector<Uuid>{id_of(1)}));
    // Only the flagged contact is given a reason. The other station's contact 2 and the deletion 4
    // appear in neither list, so the sum of included and excluded can be less than the number of
    // views.
    EXPECT_EQ(r.evaluation.excluded, (std::map<Uuid, std::string>{{id_of(3), "deleted"}}));
    ASSERT_EQ(r.entities.size(), 1u);
    EXPECT_EQ(r.entities[0].dxcc, "QA1A");  // remote_call stands in when unique_by is empty
}

TEST(CreditDigest, CanonicalArray) {
    const std::string log(64, 'e');
    // The hashed text is a compact JSON array of the log digest, an object of sources by contact
    // id, and a fixed tag. With no sources the object is still written, as {}.
    EXPECT_EQ(credit_digest_of(log, {}), crypto::sha256_hex("[\"" + log + "\",{},\"credit/1\"]"));
    // Id 2 is given first but id 1 is written first, so the ids are ordered. The source names keep
    // the order given, as "Plik" would otherwise precede "QRZ". A contact with an empty list still
    // has its place in the text.
    const rules::ConfirmationSources sources{{id_of(2), {"QRZ", "Plik"}}, {id_of(1), {}}};
    EXPECT_EQ(credit_digest_of(log, sources), crypto::sha256_hex("[\"" + log + "\",{\"" + id_of(1).str() + "\":[],\"" +
                                                                 id_of(2).str() + "\":[\"QRZ\",\"Plik\"]},\"credit/1\"]"));
}

TEST(CheckProgramDefinition, SignatureAndStoredDefinition) {
    set_interface_language(Language::English);
    Program p = program_of(kDxcc);
    // FAIL is reached only if the check does not throw; without it a check that accepts an
    // unsigned program would pass this test unnoticed.
    try {
        check_program_definition(p);
        FAIL();
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "This program has no author signature. Import the signed definition.");
    }
    p.signed_pack = rules::sign_rule_pack(p.rules, std::string(64, '1'));
    EXPECT_NO_THROW(check_program_definition(p));
    // Each copy breaks one link. The first changes the rules but keeps the signed pack and digest;
    // the second keeps the rules and changes the digest alone. Both must be refused with the same
    // message.
    Program changed = p;
    changed.rules.name = "Other";
    Program wrong_digest = p;
    wrong_digest.digest = std::string(64, '0');
    for (const Program& bad : {changed, wrong_digest}) {
        try {
            check_program_definition(bad);
            // ADD_FAILURE lets the loop go on to the second program, where FAIL would leave the
            // test.
            ADD_FAILURE();
        } catch (const Error& e) {
            EXPECT_STREQ(e.what(), "The saved definition differs from the signed program");
        }
    }
}

// Every member of a report and of the records inside it in its written place: the program and
// its evaluation as their own writers give them, the rest below; a missing grid is left out,
// a missing completion and signature are null. Each text reads back.
TEST(ReportRecord, EveryMemberIsWrittenInItsPlace) {
    Program p = program_of(kDxcc);
    p.station_callsign = "SP1ABC";
    p.active = true;
    NoCatalogs none;
    Report r = evaluate_program_views(p, {live(1, contact("QA1A", "20m", "291"))}, CreditState{}, none);
    // The largest 64-bit value has to be written and read digit for digit; a detour through a
    // double would change it.
    r.confirmed_score = 18446744073709551615ull;
    r.worked_score = 2;
    r.target = 3;
    r.exclusions = {{"no band", 4}, {"", 0}};
    // The default-built second record shows that empty members are written and not left out. The
    // band results, grid rows and grid contacts below do the same.
    r.entities = {Entity{"291", "QA1A", "20m", "FT8", "2026-01-01T00:00:00Z"}, Entity{}};
    r.warnings = {"w \"1\"", "é"};
    r.calculated_at = "2026-12-16T00:00:00Z";
    r.log_digest = std::string(64, 'f');
    r.bands = {BandResult{"20m", 1, 2, 3, 4}, BandResult{}};
    catalog::Completion c;
    c.catalog_id = "SP";
    // The totals stay at 0 although an entry is held, and the expected text says so: the writer
    // copies the totals as they are, and it is trim_completion that raises them.
    c.held = {entry("SP-1", "A")};
    c.groups = {catalog::GroupCompletion{"g", 1, 1}};
    Grid g;
    g.label = "Band";
    g.bands = {"20m", "40m"};
    g.rows = {GridRow{"291", {"20m"}, {}, {"20m", "40m"}}, GridRow{}};
    g.dxcc = true;
    g.contacts = {GridContacts{"291", "20m", {id_of(1), id_of(2)}}, GridContacts{}};

    struct Case {
        const char* what;
        std::optional<catalog::Completion> completion;
        std::optional<Grid> grid;
        std::string rest;
    };
    // Starts with a brace because the program and evaluation are cut from the parsed object before
    // it is printed again. The exclusions come out in map order, so the empty reason precedes "no
    // band".
    const std::string members =
        R"({"confirmed_score":18446744073709551615,"worked_score":2,"target":3,"exclusions":{"":0,)"
        R"("no band":4},"entities":[{"dxcc":"291","call":"QA1A","band":"20m","mode":"FT8",)"
        R"("date":"2026-01-01T00:00:00Z"},{"dxcc":"","call":"","band":"","mode":"","date":""}],)"
        R"("warnings":["w \"1\"","é"],"calculated_at":"2026-12-16T00:00:00Z",)"
        R"("log_digest":"ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",)"
        R"("bands":[{"band":"20m","score":1,"confirmed_score":2,"worked_score":3,"qso_count":4},{"band":"",)"
        R"("score":0,"confirmed_score":0,"worked_score":0,"qso_count":0}],)";
    const std::vector<Case> cases = {
        {"with completion and grid", c, g,
         members + R"("completion":{"catalog_id":"SP","catalog_name":"","source":"","total":0,"held":[{"code":"SP-1",)"
                   R"("name":"A"}],"missing":[],"unknown":[],"held_total":0,"missing_total":0,"unknown_total":0,)"
                   R"("retired":[],"groups":[{"group":"g","total":1,"held":1}]},"grid":{"label":"Band","bands":["20m",)"
                   R"("40m"],"rows":[{"value":"291","confirmed":["20m"],"other":[],"worked":["20m","40m"]},)"
                   R"({"value":"","confirmed":[],"other":[],"worked":[]}],"dxcc":true,"contacts":[{"value":"291",)"
                   R"("band":"20m","ids":["00000000-0000-0000-0000-000000000001",)"
                   R"("00000000-0000-0000-0000-000000000002"]},{"value":"","band":"","ids":[]}]}})"},
        {"neither", std::nullopt, std::nullopt, members + R"("completion":null})"},
    };
    for (const Case& k : cases) {
        r.completion = k.completion;
        r.grid = k.grid;
        const std::string text = serialize_report(r);
        json::Value v = json::parse_value(text);
        ASSERT_EQ(v.members.at(0).key, "program");
        EXPECT_EQ(json::compact(v.members.at(0).value), json::compact(to_value(p)));
        ASSERT_EQ(v.members.at(1).key, "evaluation");
        EXPECT_EQ(json::compact(v.members.at(1).value), json::compact(rules::to_value(r.evaluation)));
        // These two members were compared with their own writers above. What remains is printed
        // again and compared with the literal text, which fixes both names and order.
        v.members.erase(v.members.begin(), v.members.begin() + 2);
        EXPECT_EQ(json::compact(v), k.rest) << k.what;
        EXPECT_EQ(read_report(text), r) << k.what;
        // The reply form must be the declared form with every object's keys sorted and nothing
        // else changed. Both sides are printed compactly so that the order of members is compared
        // too.
        EXPECT_EQ(json::compact(report_to_value(r)), json::compact(json::parse_value(json::sorted(to_value(r)))));
    }
    Program bare = program_of(kDxcc);
    const std::string program = json::compact(to_value(bare));
    const std::string rules_text = json::compact(rules::to_value(bare.rules));
    EXPECT_EQ(program, R"({"digest":")" + bare.digest + R"(","rules":)" + rules_text +
                           R"(,"station_callsign":"","signed":null,"active":false})");
    EXPECT_EQ(serialize_programs({bare, p}), "[" + program + "," + json::compact(to_value(p)) + "]");
    EXPECT_EQ(serialize_author_key(AuthorKey{id_of(3), std::string(64, 'a')}),
              R"({"id":"00000000-0000-0000-0000-000000000003","public":")" + std::string(64, 'a') + R"("})");
}

TEST(ReportRecord, FormsReadingAndTrim) {
    Program p = program_of(kDxcc);
    NoCatalogs none;
    Report r = evaluate_program_views(p, {live(1, contact("QA1A", "20m", "291"))}, CreditState{}, none);
    r.grid.reset();
    const std::string text = serialize_report(r);
    EXPECT_EQ(text.find("\"grid\""), std::string::npos);
    EXPECT_NE(text.find("\"completion\":null"), std::string::npos);
    EXPECT_NE(text.find("\"signed\":null"), std::string::npos);
    EXPECT_EQ(read_report(text), r);
    // An unknown key reads; malformed JSON under it does not.
    std::string extra = text;
    // Position 1 is just after the opening brace, so the added member comes before those the
    // reader knows.
    extra.insert(1, R"("later":{"x":[1,2]},)");
    EXPECT_EQ(read_report(extra), r);
    std::string broken = text;
    // The stray comma is inside a value that the reader skips, so skipping still has to check the
    // syntax.
    broken.insert(1, R"("later":{"x":[1,},)");
    EXPECT_THROW(read_report(broken), Error);
    EXPECT_EQ(read_report(text + " \n"), r);
    EXPECT_THROW(read_report(text + " 1"), Error);

    catalog::Completion completion;
    // 250 and 201 entries are over the limit of 200, the second by just one, and 150 is below it.
    for (int i = 0; i < 250; ++i) completion.held.push_back(entry(std::to_string(i)));
    for (int i = 0; i < 150; ++i) completion.missing.push_back(entry(std::to_string(i)));
    for (int i = 0; i < 201; ++i) completion.unknown.push_back(std::to_string(i));
    // Already higher than the list's length. Trimming only raises a total, so 400 stays, while the
    // held total goes from 0 to 250.
    completion.missing_total = 400;
    completion.retired.assign(300, catalog::Entry{"R", "", "", true});
    r.completion = completion;
    const Report trimmed = trim_report(r);
    EXPECT_TRUE(trimmed.evaluation.included.empty());
    EXPECT_TRUE(trimmed.evaluation.excluded.empty());
    EXPECT_EQ(trimmed.completion->held.size(), 200u);
    EXPECT_EQ(trimmed.completion->held_total, 250u);
    EXPECT_EQ(trimmed.completion->missing.size(), 150u);
    EXPECT_EQ(trimmed.completion->missing_total, 400u);
    EXPECT_EQ(trimmed.completion->unknown.size(), 200u);
    EXPECT_EQ(trimmed.completion->unknown_total, 201u);
    EXPECT_EQ(trimmed.completion->retired.size(), 300u);  // retired and groups are not cut
    // The stored form reads back with its completion, which skips keys it does not know.
    EXPECT_EQ(read_report(serialize_report(trimmed)), trimmed);
    std::string later = serialize_report(trimmed);
    // 14 is the length of the searched text, so the new key lands just inside the completion's
    // opening brace.
    later.insert(later.find("\"completion\":{") + 14, R"("later":1,)");
    EXPECT_EQ(read_report(later), trimmed);
    // A second trim sees 200 held entries but a total of 250, and must not lower it.
    EXPECT_EQ(trim_report(trimmed), trimmed);
    // The counts by reason stay when the list of excluded contacts is emptied.
    EXPECT_EQ(trimmed.exclusions, r.exclusions);
}

TEST(ReportRecord, DefaultsAndRefusals) {
    const std::string program =
        R"({"digest":"d","rules":{"format":"corbisk/2","id":"a","name":"A","version":1,"role":"hunter"},"station_callsign":""})";
    // "signed" and "active" are missing from the text, and the reader takes them as no signature
    // and not active.
    const Program p = read_program_list("[" + program + "]").at(0);
    EXPECT_FALSE(p.signed_pack);
    EXPECT_FALSE(p.active);
    // A record may also be given as an array in member order. The two-letter key shows that the
    // reader does not check the key's length.
    const AuthorKey k = read_author_key(R"(["00000000-0000-4000-8000-000000000001","ab"])");
    EXPECT_EQ(k.public_key, "ab");
    try {
        read_author_key(R"(["00000000-0000-4000-8000-000000000001"])");
        FAIL();
    } catch (const Error& e) {
        // Only the start of the message is compared, as the reader adds the position after it.
        EXPECT_EQ(std::string(e.what()).rfind("invalid length 1, expected struct AuthorKey with 2 elements", 0), 0u) << e.what();
    }
    try {
        read_report(R"([)" + program + R"(,{}])");
        FAIL();
    } catch (const Error& e) {
        // Not the evaluation's fault: its fields are checked first; the record names its own.
        EXPECT_NE(std::string(e.what()).find("missing field"), std::string::npos) << e.what();
    }
}

}  // namespace
