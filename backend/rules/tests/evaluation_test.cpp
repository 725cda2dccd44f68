/*
 * Runs rule packs over small hand-made logs and checks the whole evaluation record: who is
 * included, why others are not, the totals, the digests and the engine label. The helpers build
 * each log from numbered views and each pack from a JSON fragment passed through the pack reader,
 * so the packs under test have been parsed like any other text. Later tests cover score overflow,
 * confirmation sources, faults that end an evaluation, and the record's JSON form. Most logs hold
 * few contacts, so each expected total can be worked out by hand.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "crypto/hash.h"
#include "base/error.h"
#include "json/writer.h"
#include "rules/evaluation.h"
#include "rules/rule_pack.h"
#include "testing/contact.h"

using namespace vantrel;
using namespace vantrel::rules;

namespace {

// The high byte of n goes first and the low byte last, so for 0 to 65535 a byte-by-byte comparison
// orders the ids as their numbers. The evaluation order expected below relies on this.
Uuid id_of(int n) {
    Uuid u;
    u.bytes[0] = uint8_t(n >> 8);
    u.bytes[15] = uint8_t(n);
    return u;
}

model::Qso contact(const std::string& call, const std::string& band = "20m", const std::string& start = "2024-01-10T10:00:00Z") {
    return vantrel::testing::contact({.station = "QA1AA", .call = call, .start_utc = start, .band = band});
}

// A view with a single variant that puts q. The conflict and deleted flags are left alone, so a
// test that needs them sets them on the result.
store::QsoView live(int n, model::Qso q) {
    store::QsoView v;
    v.id = id_of(n);
    store::Variant var;
    var.head = std::string(64, 'a');
    var.change = store::Change::put(std::move(q));
    v.variants.push_back(std::move(var));
    return v;
}

// The fixed part ends in a comma, so extra must hold at least one member and have no comma at
// either end. A pack the reader refuses throws from here, before any evaluation.
RulePack base_pack(const std::string& extra) {
    return read_rule_pack_json(R"({"format":"corbisk/3","id":"club.award","name":"A","version":1,"role":"hunter",)" + extra +
                               "}");
}

// For packs without confirmed_only, where the answer must not matter.
const ConfirmationPredicate kNever = [](const store::QsoView&, const model::Qso&) { return false; };

TEST(EvaluateRulePack, ReasonsInOrderAndTotals) {
    const RulePack pack =
        base_pack(R"("filter":{"bands":["20m","40m"],"start_utc":"2024-01-01T00:00:00Z","end_utc":"2024-02-01T00:00:00Z"},)"
                  R"("scoring":{"points":2,"unique_by":["remote_call","band"],"multiplier":"band"},)"
                  R"("requirements":{"minimum_score":100,"required_calls":["QB2BB","QZ9ZZ","QC3CC"]})");
    std::vector<store::QsoView> views;
    views.push_back(live(5, contact("QB2BB")));
    views.push_back(live(1, contact("QB2BB", "40m", "2024-01-01T00:00:00Z")));  // exactly the start: in
    views.push_back(live(3, contact("QB2BB")));                                 // after 5? no: 3 < 5, so 5 is the duplicate
    views.push_back(live(2, contact("QD4DD", "20m", "2024-02-01T00:00:00Z")));  // exactly the end: out
    views.push_back(live(4, contact("QE5EE", "15m")));
    // Both flags are set to show which reason wins: the conflict is reported, not the deletion.
    store::QsoView conflicted = live(6, contact("QC3CC"));
    conflicted.conflict = true;
    conflicted.deleted = true;
    views.push_back(conflicted);
    store::QsoView trashed = live(7, contact("QF6FF"));
    trashed.deleted = true;
    views.push_back(trashed);
    store::QsoView gone;
    gone.id = id_of(8);
    // Here the deletion comes from the variant's change alone; the deleted flag is not set by the
    // test.
    gone.variants.push_back({std::string(64, 'b'), Uuid{}, store::Change::deletion()});
    views.push_back(gone);
    store::QsoView empty;  // live, but no variant: nothing to count
    empty.id = id_of(9);
    views.push_back(empty);

    const Evaluation e = evaluate_rule_pack(pack, views, kNever);
    EXPECT_EQ(e.included, (std::vector<Uuid>{id_of(1), id_of(3)}));
    const std::map<Uuid, std::string> excluded{{id_of(2), "outside time/band/mode filter"},
                                               {id_of(4), "outside time/band/mode filter"},
                                               {id_of(5), "duplicate scoring key"},
                                               {id_of(6), "unresolved conflict"},
                                               {id_of(7), "deleted"},
                                               {id_of(8), "deleted"},
                                               {id_of(9), "deleted"}};
    EXPECT_EQ(e.excluded, excluded);
    // Contacts 1 and 3 give 2 units on two bands, 40m and 20m. At 2 points each the score is 2 × 2
    // × 2 = 8, which leaves 92 of the required 100.
    EXPECT_EQ(e.units, 2u);
    EXPECT_EQ(e.multiplier, 2u);
    EXPECT_EQ(e.score, 8u);
    EXPECT_EQ(e.missing_score, 92u);
    // QC3CC was worked only in the conflicted view, which does not count, so it is still missing.
    // The order is that of the pack, not alphabetical.
    EXPECT_EQ(e.missing_calls, (std::vector<std::string>{"QZ9ZZ", "QC3CC"}));
    EXPECT_FALSE(e.complete);
    EXPECT_FALSE(e.achieved);
    EXPECT_EQ(e.engine, "corbisk-evaluator/1");
    EXPECT_EQ(e.publisher, "");
    EXPECT_EQ(e.trust, "local unsigned template; not official credit");
    EXPECT_EQ(e.pack_digest, crypto::sha256_hex(to_canonical_json(pack)));

    // The input digest is over the canonical array of the views sorted by id; any input order
    // gives the same record.
    std::vector<store::QsoView> sorted = views;
    // Sorts a copy, so that views keeps its mixed order for the reversal below.
    std::stable_sort(sorted.begin(), sorted.end(), [](auto& a, auto& b) { return a.id < b.id; });
    json::Value array = json::Value::array();
    for (const auto& v : sorted) array.push(store::to_value(v));
    EXPECT_EQ(e.input_digest, crypto::sha256_hex(json::canonical(array)));
    std::reverse(views.begin(), views.end());
    EXPECT_EQ(evaluate_rule_pack(pack, views, kNever), e);
}

// The call QZ has no digit and the contact carries no DXCC or reference, so each dimension named
// here lacks a value. In the first row both are missing, and DXCC is reported although it is named
// second.
TEST(EvaluateRulePack, NoKeyReasonsFollowTheNamedDimensions) {
    struct Case {
        std::string unique_by;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {R"(["wpx_prefix","dxcc"])", "missing or invalid DXCC"},
        {R"(["wpx_prefix"])", "no WPX prefix in callsign"},
        {R"(["remote_reference"])", "missing reference for scoring"},
    };
    for (const Case& c : cases) {
        const RulePack pack = base_pack(R"("reference_program":"POTA","scoring":{"points":1,"unique_by":)" + c.unique_by +
                                        R"(},"requirements":{"minimum_score":0,"required_calls":[]})");
        const Evaluation e = evaluate_rule_pack(pack, {live(1, contact("QZ"))}, kNever);
        EXPECT_EQ(e.excluded.at(id_of(1)), c.reason) << c.unique_by;
    }
}

TEST(EvaluateRulePack, EmptyLogAndMultiplierWithoutValues) {
    const RulePack pack = base_pack(R"("scoring":{"points":1,"unique_by":[],"multiplier":"dxcc"},)"
                                    R"("requirements":{"minimum_score":0,"required_calls":[]})");
    const Evaluation none = evaluate_rule_pack(pack, {}, kNever);
    EXPECT_EQ(none.multiplier, 0u);
    EXPECT_EQ(none.score, 0u);
    // With a minimum of 0 and no required calls, even an empty log achieves the award.
    EXPECT_TRUE(none.achieved);
    EXPECT_EQ(none.engine, "corbisk-evaluator/2");
    // Included without an entity: it adds a unit but no multiplier value.
    const Evaluation one = evaluate_rule_pack(pack, {live(1, contact("QB2BB"))}, kNever);
    EXPECT_EQ(one.included.size(), 1u);
    EXPECT_EQ(one.units, 1u);
    EXPECT_EQ(one.multiplier, 0u);
    EXPECT_EQ(one.score, 0u);
}

// The score is units × points × multiplier in 64 bits. 4294967296 × 1000000 × 4294 still fits,
// while one more multiplier step passes 2^64 and must be refused, not wrapped.
TEST(EvaluateRulePack, ScoreOverflow) {
    struct Case {
        uint64_t units;
        uint32_t points;
        uint64_t multiplier;
        std::optional<uint64_t> score;  // none: "score overflow"
    };
    const std::vector<Case> cases = {
        {0, 1000000, UINT64_MAX, 0},
        {4294967296ull, 1000000, 4294, 18442589569024000000ull},  // just below 2^64
        {4294967296ull, 1000000, 4295, std::nullopt},             // the second product overflows
        {UINT64_MAX / 999999, 1000000, 1, std::nullopt},          // the first one does
        {UINT64_MAX, 1, 1, UINT64_MAX},
    };
    for (const Case& c : cases) {
        try {
            const uint64_t got = score_of(c.units, c.points, c.multiplier);
            // Catches a row that should have overflowed but returned a number; the handler below
            // catches the opposite case.
            EXPECT_EQ(std::optional<uint64_t>(got), c.score) << c.units << " " << c.multiplier;
        } catch (const Error& e) {
            EXPECT_FALSE(c.score) << c.units << " " << c.multiplier;
            EXPECT_STREQ(e.what(), "score overflow");
        }
    }
}

TEST(EvaluateRulePack, ConfirmedOnlyAndCredit) {
    const RulePack pack = base_pack(R"("filter":{"confirmed_only":true,"credit":["qrz","lotw"]},)"
                                    R"("scoring":{"points":1,"unique_by":[]},)"
                                    R"("requirements":{"minimum_score":0,"required_calls":[]})");
    model::Qso lotw = contact("QB2BB");
    lotw.fields["LOTW_QSL_RCVD"] = " v ";
    model::Qso card = contact("QC3CC");
    card.fields["QSL_RCVD"] = "Y";  // the card does not give credit here
    const std::vector<store::QsoView> views{live(1, lotw), live(2, card), live(3, contact("QD4DD"))};
    // Contact 3 has no confirming field and gets in through its QRZ source. Contact 2 has both a
    // card and a "Plik" source, but neither is among the credited channels.
    ConfirmationSources sources{{id_of(3), {"QRZ"}}, {id_of(2), {"Plik"}}};
    const Evaluation e = evaluate_local_template(pack, views, sources);
    EXPECT_EQ(e.included, (std::vector<Uuid>{id_of(1), id_of(3)}));
    EXPECT_EQ(e.excluded.at(id_of(2)), "no recorded confirmation");
    EXPECT_EQ(e.engine, "corbisk-evaluator/3");

    // Without credit: the contact's own fields, or any entry in the sources (even empty).
    const RulePack plain = base_pack(R"("filter":{"confirmed_only":true},"scoring":{"points":1,"unique_by":[]},)"
                                     R"("requirements":{"minimum_score":0,"required_calls":[]})");
    sources = {{id_of(3), {}}};
    const Evaluation p = evaluate_local_template(plain, views, sources);
    EXPECT_EQ(p.included, (std::vector<Uuid>{id_of(1), id_of(2), id_of(3)}));
}

TEST(EvaluateRulePack, PackFaultsEndTheEvaluation) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"("exports":[{"id":"x","name":"X","format":"adif","group_by":["station_call"]}])", "this pack has no scoring rules"},
        {R"("scoring":{"points":1,"unique_by":[]})", "scoring and requirements must appear together"},
    };
    for (const auto& [extra, message] : cases) {
        // The pack is built inside the try, so the message may come from reading it or from
        // evaluating it. ADD_FAILURE lets the remaining rows run.
        try {
            evaluate_rule_pack(base_pack(extra), {}, kNever);
            ADD_FAILURE() << message;
        } catch (const Error& e) {
            EXPECT_EQ(e.what(), message);
        }
    }
    // An invalid contact ends it with the contact rule's message, recording nothing.
    model::Qso bad = contact("");
    // Built outside EXPECT_THROW, so an error in reading the pack cannot pass for the contact's
    // error.
    const RulePack pack =
        base_pack(R"("scoring":{"points":1,"unique_by":[]},"requirements":{"minimum_score":0,"required_calls":[]})");
    EXPECT_THROW(evaluate_rule_pack(pack, {live(1, bad)}, kNever), Error);
}

TEST(EvaluationRecord, WrittenAndReadBack) {
    Evaluation e;
    e.pack_digest = std::string(64, 'a');
    e.input_digest = std::string(64, 'b');
    e.engine = "corbisk-evaluator/1";
    e.trust = std::string(kLocalTemplateTrust);
    const std::string empty = write_evaluation_compact(e);
    // Empty collections are written out as [] and {}, not left out.
    EXPECT_NE(empty.find(R"("included":[],"excluded":{},"complete":true)"), std::string::npos);
    EXPECT_EQ(read_evaluation_json(empty), e);
    e.units = 3;
    e.score = 3;
    e.included = {id_of(1)};
    e.excluded = {{id_of(2), "deleted"}};
    e.missing_calls = {"QA1AA"};
    const std::string text = write_evaluation_compact(e);
    EXPECT_EQ(read_evaluation_json(text), e);
    // Value form prints in key order.
    const std::string value = json::compact(evaluation_to_value(e));
    // The compact text above follows another order, with included before complete; here achieved
    // comes first.
    EXPECT_EQ(value.substr(0, 24), R"({"achieved":false,"compl)");

    // An unknown member is passed over; a missing one refused.
    std::string extra = text;
    // Inserted just after the opening brace. The nested array, object and null show that a whole
    // unknown value is skipped, not only a scalar.
    extra.insert(1, R"("note":{"a":[1,{"b":null}]},)");
    EXPECT_EQ(read_evaluation_json(extra), e);
    // Cuts from complete to the end and closes the object again, so the text stays valid JSON and
    // only the missing member can be at fault.
    const std::string no_complete = text.substr(0, text.find(R"(,"complete")")) + "}";
    try {
        read_evaluation_json(no_complete);
        FAIL();
    } catch (const Error& err) {
        // rfind from position 0 compares just the start of the message, leaving room for what
        // follows it, such as a position.
        EXPECT_EQ(std::string(err.what()).rfind("missing field `complete`", 0), 0u) << err.what();
    }
}

}  // namespace
