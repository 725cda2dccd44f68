/*
 * Checks when adif_field_missing reports an ADIF field as absent from a contact. Each table row
 * changes a fresh minimal contact, names a field and states the expected answer. The rows cover
 * names backed by the record's own members, names looked up in the extra fields, and names ending
 * in _REF that a reference can supply.
 */
#include "model/presence.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace vantrel::model {
namespace {

// Leaves operator_, end_utc, frequency_hz and submode unset; the rows that expect OPERATOR,
// TIME_OFF, FREQ and SUBMODE to be missing depend on that.
Qso bare() {
    Qso q;
    q.station_callsign = "SP1ABC";
    q.call = "DL1XYZ";
    q.start_utc = "2026-12-15T03:04:05Z";
    q.band = "20m";
    q.mode = "CW";
    return q;
}

struct Case {
    const char* name;
    std::function<void(Qso&)> change;
    std::string field;
    bool missing;
};

TEST(AdifFieldMissing, Table) {
    // Blankness differs by source. A call of one space is present, while an extra field of space,
    // tab and U+00A0 is missing. An end_utc that is set counts as present even when its text is
    // empty.
    const std::vector<Case> cases{
        {"call present", [](Qso&) {}, "CALL", false},
        {"call is a space", [](Qso& q) { q.call = " "; }, "CALL", false},
        {"call empty", [](Qso& q) { q.call = ""; }, "CALL", true},
        {"no frequency", [](Qso&) {}, "FREQ", true},
        {"frequency", [](Qso& q) { q.frequency_hz = 14'074'000; }, "FREQ", false},
        {"time on", [](Qso&) {}, "TIME_ON", false},
        {"qso date from start", [](Qso& q) { q.start_utc = ""; }, "QSO_DATE", true},
        {"time off absent", [](Qso&) {}, "TIME_OFF", true},
        {"date off present", [](Qso& q) { q.end_utc = ""; }, "QSO_DATE_OFF", false},
        {"operator", [](Qso&) {}, "OPERATOR", true},
        {"station", [](Qso&) {}, "STATION_CALLSIGN", false},
        {"my gridsquare", [](Qso& q) { q.my_gridsquare = "JO82"; }, "MY_GRIDSQUARE", false},
        {"submode", [](Qso&) {}, "SUBMODE", true},
        {"rst sent", [](Qso& q) { q.rst_sent = "599"; }, "RST_SENT", false},
        // A lower-case core name is an ordinary name: the extra fields decide.
        {"lower-case core name", [](Qso&) {}, "call", true},
        {"lower-case core name in fields", [](Qso& q) { q.fields["call"] = "X"; }, "call", false},
        {"extra field", [](Qso& q) { q.fields["CONTEST_ID"] = "SP-DX"; }, "CONTEST_ID", false},
        {"extra field only spaces", [](Qso& q) { q.fields["CONTEST_ID"] = " \t\u00a0"; }, "CONTEST_ID", true},
        {"blank field, reference supplies it",
         [](Qso& q) {
             // Two spaces count as blank, so the answer has to come from the local reference.
             q.fields["MY_SOTA_REF"] = "  ";
             q.references = {{"sota", "SP/BZ-001", Side::Local}};
         },
         "MY_SOTA_REF", false},
        {"local reference",
         [](Qso& q) {
             q.references = {{"sota", "SP/BZ-001", Side::Local}};
         },
         "MY_SOTA_REF", false},
        {"remote reference under its own name",
         [](Qso& q) {
             q.references = {{"sota", "SP/BZ-001", Side::Remote}};
         },
         "SOTA_REF", false},
        {"remote reference is not MY_",
         [](Qso& q) {
             q.references = {{"sota", "SP/BZ-001", Side::Remote}};
         },
         "MY_SOTA_REF", true},
        {"blank code does not end the search",
         [](Qso& q) {
             // The first code is blank, yet the second reference still supplies the field. The
             // program matches in either letter case.
             q.references = {{"pota", " ", Side::Local}, {"POTA", "SP-0001", Side::Local}};
         },
         "MY_POTA_REF", false},
        {"only blank codes",
         [](Qso& q) {
             q.references = {{"pota", " ", Side::Local}};
         },
         "MY_POTA_REF", true},
        {"full Unicode upper-casing",
         [](Qso& q) {
             // ß upper-cases to SS, so the name looked up is one letter longer than the program.
             q.references = {{"straße", "1", Side::Remote}};
         },
         "STRASSE_REF", false},
        {"unknown name", [](Qso&) {}, "ANYTHING", true},
    };
    for (const Case& c : cases) {
        Qso q = bare();
        c.change(q);
        EXPECT_EQ(adif_field_missing(q, c.field), c.missing) << c.name;
    }
}

}  // namespace
}  // namespace vantrel::model
