// The ADIF writer: header, field lengths in bytes, locator case, reference fields and SIG
// slots, extra fields, and programs that could forge fields.
#include <gtest/gtest.h>

#include "adif/reader.h"
#include "adif/writer.h"

namespace vantrel::adif {
namespace {

using model::Reference;
using model::Side;

model::Qso contact() {
    model::Qso q;
    q.station_callsign = "SP9XYZ";
    q.call = "SP1ABC";
    q.operator_ = "SP9XYZ";
    q.start_utc = "2024-05-01T14:30:05Z";
    q.band = "20m";
    q.mode = "SSB";
    return q;
}

// The record line of one contact, without the header.
std::string record_of(const model::Qso& q) {
    const std::string text = write_adif(std::vector<model::Qso>{q}, "");
    return text.substr(text.find("<EOH>\n") + 6);
}

TEST(AdifWriter, Header) {
    EXPECT_EQ(write_adif(std::vector<model::Qso>{}, "20240501 143005"),
              "ADIF export from Vantrel\n<ADIF_VER:5>3.1.5<PROGRAMID:7>Vantrel<CREATED_TIMESTAMP:15>20240501 143005"
              "<EOH>\n");
    EXPECT_EQ(write_adif(std::vector<model::Qso>{}, ""),
              "ADIF export from Vantrel\n<ADIF_VER:5>3.1.5<PROGRAMID:7>Vantrel<EOH>\n");
}

TEST(AdifWriter, Record) {
    model::Qso q = contact();
    q.comment = "Łódź";
    q.gridsquare = " jo82lk ";
    q.my_gridsquare = "JO82LK12";
    q.frequency_hz = 14'074'000;
    q.end_utc = "2024-05-01T14:35:00Z";
    EXPECT_EQ(record_of(q),
              "<CALL:6>SP1ABC<STATION_CALLSIGN:6>SP9XYZ<OPERATOR:6>SP9XYZ<QSO_DATE:8>20240501<TIME_ON:6>143005"
              "<QSO_DATE_OFF:8>20240501<TIME_OFF:6>143500<BAND:3>20m<MODE:3>SSB<FREQ:6>14.074"
              "<GRIDSQUARE:6>JO82lk<MY_GRIDSQUARE:8>JO82lk12<COMMENT:7>Łódź<EOR>\n");
}

TEST(AdifWriter, Frequencies) {
    const std::pair<uint64_t, const char*> cases[] = {{7'000'000, "7"}, {10'136'000, "10.136"},         {475'000, "0.475"},
                                                      {0, "0"},         {1'296'000'001, "1296.000001"}, {144'300'000, "144.3"}};
    for (const auto& [hz, text] : cases) EXPECT_EQ(format_frequency_mhz(hz), text);
}

TEST(AdifWriter, ReferenceFields) {
    struct Case {
        std::vector<Reference> refs;
        std::map<std::string, std::string> fields;
        const char* tail;  // what follows COMMENT (none here) up to the end of the record
    };
    const Case cases[] = {
        {{{"sota", "SP/BZ-001", Side::Remote}, {"SOTA", "SP/BZ-002", Side::Remote}},
         {},
         "<SOTA_REF:19>SP/BZ-001,SP/BZ-002<EOR>\n"},
        {{{"spff", "SPFF-0001", Side::Local}, {"iota", "EU-038", Side::Remote}},
         {},
         "<IOTA:6>EU-038<MY_WWFF_REF:9>SPFF-0001<EOR>\n"},
        {{{"SOTA", "A", Side::Local}, {"POTA", "B", Side::Local}}, {}, "<MY_POTA_REF:1>B<MY_SOTA_REF:1>A<EOR>\n"},
        {{{"GMA", "X1", Side::Remote}, {"GMA", "X2", Side::Remote}}, {}, "<SIG:3>GMA<GMA_REF:2>X2<SIG_INFO:2>X1<EOR>\n"},
        {{{"BOTA", "L1", Side::Local}, {"GMA", "R1", Side::Remote}},
         {},
         "<MY_SIG:4>BOTA<SIG:3>GMA<MY_SIG_INFO:2>L1<SIG_INFO:2>R1<EOR>\n"},
        // An extra SIG gives way to the one from a reference; without one it is written.
        {{{"GMA", "X1", Side::Remote}}, {{"SIG", "OLD"}, {"SOTA_REF", "x"}}, "<SIG:3>GMA<SIG_INFO:2>X1<SOTA_REF:1>x<EOR>\n"},
        {{{"SOTA", "S1", Side::Remote}}, {{"SIG", "OLD"}, {"SOTA_REF", "x"}}, "<SOTA_REF:2>S1<SIG:3>OLD<EOR>\n"},
        // One reference stored twice (letter case, WWFF beside its national program) is
        // written once; the same code on the other side is another reference.
        {{{"SPFF", "SPFF-0001", Side::Remote},
          {"WWFF", "spff-0001", Side::Remote},
          {"POTA", "K-0001", Side::Remote},
          {"pota", "k-0001", Side::Remote},
          {"POTA", "K-0001", Side::Local}},
         {},
         "<MY_POTA_REF:6>K-0001<POTA_REF:6>K-0001<WWFF_REF:9>SPFF-0001<EOR>\n"},
        {{{"GMA", "DL/X-1", Side::Remote}, {"gma", "dl/x-1", Side::Remote}}, {}, "<SIG:3>GMA<SIG_INFO:6>DL/X-1<EOR>\n"},
        // Programs that are no ADIF name: the SIG slot carries one as a value; the next stays out.
        {{{"X><EOR><CALL:1>Z", "A", Side::Remote}, {"Y><EOR>", "B", Side::Remote}, {"Club Zone", "C", Side::Remote}},
         {},
         "<SIG:16>X><EOR><CALL:1>Z<SIG_INFO:1>A<EOR>\n"},
    };
    for (const Case& c : cases) {
        model::Qso q = contact();
        q.references = c.refs;
        q.fields = c.fields;
        const std::string record = record_of(q);
        const std::string head = "<MODE:3>SSB";
        EXPECT_EQ(record.substr(record.find(head) + head.size()), c.tail);
    }
}

TEST(AdifWriter, ForgedProgramsStayOneRecord) {
    model::Qso q = contact();
    q.references = {{"A", "1", Side::Remote}, {"X><EOR><CALL:6>FORGED<EOR", "2", Side::Remote}};
    const AdifRead back = read_adif(write_adif(std::vector<model::Qso>{q}, ""), "");
    ASSERT_EQ(back.qsos.size(), 1u);
    EXPECT_TRUE(back.skipped.empty());
}

TEST(AdifWriter, RecordsNeverShareALine) {
    const std::string text = write_adif(std::vector<model::Qso>{contact(), contact()}, "");
    EXPECT_NE(text.find("<EOR>\n<CALL:6>"), std::string::npos);
    EXPECT_EQ(text.back(), '\n');
}

}  // namespace
}  // namespace vantrel::adif
