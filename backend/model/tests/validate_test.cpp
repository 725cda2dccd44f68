/*
 * Checks the rules that validate_qso enforces on a contact and the clean-up that
 * normalize_iota_references does on its references. The validation tests feed tables of small
 * changes through run, which applies each to a valid contact and compares the outcome text;
 * several rows break two rules at once to fix the order of the checks. The normalization tests
 * move codes from the IOTA and MY_IOTA extra fields into references and compare the sorted result.
 * The last one runs both steps in sequence.
 */
#include "model/validate.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "testing/outcome.h"

namespace vantrel::model {
namespace {

// The baseline has to pass validation, as the row named plain confirms; otherwise a failure could
// not be put down to the change a row makes.
Qso valid_contact() {
    Qso q;
    q.station_callsign = "SP1ABC";
    q.call = "DL1XYZ";
    q.operator_ = "SP1ABC";
    q.start_utc = "2026-12-15T03:04:05Z";
    q.band = "20m";
    q.mode = "CW";
    return q;
}

// Turns a validation into text that can be compared: the error message when validate_qso refuses
// the contact, or kPass when it returns normally.
std::string outcome(const Qso& q) {
    return vantrel::testing::outcome([&] { validate_qso(q); });
}

constexpr const char* kCallsigns = "callsigns must be uppercase ASCII, digits or / (1..32 characters)";
constexpr const char* kPass = "ok";

struct Case {
    const char* name;
    std::function<void(Qso&)> change;
    std::string expected;
};

// Each row starts from a new valid contact, so changes do not build up from one row to the next.
void run(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        Qso q = valid_contact();
        c.change(q);
        // Copied after the change and compared after the call, to show that validation leaves the
        // contact as it was whether it passes or fails.
        const Qso before = q;
        EXPECT_EQ(outcome(q), c.expected) << c.name;
        EXPECT_EQ(q, before) << c.name;
    }
}

TEST(ValidateQso, Callsigns) {
    run({
        {"plain", [](Qso&) {}, kPass},
        {"32 bytes", [](Qso& q) { q.station_callsign = std::string(31, 'A') + "/"; }, kPass},
        {"33 bytes", [](Qso& q) { q.station_callsign = std::string(33, 'A'); }, kCallsigns},
        {"empty call", [](Qso& q) { q.call = ""; }, kCallsigns},
        {"lower case station", [](Qso& q) { q.station_callsign = "sp1abc"; }, kCallsigns},
        {"space in call", [](Qso& q) { q.call = "DL1 XYZ"; }, kCallsigns},
        {"dot in operator", [](Qso& q) { q.operator_ = "SP1.ABC"; }, kCallsigns},
        {"non-ASCII operator", [](Qso& q) { q.operator_ = "SP1ĄBC"; }, kCallsigns},
        {"hyphen without SWL", [](Qso& q) { q.station_callsign = "SP-1234"; }, kCallsigns},
        {"SWL hyphen in station and operator",
         [](Qso& q) {
             // The hyphen is allowed in the station and operator callsigns only while the extra
             // field SWL is exactly "Y". A lower-case y does not unlock it, and call may not hold
             // a hyphen even with the flag set.
             q.fields["SWL"] = "Y";
             q.station_callsign = "SP-1234";
             q.operator_ = "SP-1234";
         },
         kPass},
        {"SWL lower-case y",
         [](Qso& q) {
             q.fields["SWL"] = "y";
             q.operator_ = "SP-1234";
         },
         kCallsigns},
        {"SWL never lets call hold a hyphen",
         [](Qso& q) {
             q.fields["SWL"] = "Y";
             q.call = "DL-1";
         },
         kCallsigns},
    });
}

// A time may use a space or a lower-case t as separator and carry a long fraction, but it must end
// in a capital Z. An offset is refused even when it names the same instant: 04:04:05+01:00 is
// 03:04:05Z. In the row named end with offset, 05:04:05+01:00 is 04:04:05Z, later than the start,
// so the refusal comes from the suffix and not from the order of the times.
TEST(ValidateQso, Times) {
    run({
        {"space separator", [](Qso& q) { q.start_utc = "2026-12-15 03:04:05Z"; }, kPass},
        {"lower-case t", [](Qso& q) { q.start_utc = "2026-12-15t03:04:05Z"; }, kPass},
        {"fraction", [](Qso& q) { q.start_utc = "2026-12-15T03:04:05.123456789123Z"; }, kPass},
        {"+00:00", [](Qso& q) { q.start_utc = "2026-12-15T03:04:05+00:00"; }, "start_utc must end in Z"},
        {"-00:00", [](Qso& q) { q.start_utc = "2026-12-15T03:04:05-00:00"; }, "start_utc must end in Z"},
        {"lower-case z", [](Qso& q) { q.start_utc = "2026-12-15T03:04:05z"; }, "start_utc must end in Z"},
        {"offset", [](Qso& q) { q.start_utc = "2026-12-15T04:04:05+01:00"; }, "start_utc must end in Z"},
        {"30 February", [](Qso& q) { q.start_utc = "2026-02-30T03:04:05Z"; }, "input is out of range"},
        {"date only", [](Qso& q) { q.start_utc = "2026-12-15"; }, "premature end of input"},
        {"empty start", [](Qso& q) { q.start_utc = ""; }, "premature end of input"},
        {"end equal to start", [](Qso& q) { q.end_utc = q.start_utc; }, kPass},
        {"end one second earlier", [](Qso& q) { q.end_utc = "2026-12-15T03:04:04Z"; }, "QSO cannot end before it starts"},
        {"end earlier by a fraction",
         [](Qso& q) {
             // Fractions compare by value: .25 is earlier than .5, although 25 is greater than 5
             // when the digits are read as whole numbers.
             q.start_utc = "2026-12-15T03:04:05.5Z";
             q.end_utc = "2026-12-15T03:04:05.25Z";
         },
         "QSO cannot end before it starts"},
        {"end in the leap second after start",
         [](Qso& q) {
             // Second 60 is accepted and sorts after 59.9; folding it back into second 59 would
             // put the end, at .1, before the start.
             q.start_utc = "2016-12-31T23:59:59.9Z";
             q.end_utc = "2016-12-31T23:59:60.1Z";
         },
         kPass},
        {"end unreadable", [](Qso& q) { q.end_utc = "2026-12-15T03:04:05"; }, "premature end of input"},
        {"end with offset", [](Qso& q) { q.end_utc = "2026-12-15T05:04:05+01:00"; }, "end_utc must end in Z"},
        {"end with lower-case z", [](Qso& q) { q.end_utc = "2026-12-15T05:04:05z"; }, "end_utc must end in Z"},
    });
}

// Most limits are tested on both sides of the edge, such as band at 16 and 17 or the comment at
// 4096 and 4097. The rows that break two rules show that callsigns come first, then the start
// time, band, locators, end time and extra fields. Callers that show the message depend on this
// order.
TEST(ValidateQso, LengthsAndValues) {
    run({
        {"band 16", [](Qso& q) { q.band = std::string(16, 'b'); }, kPass},
        {"band 17", [](Qso& q) { q.band = std::string(17, 'b'); }, "invalid band"},
        {"empty band", [](Qso& q) { q.band = ""; }, "invalid band"},
        {"empty mode", [](Qso& q) { q.mode = ""; }, "invalid mode"},
        {"mode 33", [](Qso& q) { q.mode = std::string(33, 'M'); }, "invalid mode"},
        {"comment 4096", [](Qso& q) { q.comment = std::string(4096, 'c'); }, kPass},
        {"comment 4097", [](Qso& q) { q.comment = std::string(4097, 'c'); }, "QSO exceeds limits"},
        {"33 references before any is looked at",
         [](Qso& q) {
             // Each of these references has an empty program and code and repeats the one before
             // it, yet the message is about limits, so the count is checked before the contents.
             q.references.assign(33, Reference{"", "", Side::Local});
         },
         "QSO exceeds limits"},
        {"frequency 0", [](Qso& q) { q.frequency_hz = 0; }, "invalid frequency"},
        {"frequency 1 THz", [](Qso& q) { q.frequency_hz = 1'000'000'000'000ULL; }, kPass},
        {"frequency 1 THz + 1", [](Qso& q) { q.frequency_hz = 1'000'000'000'001ULL; }, "invalid frequency"},
        {"submode 33", [](Qso& q) { q.submode = std::string(33, 's'); }, "invalid submode"},
        {"rst_rcvd 33", [](Qso& q) { q.rst_rcvd = std::string(33, '5'); }, "invalid signal report"},
        {"rst_sent 32", [](Qso& q) { q.rst_sent = std::string(32, '5'); }, kPass},
        {"locators lower case 4/6/8",
         [](Qso& q) {
             // Locators are accepted in lower case with 4, 6 or 8 characters. The letter pairs may
             // go up to z, as zz99zz99 shows.
             q.gridsquare = "jo62qm";
             q.my_gridsquare = "zz99zz99";
         },
         kPass},
        {"locator 4", [](Qso& q) { q.gridsquare = "JO62"; }, kPass},
        {"locator 5", [](Qso& q) { q.gridsquare = "JO62Q"; }, "invalid grid locator"},
        {"digit where a letter belongs", [](Qso& q) { q.my_gridsquare = "JO6233"; }, "invalid grid locator"},
        {"letter where a digit belongs", [](Qso& q) { q.my_gridsquare = "JOA2"; }, "invalid grid locator"},
        {"locator 10", [](Qso& q) { q.gridsquare = "JO62QM44AB"; }, "invalid grid locator"},
        {"bad band and bad locator: earlier rule",
         [](Qso& q) {
             q.band = "";
             q.gridsquare = "X";
         },
         "invalid band"},
        {"callsign before time",
         [](Qso& q) {
             q.call = "";
             q.start_utc = "x";
         },
         kCallsigns},
        {"time before band",
         [](Qso& q) {
             q.start_utc = "2026-12-15T03:04:05+01:00";
             q.band = "";
         },
         "start_utc must end in Z"},
        {"locator before end time",
         [](Qso& q) {
             // The end time is unreadable here, but the locator error wins, so end_utc is examined
             // later than the locators although start_utc is examined earlier.
             q.my_gridsquare = "J";
             q.end_utc = "nonsense";
         },
         "invalid grid locator"},
        {"end time before extra fields",
         [](Qso& q) {
             q.end_utc = "2020-01-01T00:00:00Z";
             q.fields["lower"] = "x";
         },
         "QSO cannot end before it starts"},
    });
}

TEST(ValidateQso, ExtraFieldsAndReferences) {
    // Adds n distinct valid names, F0 to F(n-1), so the number of entries is the only thing that
    // can be refused.
    auto fill = [](Qso& q, int n) {
        for (int i = 0; i < n; ++i) q.fields["F" + std::to_string(i)] = "v";
    };
    // Names take 1 to 64 characters and values 1 to 4096. Among control characters, tab and line
    // feed pass, while carriage return, NUL, DEL, U+0085 and U+009F are refused; U+00A0, just past
    // that last range, is accepted. The NUL row passes a length of 3, because a string built from
    // the bare literal would stop at the NUL and hold a valid "a".
    run({
        {"128 fields", [&](Qso& q) { fill(q, 128); }, kPass},
        {"129 fields", [&](Qso& q) { fill(q, 129); }, "too many extra fields"},
        {"lower-case name", [](Qso& q) { q.fields["qth"] = "x"; },
         "extra field names must be ADIF names: uppercase, digits or _"},
        {"name of 64", [](Qso& q) { q.fields[std::string(64, 'A')] = "x"; }, kPass},
        {"name of 65", [](Qso& q) { q.fields[std::string(65, 'A')] = "x"; },
         "extra field names must be ADIF names: uppercase, digits or _"},
        {"empty name", [](Qso& q) { q.fields[""] = "x"; }, "extra field names must be ADIF names: uppercase, digits or _"},
        {"own name CALL", [](Qso& q) { q.fields["CALL"] = "DL1XYZ"; },
         "CALL is already a field of this record; it cannot also be an extra field"},
        {"own name STATION_CALLSIGN", [](Qso& q) { q.fields["STATION_CALLSIGN"] = "X"; },
         "STATION_CALLSIGN is already a field of this record; it cannot also be an extra field"},
        {"tab and line feed", [](Qso& q) { q.fields["NOTES"] = "a\tb\nc"; }, kPass},
        {"non-ASCII value", [](Qso& q) { q.fields["NAME"] = "Jürgen\u00A0"; }, kPass},
        {"carriage return", [](Qso& q) { q.fields["NOTES"] = "a\r\nb"; }, "invalid value for extra field NOTES"},
        {"DEL", [](Qso& q) { q.fields["NOTES"] = "a\x7f"; }, "invalid value for extra field NOTES"},
        {"C1 control U+0085", [](Qso& q) { q.fields["NOTES"] = "a\u0085"; }, "invalid value for extra field NOTES"},
        {"U+009F", [](Qso& q) { q.fields["NOTES"] = "\u009f"; }, "invalid value for extra field NOTES"},
        {"NUL", [](Qso& q) { q.fields["NOTES"] = std::string("a\0b", 3); }, "invalid value for extra field NOTES"},
        {"empty value", [](Qso& q) { q.fields["QTH"] = ""; }, "invalid value for extra field QTH"},
        {"value 4096", [](Qso& q) { q.fields["QTH"] = std::string(4096, 'q'); }, kPass},
        {"value 4097", [](Qso& q) { q.fields["QTH"] = std::string(4097, 'q'); }, "invalid value for extra field QTH"},
        // Entries are finished one at a time in name order: the bad value of "A" wins over the bad
        // name that sorts after it, and the bad name "B x" over the own name "CALL".
        {"first bad entry decides",
         [](Qso& q) {
             q.fields["A"] = "";
             q.fields["Bx"] = "x";
             q.fields["b"] = "x";
         },
         "invalid value for extra field A"},
        {"name before own name",
         [](Qso& q) {
             q.fields["B x"] = "v";
             q.fields["CALL"] = "v";
         },
         "extra field names must be ADIF names: uppercase, digits or _"},
        {"same reference on both sides",
         [](Qso& q) {
             // The side is part of a reference's identity, so the same program and code may appear
             // once as local and once as remote.
             q.references = {{"IOTA", "EU-005", Side::Local}, {"IOTA", "EU-005", Side::Remote}};
         },
         kPass},
        {"same reference twice",
         [](Qso& q) {
             // The two equal entries are not neighbours, so comparing each reference with the
             // previous one would miss them.
             q.references = {{"IOTA", "EU-005", Side::Local}, {"POTA", "X", Side::Local}, {"IOTA", "EU-005", Side::Local}};
         },
         "duplicate reference"},
        {"empty code before a duplicate pair",
         [](Qso& q) {
             // References are judged in list order, and the first bad one decides. Here the empty
             // code at the front is reported before the duplicate pair behind it; the next row has
             // the reverse arrangement.
             q.references = {{"IOTA", "", Side::Local}, {"IOTA", "A", Side::Local}, {"IOTA", "A", Side::Local}};
         },
         "invalid reference"},
        {"duplicate pair before an empty program",
         [](Qso& q) {
             q.references = {{"IOTA", "A", Side::Local}, {"IOTA", "A", Side::Local}, {"", "A", Side::Local}};
         },
         "duplicate reference"},
        {"code of 128",
         [](Qso& q) {
             q.references = {{"P", std::string(128, 'c'), Side::Local}};
         },
         kPass},
        {"program of 129",
         [](Qso& q) {
             q.references = {{std::string(129, 'p'), "c", Side::Local}};
         },
         "invalid reference"},
        {"32 references",
         [](Qso& q) {
             // Uses the codes 0 to 31 so that no two entries are duplicates and the count of 32,
             // the highest allowed, is what gets tested.
             for (int i = 0; i < 32; ++i) q.references.push_back({"P", std::to_string(i), Side::Local});
         },
         kPass},
    });
}

TEST(NormalizeIota, RepeatedCodeGivesOneRemoteReference) {
    Qso q = valid_contact();
    // Splitting at commas gives " eu-005 ", an empty piece and " EU-005". Trimming and
    // upper-casing turn the outer two into EU-005, the empty piece is dropped and the repeat
    // merges into one reference. The IOTA field is removed once used, while QTH stays.
    q.fields = {{"IOTA", " eu-005 ,, EU-005"}, {"QTH", "Rügen"}};
    normalize_iota_references(q);
    EXPECT_EQ(q.references, (std::vector<Reference>{{"IOTA", "EU-005", Side::Remote}}));
    EXPECT_EQ(q.fields, (std::map<std::string, std::string>{{"QTH", "Rügen"}}));
}

// The existing remote EU-005 does not absorb the local one, because the two differ in side. EU-006
// comes first in the field but last in the result, since the references are sorted after the new
// ones are added.
TEST(NormalizeIota, MyIotaAddsLocalReferencesBesideRemoteOnes) {
    Qso q = valid_contact();
    q.references = {{"IOTA", "EU-005", Side::Remote}};
    q.fields = {{"MY_IOTA", "EU-006,eu-005"}};
    normalize_iota_references(q);
    EXPECT_EQ(q.references,
              (std::vector<Reference>{
                  {"IOTA", "EU-005", Side::Remote}, {"IOTA", "EU-005", Side::Local}, {"IOTA", "EU-006", Side::Local}}));
    EXPECT_TRUE(q.fields.empty());
}

TEST(NormalizeIota, SortsEvenWithoutIotaFields) {
    Qso q = valid_contact();
    // The order is by program, then code, then side, with remote before local. Text compares by
    // bytes, so IOT comes before IOTA and IOTA before IOTA2, and the code B precedes a because
    // capitals have lower byte values.
    q.references = {{"IOTA", "NA-001", Side::Remote}, {"IOTA", "AF-001", Side::Local}, {"IOTA", "AF-001", Side::Remote},
                    {"IOTA2", "A", Side::Remote},     {"IOT", "Z", Side::Local},       {"POTA", "a", Side::Local},
                    {"POTA", "B", Side::Local}};
    normalize_iota_references(q);
    EXPECT_EQ(q.references, (std::vector<Reference>{{"IOT", "Z", Side::Local},
                                                    {"IOTA", "AF-001", Side::Remote},
                                                    {"IOTA", "AF-001", Side::Local},
                                                    {"IOTA", "NA-001", Side::Remote},
                                                    {"IOTA2", "A", Side::Remote},
                                                    {"POTA", "B", Side::Local},
                                                    {"POTA", "a", Side::Local}}));
}

TEST(NormalizeIota, UnicodeTrimAndUpperCase) {
    struct Case {
        std::string value;
        std::vector<std::string> codes;
    };
    // Trimming follows Unicode white space, so U+3000 and U+00A0 go but U+200B stays. Upper-casing
    // may change the length: ß becomes SS, and U+0149 becomes two characters. Pieces that are
    // empty after trimming yield no code.
    const Case cases[] = {
        {"\u3000eu-005\u00A0,\u2028\t", {"EU-005"}},
        {"stra\u00DFe", {"STRASSE"}},        // one letter becomes two
        {"\u0149", {"\u02BCN"}},             // ŉ → ʼN
        {"\u03C3\u03C2", {"\u03A3\u03A3"}},  // both sigmas
        {"\u00E9", {"\u00C9"}},
        {"\u200B x \u200B", {"\u200B X \u200B"}},  // U+200B is not white space
        {"\u0085\u1680\u2000\u200A\u2029\u202F\u205F\v\f\r", {}},
        {" , , ", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        Qso q = valid_contact();
        q.fields["IOTA"] = c.value;
        normalize_iota_references(q);
        std::vector<std::string> codes;
        for (const Reference& r : q.references) {
            EXPECT_EQ(r.program, "IOTA");
            EXPECT_EQ(r.side, Side::Remote);
            codes.push_back(r.code);
        }
        EXPECT_EQ(codes, c.codes) << c.value;
        // The field is removed even when it held no usable code, such as an empty value or one
        // made of commas and spaces.
        EXPECT_TRUE(q.fields.empty()) << c.value;
    }
}

// The same code in both fields gives one remote and one local reference. That pair is not a
// duplicate to validate_qso, so a normalized contact passes; the one extra field left is SWL.
TEST(NormalizeIota, BothFieldsThenValidate) {
    Qso q = valid_contact();
    q.fields = {{"IOTA", "EU-005"}, {"MY_IOTA", "EU-005"}, {"SWL", "N"}};
    normalize_iota_references(q);
    EXPECT_EQ(q.references, (std::vector<Reference>{{"IOTA", "EU-005", Side::Remote}, {"IOTA", "EU-005", Side::Local}}));
    EXPECT_EQ(q.fields.size(), 1u);
    EXPECT_NO_THROW(validate_qso(q));
}

}  // namespace
}  // namespace vantrel::model
