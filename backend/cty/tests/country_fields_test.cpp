/*
 * Checks how a contact's country fields are completed, how a contact is matched to a DXCC entity,
 * and how a survey sums this up over many contacts. The tables give the fields before and after,
 * and the survey test then follows completed contacts into a batch of changes. No country table is
 * passed in, so the expected zones and names have to agree with the data the program carries. The
 * calls SP5QXZQ, SP6QXZQ and SP7QXZQ all stand for the entity in kPoland.
 */
#include "cty/country_fields.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "json/writer.h"

namespace vantrel::cty {
namespace {

using Fields = std::map<std::string, std::string>;

model::Qso contact(std::string call, Fields fields = {}) {
    model::Qso q;
    q.call = std::move(call);
    q.fields = std::move(fields);
    return q;
}

// The full set expected for an SP call. It also serves as input where a contact has nothing left
// to fill.
const Fields kPoland = {{"CONT", "EU"}, {"COUNTRY", "POLAND"}, {"CQZ", "15"}, {"DXCC", "269"}, {"ITUZ", "28"}};

TEST(CountryFields, FillCases) {
    struct Case {
        const char* name;
        const char* call;
        Fields before;
        bool changed;
        Fields after;
    };
    // A DXCC already on the contact steers the result. If it equals the call's entity as a number,
    // CONT, CQZ and ITUZ are filled; if it names another entity, those stay out and COUNTRY
    // follows the written number. "+269" and "0269" count as 269 for the zones but give no
    // COUNTRY, as names are found by exact code text. 65805 is 65536 + 269, so cutting it to 16
    // bits would wrongly give Poland; the contact must stay unchanged instead.
    const Case cases[] = {
        {"new contact", "SP5QXZQ", {}, true, kPoland},
        {"another entity's DXCC blocks the four, not COUNTRY",
         "SP5QXZQ",
         {{"DXCC", "291"}},
         true,
         {{"COUNTRY", "UNITED STATES OF AMERICA"}, {"DXCC", "291"}}},
        {"plus and leading zeros equal the entity; no COUNTRY from them",
         "SP5QXZQ",
         {{"DXCC", "+269"}},
         true,
         {{"CONT", "EU"}, {"CQZ", "15"}, {"DXCC", "+269"}, {"ITUZ", "28"}}},
        {"leading zeros", "SP5QXZQ", {{"DXCC", "0269"}}, true, {{"CONT", "EU"}, {"CQZ", "15"}, {"DXCC", "0269"}, {"ITUZ", "28"}}},
        {"blank DXCC is replaced", "SP5QXZQ", {{"DXCC", " \t "}}, true, kPoland},
        {"a CONT of AS stays",
         "SP5QXZQ",
         {{"CONT", "AS"}},
         true,
         {{"CONT", "AS"}, {"COUNTRY", "POLAND"}, {"CQZ", "15"}, {"DXCC", "269"}, {"ITUZ", "28"}}},
        {"a COUNTRY already written stays",
         "SP5QXZQ",
         {{"COUNTRY", "Polska"}},
         true,
         {{"CONT", "EU"}, {"COUNTRY", "Polska"}, {"CQZ", "15"}, {"DXCC", "269"}, {"ITUZ", "28"}}},
        {"complete contact", "SP5QXZQ", kPoland, false, kPoland},
        {"unplaced call without DXCC", "G4QXZQ/MM", {}, false, {}},
        {"unplaced call, DXCC names the country",
         "G4QXZQ/MM",
         {{"DXCC", "223"}},
         true,
         {{"COUNTRY", "ENGLAND"}, {"DXCC", "223"}}},
        {"DXCC 0 names nothing", "G4QXZQ/MM", {{"DXCC", "0"}}, false, {{"DXCC", "0"}}},
        {"DXCC that is no number", "SP5QXZQ", {{"DXCC", "abc"}}, false, {{"DXCC", "abc"}}},
        {"DXCC beyond 16 bits", "SP5QXZQ", {{"DXCC", "65805"}}, false, {{"DXCC", "65805"}}},
        {"blank COUNTRY is filled", "SP5QXZQ", {{"COUNTRY", " "}}, true, kPoland},
    };
    for (const Case& c : cases) {
        // The fill writes into the contact, so each case gets its own. Comparing the whole map
        // afterwards also catches a field that should not have been added.
        model::Qso q = contact(c.call, c.before);
        EXPECT_EQ(fill_country_fields(q), c.changed) << c.name;
        EXPECT_EQ(q.fields, c.after) << c.name;
    }
}

TEST(CountryFields, ContactInEntity) {
    struct Case {
        const char* wanted;
        const char* call;
        Fields fields;
        bool in;
    };
    // A filled DXCC field outranks the call in both directions and is compared as a number, so "
    // 0269 " equals 269. The last call has no entity and no field to fall back on, so it belongs
    // to none.
    const Case cases[] = {
        {"269", "SP5QXZQ", {}, true},
        {"230", "SP5QXZQ", {}, false},
        {"269", "SP5QXZQ", {{"DXCC", " 0269 "}}, true},
        {"230", "SP5QXZQ", {{"DXCC", "230"}}, true},  // the field is final
        {"269", "SP5QXZQ", {{"DXCC", "230"}}, false},
        {"269", "SP5QXZQ", {{"DXCC", "  "}}, true},  // blank: the call decides
        {"291", "G4QXZQ/MM", {}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qso_in_dxcc_entity(c.wanted, contact(c.call, c.fields)), c.in) << c.wanted << " " << c.call;
}

TEST(CountryFields, SurveyReplyHasEveryMemberInKeyOrder) {
    // Counts left unset must still appear, as 0. DXCC is listed before CONT on purpose: the map
    // sorts its keys, and the reply shows them in that order.
    CallsignSurvey s;
    s.version = "2023-05-02";
    s.completed = 1;
    s.fields = {{"DXCC", 1}, {"CONT", 1}};
    EXPECT_EQ(
        json::compact(to_value(s)),
        R"({"completed":1,"entities":0,"fields":{"CONT":1,"DXCC":1},"unplaced":0,"version":"2023-05-02","without_entity":0})");
    EXPECT_TRUE(survey_corrections_batch({}).empty());
}

}  // namespace
}  // namespace vantrel::cty

namespace vantrel::cty {
namespace {

// n has to be a single digit, because it supplies the last of the twelve digits in the id's final
// group. More than one head marks the view as in conflict, and all its variants then carry the
// same change.
store::QsoView view_of(int n, store::Change change, bool deleted = false, int heads = 1) {
    store::QsoView v;
    v.id = Uuid::parse("00000000-0000-4000-8000-00000000000" + std::to_string(n));
    v.deleted = deleted;
    v.conflict = heads > 1;
    // Heads get 64-character ids of one repeated letter, "aaa…" for the first and "bbb…" for the
    // second, so a test can tell them apart.
    for (int h = 0; h < heads; ++h)
        v.variants.push_back(store::Variant{std::string(64, static_cast<char>('a' + h)), Uuid{}, change});
    return v;
}

TEST(CountryFields, SurveyCountsLiveContactsOnly) {
    const std::vector<store::QsoView> views = {
        view_of(1, store::Change::put(contact("SP5QXZQ"))),                         // completed, had no DXCC
        view_of(2, store::Change::put(contact("DL1QXZQ")), true),                   // in the trash
        view_of(3, store::Change::put(contact("DL2QXZQ")), false, 2),               // in conflict
        view_of(4, store::Change::put(contact("G4QXZQ/MM"))),                       // unplaced
        view_of(5, store::Change::restore(contact("SP6QXZQ", {{"DXCC", "269"}}))),  // completed, had DXCC
        view_of(6, store::Change::put(contact("SP7QXZQ", kPoland))),                // already complete
        view_of(7, store::Change::deletion()),                                      // carries no contact
    };
    // Views 2, 3 and 7 must leave no trace in the counts: one is deleted, one is in conflict and
    // one has no contact.
    const SurveyResult r = survey_views(views);
    // Views 1 and 4 are the live contacts that arrive without a DXCC.
    EXPECT_EQ(r.survey.without_entity, 2u);
    EXPECT_EQ(r.survey.completed, 2u);
    // Both completed contacts belong to the same entity, which is counted once.
    EXPECT_EQ(r.survey.entities, 1u);
    EXPECT_EQ(r.survey.unplaced, 1u);
    // View 1 gains all five fields. View 5 already has its DXCC and gains the other four, so DXCC
    // stands at 1 and the rest at 2.
    EXPECT_EQ(r.survey.fields,
              (std::map<std::string, uint64_t>{{"CONT", 2}, {"COUNTRY", 2}, {"CQZ", 2}, {"DXCC", 1}, {"ITUZ", 2}}));
    ASSERT_EQ(r.corrections.size(), 2u);
    EXPECT_EQ(r.corrections[0].id, views[0].id);
    // The correction carries the head of the variant it was made from, here the first and only
    // one.
    EXPECT_EQ(r.corrections[0].heads, std::vector<std::string>{std::string(64, 'a')});
    EXPECT_EQ(r.corrections[0].qso.fields, kPoland);
    // Corrections keep the order of the views; index 4 is view 5, the restored contact.
    EXPECT_EQ(r.corrections[1].id, views[4].id);

    const auto batch = survey_corrections_batch(r.corrections);
    ASSERT_EQ(batch.size(), 2u);
    // View 5 came in as a restore, yet its correction goes out as a put of the completed contact,
    // with the same heads.
    EXPECT_EQ(batch[1].change.kind, store::ChangeKind::Put);
    EXPECT_EQ(batch[1].change.qso.fields, kPoland);
    EXPECT_EQ(batch[1].heads, r.corrections[1].heads);
}

}  // namespace
}  // namespace vantrel::cty
