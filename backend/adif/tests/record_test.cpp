// One record to a contact: instants, station and operator, frequency, SIG pairs, references
// with the national WWFF rule, cleaned extra fields, locators and the contact rules.
#include <gtest/gtest.h>

#include <string>

#include "adif/record.h"

namespace vantrel::adif {
namespace {

using model::Reference;
using model::Side;

AdifRecord base() {
    return {{"CALL", "sp1abc"}, {"QSO_DATE", "20240229"}, {"TIME_ON", "0930"}, {"BAND", "20m"},
            {"MODE", "ssb"},    {"STATION_CALLSIGN", "SP9XYZ"}};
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
    try {
        adif_record_to_qso(r, station);
    } catch (const Error& e) {
        return e.chain();
    }
    return "(no failure)";
}

TEST(AdifRecord, CoreFields) {
    const model::Qso q = adif_record_to_qso(base(), "");
    EXPECT_EQ(q.call, "SP1ABC");
    EXPECT_EQ(q.mode, "SSB");
    EXPECT_EQ(q.start_utc, "2024-02-29T09:30:00Z");
    EXPECT_EQ(q.operator_, "SP9XYZ");
    EXPECT_FALSE(q.end_utc);
    EXPECT_EQ(adif_record_to_qso(with(base(), {{"TIME_ON", "093015"}}), "").start_utc, "2024-02-29T09:30:15Z");
    // QSO_DATE_OFF without TIME_OFF ends at the TIME_ON time; TIME_OFF alone is dropped.
    EXPECT_EQ(adif_record_to_qso(with(base(), {{"QSO_DATE_OFF", "20240301"}}), "").end_utc, "2024-03-01T09:30:00Z");
    const model::Qso lone = adif_record_to_qso(with(base(), {{"TIME_OFF", "1000"}}), "");
    EXPECT_FALSE(lone.end_utc);
    EXPECT_FALSE(lone.fields.count("TIME_OFF"));
    // Station from OPERATOR, then from the importer's callsign.
    const model::Qso op = adif_record_to_qso(with(without(base(), {"STATION_CALLSIGN"}), {{"OPERATOR", "sp5op"}}), "");
    EXPECT_EQ(op.station_callsign, "SP5OP");
    EXPECT_EQ(op.operator_, "SP5OP");
    EXPECT_EQ(adif_record_to_qso(without(base(), {"STATION_CALLSIGN"}), "so9own").station_callsign, "SO9OWN");
    // COMMENT as read.
    EXPECT_EQ(adif_record_to_qso(with(base(), {{"COMMENT", " tnx 73 "}}), "").comment, " tnx 73 ");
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
        {with(base(), {{"QSO_DATE", "20230229"}}), "input is out of range"},
        {with(base(), {{"POTA_REF", "K-0001"}, {"SIG", "POTA"}, {"SIG_INFO", "K-0001"}}), "duplicate reference"},
        {with(base(), {{"COMMENT", std::string(4097, 'x')}}), "QSO exceeds limits"},
    };
    for (const Case& c : cases) EXPECT_EQ(failure(c.record), c.message);
}

TEST(AdifRecord, Frequency) {
    struct Case {
        const char* freq;
        const char* band;
        uint64_t hz;
        const char* band_out;
    };
    const Case cases[] = {
        {" 14.074 ", "", 14'074'000, "20m"},
        {"14.074", "20M", 14'074'000, "20M"},
        {"14.0741239", "", 14'074'123, "20m"},
        {"7", "", 7'000'000, "40m"},
        {"7.", "", 7'000'000, "40m"},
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
              (std::vector<Reference>{{"GMA", "DL/x", Side::Remote},
                                      {"SOTA", "SP/BZ-001", Side::Remote},
                                      {"SOTA", "SP/BZ-001", Side::Local}}));
    // A name that is only "_REF" after MY_ is an extra field.
    EXPECT_EQ(refs({{"MY__REF", "x"}}).fields.at("MY__REF"), "x");
}

TEST(AdifRecord, WwffNationalProgram) {
    struct Case {
        const char* code;
        std::optional<std::string> program;
    };
    const Case cases[] = {{"spff-0001", "SPFF"}, {"WWFF-0001", "WWFF"}, {"SPFF-", std::nullopt},
                          {"SP-0001", std::nullopt}, {"SPF1-0001", std::nullopt}, {"ŁPFF-1", std::nullopt}};
    for (const Case& c : cases) EXPECT_EQ(wwff_national_program(c.code), c.program) << c.code;
}

TEST(AdifRecord, ExtraFieldsAreCleaned) {
    const model::Qso q =
        adif_record_to_qso(with(base(), {{"NOTES", "one\r\ntwo\x07 "}, {"BLANK", "   "}, {"LONG", std::string(4095, 'a') + "ż"}}), "");
    EXPECT_EQ(q.fields.at("NOTES"), "one\ntwo ");
    EXPECT_FALSE(q.fields.count("BLANK"));
    EXPECT_EQ(q.fields.at("LONG"), std::string(4095, 'a'));  // never splits a character
    EXPECT_EQ(clean_field_value("a\xC2\x85" "b\x7F"), "ab");
    EXPECT_EQ(clean_field_value("\r\n\t"), std::nullopt);
}

TEST(AdifRecord, Locators) {
    struct Case {
        const char* given;
        const char* member;
        const char* kept;  // APP_VANTREL_GRIDSQUARE_GIVEN, "" for none
    };
    const Case cases[] = {
        {"jo 91 ab", "JO91ab", ""},
        {"JO9", "", "JO9"},
        {"JO91AB12CD", "JO91ab12", ""},
        {"jo91ab12", "JO91ab12", ""},
        {"JO91 AB 12 C", "", "JO91 AB 12 C"},
    };
    for (const Case& c : cases) {
        const model::Qso q = adif_record_to_qso(with(base(), {{"GRIDSQUARE", c.given}}), "");
        EXPECT_EQ(q.gridsquare, c.member) << c.given;
        auto it = q.fields.find(std::string(kGridGivenField));
        EXPECT_EQ(it == q.fields.end() ? "" : it->second, c.kept) << c.given;
    }
    EXPECT_EQ(adif_record_to_qso(with(base(), {{"MY_GRIDSQUARE", "ko02"}}), "").my_gridsquare, "KO02");
    EXPECT_EQ(fold_ascii_case("jo91ab12cd"), "JO91ab12cd");
}

}  // namespace
}  // namespace vantrel::adif
