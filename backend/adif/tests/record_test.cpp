// One record to a contact: instants, station and operator, frequency, SIG pairs, references
// with the national WWFF rule, cleaned extra fields, locators and the contact rules.
#include <gtest/gtest.h>

#include <string>

#include "adif/record.h"
#include "testing/outcome.h"

namespace vantrel::adif {
namespace {

using model::Reference;
using model::Side;

AdifRecord base() {
    return {{"CALL", "sp1abc"}, {"QSO_DATE", "20240229"}, {"TIME_ON", "0930"},
            {"BAND", "20m"},    {"MODE", "ssb"},          {"STATION_CALLSIGN", "SP9XYZ"}};
}

AdifRecord with(AdifRecord r, std::initializer_list<std::pair<const std::string, std::string>> more) {
    for (const auto& [k, v] : more) r[k] = v;
    return r;
}

AdifRecord without(AdifRecord r, std::initializer_list<const char*> names) {
    for (const char* n : names) r.erase(n);
    return r;
}

std::string failure(const AdifRecord& r, std::string_view station = "") {
    return vantrel::testing::outcome_chain([&] { adif_record_to_qso(r, station); });
}

TEST(AdifRecord, CoreFields) {
    const model::Qso q = adif_record_to_qso(base(), "");
    EXPECT_EQ(q.call, "SP1ABC");
    EXPECT_EQ(q.mode, "SSB");
    EXPECT_EQ(q.start_utc, "2024-02-29T09:30:00Z");
    EXPECT_EQ(q.operator_, "SP9XYZ");
    EXPECT_FALSE(q.end_utc);
    EXPECT_EQ(adif_record_to_qso(with(base(), {{"TIME_ON", "093015"}}), "").start_utc, "2024-02-29T09:30:15Z");
    // QSO_DATE_OFF without TIME_OFF ends at the TIME_ON time.
    EXPECT_EQ(adif_record_to_qso(with(base(), {{"QSO_DATE_OFF", "20240301"}}), "").end_utc, "2024-03-01T09:30:00Z");
    const model::Qso lone = adif_record_to_qso(with(base(), {{"TIME_OFF", "1000"}}), "");
    EXPECT_FALSE(lone.fields.count("TIME_OFF"));
    // Station from OPERATOR, then from the importer's callsign.
    const model::Qso op = adif_record_to_qso(with(without(base(), {"STATION_CALLSIGN"}), {{"OPERATOR", "sp5op"}}), "");
    EXPECT_EQ(op.station_callsign, "SP5OP");
    EXPECT_EQ(op.operator_, "SP5OP");
    EXPECT_EQ(adif_record_to_qso(without(base(), {"STATION_CALLSIGN"}), "so9own").station_callsign, "SO9OWN");
    // COMMENT as read.
    EXPECT_EQ(adif_record_to_qso(with(base(), {{"COMMENT", " tnx 73 "}}), "").comment, " tnx 73 ");
}

// The end as other loggers write it: TIME_OFF alone is on the start's date, or on the next day
// when it is earlier than the start; with QSO_DATE_OFF the date is the one given.
TEST(AdifRecord, EndTimes) {
    struct Case {
        const char* date;
        const char* time_on;
        const char* date_off;  // "" for none
        const char* time_off;  // "" for none
        std::optional<std::string> end;
    };
    const Case cases[] = {
        {"20240229", "0930", "", "", std::nullopt},
        {"20240229", "0930", "", "1000", "2024-02-29T10:00:00Z"},
        {"20240229", "0930", "", "093000", "2024-02-29T09:30:00Z"},  // the start itself
        {"20240229", "093015", "", "0930", "2024-03-01T09:30:00Z"},  // seconds decide
        {"20240229", "2350", "", "0005", "2024-03-01T00:05:00Z"},    // over midnight, leap year
        {"20230228", "2350", "", "0005", "2023-03-01T00:05:00Z"},
        {"20241231", "2359", "", "000130", "2025-01-01T00:01:30Z"},  // over the year's end
        {"20240229", "0930", "20240301", "", "2024-03-01T09:30:00Z"},
        {"20240229", "0930", "20240301", "0800", "2024-03-01T08:00:00Z"},
    };
    for (const Case& c : cases) {
        AdifRecord r = with(base(), {{"QSO_DATE", c.date}, {"TIME_ON", c.time_on}});
        if (*c.date_off) r["QSO_DATE_OFF"] = c.date_off;
        if (*c.time_off) r["TIME_OFF"] = c.time_off;
        EXPECT_EQ(adif_record_to_qso(r, "").end_utc, c.end) << c.date << " " << c.time_on << " " << c.time_off;
    }
    // A date off that is earlier than the start is still the contact rules' refusal.
    EXPECT_EQ(failure(with(base(), {{"QSO_DATE_OFF", "20240228"}})), "QSO cannot end before it starts");
}

TEST(AdifRecord, Failures) {
    struct Case {
        AdifRecord record;
        std::string message;
    };
    const Case cases[] = {
        {with(base(), {{"TIME_ON", "930"}}), "time must be HHMM or HHMMSS, got 930"},
        {without(base(), {"QSO_DATE"}), "QSO_DATE must be YYYYMMDD, got "},
        {with(base(), {{"QSO_DATE_OFF", "2024031"}}), "QSO_DATE must be YYYYMMDD, got 2024031"},
        {without(base(), {"STATION_CALLSIGN"}), std::string(kUnownedMessage)},
        {with(base(), {{"FREQ", " "}}), "frequency is not a number: "},
        {with(base(), {{"FREQ", ".5"}}), "frequency is not a number: .5"},
        {with(base(), {{"FREQ", "14,074"}}), "frequency is not a number: 14,074"},
        {with(base(), {{"FREQ", "14.07.4"}}), "frequency is not a number: 14.07.4"},
        {with(base(), {{"FREQ", "99999999999999999999"}}), "number too large to fit in target type"},
        {with(base(), {{"FREQ", "18446744073709.6"}}), "invalid frequency"},
        // The contact rules' calendar and limits messages, with the field that broke them.
        {with(base(), {{"QSO_DATE", "20230229"}}),
         "QSO_DATE 20230229 with TIME_ON 0930 is not a real date and time: input is out of range"},
        {with(base(), {{"QSO_DATE", "20240230"}, {"TIME_OFF", "1000"}}),
         "QSO_DATE 20240230 with TIME_ON 0930 is not a real date and time: input is out of range"},
        {with(base(), {{"TIME_ON", "2460"}}),
         "QSO_DATE 20240229 with TIME_ON 2460 is not a real date and time: input is out of range"},
        {with(base(), {{"QSO_DATE_OFF", "20240431"}, {"TIME_OFF", "1000"}}),
         "QSO_DATE_OFF 20240431 with TIME_OFF 1000 is not a real date and time: input is out of range"},
        {with(base(), {{"QSO_DATE_OFF", "20240301"}, {"TIME_ON", "0961"}}),
         "QSO_DATE 20240229 with TIME_ON 0961 is not a real date and time: input is out of range"},
        {with(base(), {{"QSO_DATE_OFF", "20240301"}, {"TIME_OFF", "1"}}), "time must be HHMM or HHMMSS, got 1"},
        {with(base(), {{"TIME_OFF", "2500"}}),
         "QSO_DATE 20240229 with TIME_OFF 2500 is not a real date and time: input is out of range"},
        {with(base(), {{"TIME_OFF", "10:00"}}), "time must be HHMM or HHMMSS, got 10:00"},
        // A callsign's rule comes before the calendar's: its own message stays.
        {with(base(), {{"QSO_DATE", "20230229"}, {"CALL", "SP1 ABC"}}),
         "callsigns must be uppercase ASCII, digits or / (1..32 characters)"},
        {with(base(), {{"POTA_REF",
                        "K-0001,K-0002,K-0003,K-0004,K-0005,K-0006,K-0007,K-0008,K-0009,K-0010,K-0011,"
                        "K-0012,K-0013,K-0014,K-0015,K-0016,K-0017,K-0018,K-0019,K-0020,K-0021,K-0022,"
                        "K-0023,K-0024,K-0025,K-0026,K-0027,K-0028,K-0029,K-0030"},
                       {"SIG", "WWFF"},
                       {"SIG_INFO", "KFF-1, KFF-2"},
                       {"IOTA", "EU-038"}}),
         "the record gives 33 references (SIG_INFO, MY_SIG_INFO, IOTA and the _REF fields), over the limit of 32: "
         "QSO exceeds limits"},
    };
    for (const Case& c : cases) EXPECT_EQ(failure(c.record), c.message);
}

// A text past the contact's bound for it costs its end, cut where a character ends, and the
// contact is kept and said to be cut.
TEST(AdifRecord, TextsPastTheirBoundAreCut) {
    const auto repeat = [](const std::string& letter, size_t n) {
        std::string s;
        for (size_t i = 0; i < n; ++i) s += letter;
        return s;
    };
    const std::string polish = "a" + repeat("\u017C", 2500);  // ż, two bytes each
    const struct {
        const char* name;
        std::string value;
        std::string kept;
        bool cut;
    } cases[] = {
        {"COMMENT", std::string(4097, 'x'), std::string(4096, 'x'), true},
        {"COMMENT", polish, polish.substr(0, 4095), true},
        {"COMMENT", std::string(4096, 'x'), std::string(4096, 'x'), false},
        {"SUBMODE", std::string(40, 'S'), std::string(32, 'S'), true},
        {"RST_SENT", std::string(33, '5'), std::string(32, '5'), true},
        // One byte more than 32: the last letter (two bytes) would be split, so it goes whole.
        {"RST_RCVD", "5" + repeat("\u0105", 16), "5" + repeat("\u0105", 15), true},
        {"MODE", std::string(33, 'M'), std::string(32, 'M'), true},
        {"BAND", std::string(17, 'b'), std::string(16, 'b'), true},
    };
    for (const auto& c : cases) {
        bool cut = false;
        const model::Qso q = adif_record_to_qso(with(base(), {{c.name, c.value}}), "", &cut);
        const std::string got = std::string(c.name) == "COMMENT"    ? q.comment
                                : std::string(c.name) == "SUBMODE"  ? q.submode
                                : std::string(c.name) == "RST_SENT" ? q.rst_sent
                                : std::string(c.name) == "RST_RCVD" ? q.rst_rcvd
                                : std::string(c.name) == "MODE"     ? q.mode
                                                                    : q.band;
        EXPECT_EQ(got, c.kept) << c.name << " " << c.value.size();
        EXPECT_EQ(cut, c.cut) << c.name << " " << c.value.size();
    }
}

TEST(AdifRecord, Frequency) {
    struct Case {
        const char* freq;
        const char* band;
        uint64_t hz;
        const char* band_out;
    };
    const Case cases[] = {
        {" 14.074 ", "", 14'074'000, "20m"}, {"14.074", "20M", 14'074'000, "20M"}, {"14.0741239", "", 14'074'123, "20m"},
        {"7", "", 7'000'000, "40m"},         {"7.", "", 7'000'000, "40m"},
    };
    for (const Case& c : cases) {
        AdifRecord r = with(base(), {{"FREQ", c.freq}});
        if (*c.band) r["BAND"] = c.band;
        else r.erase("BAND");
        const model::Qso q = adif_record_to_qso(r, "");
        EXPECT_EQ(q.frequency_hz, c.hz) << c.freq;
        EXPECT_EQ(q.band, c.band_out) << c.freq;
    }
}

TEST(AdifRecord, ReferencesAndSigPairs) {
    auto refs = [](AdifRecord extra) {
        AdifRecord r = base();
        for (auto& [k, v] : extra) r[k] = v;
        return adif_record_to_qso(r, "");
    };
    EXPECT_EQ(refs({{"SIG", "pota"}, {"SIG_INFO", "K-0001,K-0002 ,"}}).references,
              (std::vector<Reference>{{"POTA", "K-0001", Side::Remote}, {"POTA", "K-0002", Side::Remote}}));
    EXPECT_EQ(refs({{"SIG", " pota "}}).fields.at("SIG"), "POTA");
    EXPECT_EQ(refs({{"SIG_INFO", "K-0001"}}).fields.at("SIG_INFO"), "K-0001");
    EXPECT_EQ(refs({{"IOTA", "eu-038"}}).references, (std::vector<Reference>{{"IOTA", "eu-038", Side::Remote}}));
    EXPECT_EQ(refs({{"MY_WWFF_REF", "SPFF-0001, KFF-1234"}}).references,
              (std::vector<Reference>{{"SPFF", "SPFF-0001", Side::Local}, {"WWFF", "KFF-1234", Side::Local}}));
    // Sorted by program, code, then remote before local.
    EXPECT_EQ(refs({{"MY_SOTA_REF", "SP/BZ-001"}, {"SOTA_REF", "SP/BZ-001"}, {"GMA_REF", "DL/x"}}).references,
              (std::vector<Reference>{
                  {"GMA", "DL/x", Side::Remote}, {"SOTA", "SP/BZ-001", Side::Remote}, {"SOTA", "SP/BZ-001", Side::Local}}));
    // A name that is only "_REF" after MY_ is an extra field.
    EXPECT_EQ(refs({{"MY__REF", "x"}}).fields.at("MY__REF"), "x");
}

// Loggers that write a reference both as a SIG pair and as its _REF field give it twice: the same
// program, code and side is one reference; a different code or side is another.
TEST(AdifRecord, ReferenceGivenTwiceIsKeptOnce) {
    struct Case {
        AdifRecord extra;
        std::vector<Reference> references;
    };
    const Case cases[] = {
        {{{"SIG", "POTA"}, {"SIG_INFO", "K-0001"}, {"POTA_REF", "K-0001"}}, {{"POTA", "K-0001", Side::Remote}}},
        {{{"SIG", "sota"}, {"SIG_INFO", "SP/BZ-001"}, {"SOTA_REF", "SP/BZ-001"}}, {{"SOTA", "SP/BZ-001", Side::Remote}}},
        {{{"MY_SIG", "POTA"}, {"MY_SIG_INFO", "SP-0001"}, {"MY_POTA_REF", "SP-0001"}}, {{"POTA", "SP-0001", Side::Local}}},
        // Within one field, and a list that repeats the other field's code among new ones.
        {{{"POTA_REF", "K-0001,K-0001"}}, {{"POTA", "K-0001", Side::Remote}}},
        {{{"SIG", "POTA"}, {"SIG_INFO", "K-0001"}, {"POTA_REF", "K-0002, K-0001"}},
         {{"POTA", "K-0001", Side::Remote}, {"POTA", "K-0002", Side::Remote}}},
        // Different codes, or the same code on both sides, stay apart.
        {{{"SIG", "POTA"}, {"SIG_INFO", "K-0001"}, {"POTA_REF", "K-0002"}},
         {{"POTA", "K-0001", Side::Remote}, {"POTA", "K-0002", Side::Remote}}},
        {{{"MY_SIG", "POTA"}, {"MY_SIG_INFO", "K-0001"}, {"POTA_REF", "K-0001"}},
         {{"POTA", "K-0001", Side::Remote}, {"POTA", "K-0001", Side::Local}}},
        // The national WWFF program decides the program, so both forms meet.
        {{{"SIG", "SPFF"}, {"SIG_INFO", "SPFF-0001"}, {"WWFF_REF", "SPFF-0001"}}, {{"SPFF", "SPFF-0001", Side::Remote}}},
        // Letter case apart, and WWFF beside its national program, the forms name one item:
        // the first in sorted order stays, with the national program.
        {{{"SIG", "pota"}, {"SIG_INFO", "k-0001"}, {"POTA_REF", "K-0001"}}, {{"POTA", "K-0001", Side::Remote}}},
        {{{"SIG", "SOTA"}, {"SIG_INFO", "sp/bz-001"}, {"SOTA_REF", "SP/BZ-001"}}, {{"SOTA", "SP/BZ-001", Side::Remote}}},
        {{{"SIG", "iota"}, {"SIG_INFO", "EU-005"}, {"IOTA", "eu-005"}}, {{"IOTA", "EU-005", Side::Remote}}},
        {{{"MY_SIG", "pota"}, {"MY_SIG_INFO", "sp-0001"}, {"MY_POTA_REF", "SP-0001"}}, {{"POTA", "SP-0001", Side::Local}}},
        {{{"SIG", "WWFF"}, {"SIG_INFO", "SPFF-0001"}, {"WWFF_REF", "SPFF-0001"}}, {{"SPFF", "SPFF-0001", Side::Remote}}},
        {{{"SIG", "wwff"}, {"SIG_INFO", "zlff-0001"}, {"WWFF_REF", "ZLFF-0001"}}, {{"ZLFF", "ZLFF-0001", Side::Remote}}},
        // Other programs, or the other side, stay apart.
        {{{"SIG", "pota"}, {"SIG_INFO", "k-0001"}, {"MY_POTA_REF", "K-0001"}},
         {{"POTA", "K-0001", Side::Local}, {"POTA", "k-0001", Side::Remote}}},
        {{{"SIG", "GMA"}, {"SIG_INFO", "K-0001"}, {"POTA_REF", "K-0001"}},
         {{"GMA", "K-0001", Side::Remote}, {"POTA", "K-0001", Side::Remote}}},
    };
    for (const Case& c : cases) {
        AdifRecord r = base();
        for (const auto& [k, v] : c.extra) r[k] = v;
        EXPECT_EQ(adif_record_to_qso(r, "").references, c.references) << c.extra.begin()->first;
    }
}

TEST(AdifRecord, WwffNationalProgram) {
    struct Case {
        const char* code;
        std::optional<std::string> program;
    };
    const Case cases[] = {{"spff-0001", "SPFF"},     {"WWFF-0001", "WWFF"},       {"SPFF-", std::nullopt},
                          {"SP-0001", std::nullopt}, {"SPF1-0001", std::nullopt}, {"ŁPFF-1", std::nullopt}};
    for (const Case& c : cases) EXPECT_EQ(wwff_national_program(c.code), c.program) << c.code;
}

TEST(AdifRecord, ExtraFieldsAreCleaned) {
    const model::Qso q = adif_record_to_qso(
        with(base(), {{"NOTES", "one\r\ntwo\x07 "}, {"BLANK", "   "}, {"LONG", std::string(4095, 'a') + "ż"}}), "");
    EXPECT_EQ(q.fields.at("NOTES"), "one\ntwo ");
    EXPECT_FALSE(q.fields.count("BLANK"));
    EXPECT_EQ(q.fields.at("LONG"), std::string(4095, 'a'));  // never splits a character
    // The cut is told: a value cut, and a locator kept as given and cut, set it; nothing else does.
    const struct {
        AdifRecord record;
        bool cut;
    } cuts[] = {
        {base(), false},
        {with(base(), {{"NOTES", std::string(4096, 'n')}, {"COMMENT", std::string(4096, 'c')}}), false},
        {with(base(), {{"NOTES", std::string(4097, 'n')}}), true},
        {with(base(), {{"NOTES", std::string(4100, 'n') + "\r\n"}}), true},
        {with(base(), {{"NOTES", "\x01" + std::string(4096, 'n')}}), false},  // the control goes first
        {with(base(), {{"GRIDSQUARE", std::string(5000, 'J')}}), true},
    };
    for (const auto& c : cuts) {
        bool cut = false;
        adif_record_to_qso(c.record, "", &cut);
        EXPECT_EQ(cut, c.cut);
    }
    EXPECT_EQ(clean_field_value("a\xC2\x85"
                                "b\x7F"),
              "ab");
    EXPECT_EQ(clean_field_value("\r\n\t"), std::nullopt);
}

TEST(AdifRecord, Locators) {
    struct Case {
        const char* given;
        const char* member;
        const char* kept;  // APP_VANTREL_GRIDSQUARE_GIVEN, "" for none
    };
    const Case cases[] = {
        {"jo 91 ab", "JO91ab", ""},           {"JO9", "", "JO9"}, {"JO91AB12CD", "JO91ab12", ""}, {"jo91ab12", "JO91ab12", ""},
        {"JO91 AB 12 C", "", "JO91 AB 12 C"},
    };
    for (const Case& c : cases) {
        const model::Qso q = adif_record_to_qso(with(base(), {{"GRIDSQUARE", c.given}}), "");
        EXPECT_EQ(q.gridsquare, c.member) << c.given;
        auto it = q.fields.find(std::string(kGridGivenField));
        EXPECT_EQ(it == q.fields.end() ? "" : it->second, c.kept) << c.given;
    }
    EXPECT_EQ(adif_record_to_qso(with(base(), {{"MY_GRIDSQUARE", "ko02"}}), "").my_gridsquare, "KO02");
}

}  // namespace
}  // namespace vantrel::adif
