// Logs as other programs write them, read and carried on: a contest logger's file that gives the
// received serial only as SRX becomes a Cabrillo log with every serial, and a general logger's
// file whose ends are TIME_OFF alone (one over midnight) keeps every end time.
#include <gtest/gtest.h>

#include <string>

#include "adif/cabrillo.h"
#include "adif/reader.h"

namespace vantrel::adif {
namespace {

// A contest log in the manner of tlf's wpx.adi: upper-case names with a blank after each
// value, SRX and STX as numbers, the operator's callsign only as OPERATOR, no SRX_STRING.
constexpr std::string_view kContestLog = R"(ADIF export from TLF
<ADIF_VER:5>3.1.0 <PROGRAMID:3>TLF <EOH>
<CALL:5>DL1AB <BAND:3>20M <MODE:2>CW <QSO_DATE:8>20240323 <TIME_ON:4>0001 <TIME_OFF:4>0001 <RST_SENT:3>599 <RST_RCVD:3>599 <SRX:1>1 <STX:1>1 <FREQ:6>14.025 <OPERATOR:6>SP9XYZ <CONTEST_ID:9>CQ-WPX-CW <EOR>
<CALL:5>OK2ZZ <BAND:3>20M <MODE:2>CW <QSO_DATE:8>20240323 <TIME_ON:4>0003 <TIME_OFF:4>0003 <RST_SENT:3>599 <RST_RCVD:3>599 <SRX:3>117 <STX:1>2 <FREQ:6>14.026 <OPERATOR:6>SP9XYZ <CONTEST_ID:9>CQ-WPX-CW <EOR>
<CALL:6>UA3AAA <BAND:3>20M <MODE:2>CW <QSO_DATE:8>20240323 <TIME_ON:4>0007 <TIME_OFF:4>0007 <RST_SENT:3>599 <RST_RCVD:3>599 <SRX:4>1032 <STX:1>3 <FREQ:6>14.030 <OPERATOR:6>SP9XYZ <CONTEST_ID:9>CQ-WPX-CW <EOR>
<CALL:5>G4XYZ <BAND:3>40M <MODE:2>CW <QSO_DATE:8>20240323 <TIME_ON:4>0112 <TIME_OFF:4>0112 <RST_SENT:3>599 <RST_RCVD:3>599 <SRX:2>45 <STX:1>4 <FREQ:5>7.012 <OPERATOR:6>SP9XYZ <CONTEST_ID:9>CQ-WPX-CW <EOR>
<CALL:6>I2ABCD <BAND:3>40M <MODE:2>CW <QSO_DATE:8>20240323 <TIME_ON:4>0115 <TIME_OFF:4>0115 <RST_SENT:3>599 <RST_RCVD:3>599 <SRX:2>08 <STX:1>5 <FREQ:5>7.015 <OPERATOR:6>SP9XYZ <CONTEST_ID:9>CQ-WPX-CW <EOR>
<CALL:5>EA5XX <BAND:3>40M <MODE:2>CW <QSO_DATE:8>20240323 <TIME_ON:4>0130 <TIME_OFF:4>0130 <RST_SENT:3>599 <RST_RCVD:3>579 <SRX:3>300 <STX:1>6 <FREQ:5>7.021 <OPERATOR:6>SP9XYZ <CONTEST_ID:9>CQ-WPX-CW <EOR>
<CALL:4>K1AR <BAND:3>20M <MODE:2>CW <QSO_DATE:8>20240323 <TIME_ON:4>1200 <TIME_OFF:4>1200 <RST_SENT:3>599 <RST_RCVD:3>599 <SRX:4>2201 <STX:1>7 <FREQ:6>14.040 <OPERATOR:6>SP9XYZ <CONTEST_ID:9>CQ-WPX-CW <EOR>
<CALL:5>JA1YY <BAND:3>15M <MODE:2>CW <QSO_DATE:8>20240323 <TIME_ON:4>1301 <TIME_OFF:4>1301 <RST_SENT:3>599 <RST_RCVD:3>599 <SRX:2>77 <STX:1>8 <FREQ:6>21.030 <OPERATOR:6>SP9XYZ <CONTEST_ID:9>CQ-WPX-CW <EOR>
<CALL:5>VK2AA <BAND:3>15M <MODE:2>CW <QSO_DATE:8>20240323 <TIME_ON:4>1305 <TIME_OFF:4>1305 <RST_SENT:3>599 <RST_RCVD:3>599 <SRX:1>9 <STX:1>9 <FREQ:6>21.031 <OPERATOR:6>SP9XYZ <CONTEST_ID:9>CQ-WPX-CW <EOR>
<CALL:6>PY2ZZZ <BAND:3>10M <MODE:2>CW <QSO_DATE:8>20240324 <TIME_ON:4>0820 <TIME_OFF:4>0820 <RST_SENT:3>599 <RST_RCVD:3>599 <SRX:3>512 <STX:2>10 <FREQ:6>28.020 <OPERATOR:6>SP9XYZ <CONTEST_ID:9>CQ-WPX-CW <EOR>
<CALL:6>W1AW/4 <BAND:3>10M <MODE:2>CW <QSO_DATE:8>20240324 <TIME_ON:4>0900 <TIME_OFF:4>0900 <RST_SENT:3>599 <RST_RCVD:3>599 <SRX:3>999 <STX:2>11 <FREQ:6>28.025 <OPERATOR:6>SP9XYZ <CONTEST_ID:9>CQ-WPX-CW <EOR>
<CALL:5>OH2BH <BAND:3>20M <MODE:2>CW <QSO_DATE:8>20240324 <TIME_ON:4>1158 <TIME_OFF:4>1158 <RST_SENT:3>599 <RST_RCVD:3>599 <SRX:4>1500 <STX:2>12 <FREQ:6>14.010 <OPERATOR:6>SP9XYZ <CONTEST_ID:9>CQ-WPX-CW <EOR>
)";

constexpr const char* kSerials[] = {"1", "117", "1032", "45", "08", "300", "2201", "77", "9", "512", "999", "1500"};

TEST(PeerLogs, ContestLogWithSerialsOnlyAsSrx) {
    const AdifRead read = read_adif(kContestLog, "");
    ASSERT_TRUE(read.skipped.empty()) << read.skipped.front().message;
    ASSERT_EQ(read.qsos.size(), 12u);
    std::vector<const model::Qso*> all;
    for (const model::Qso& q : read.qsos) all.push_back(&q);
    const std::vector<ContestSession> sessions = contest_sessions(all);
    ASSERT_EQ(sessions.size(), 1u);
    const std::vector<const model::Qso*> chosen = select_contest_qsos(all, "cq-wpx-cw", sessions[0].start);
    ASSERT_EQ(chosen.size(), 12u);
    const CabrilloOptions options{"", true, false, 3, true};
    const std::string text = write_cabrillo(chosen, "CQ-WPX-CW", options);

    size_t unanswered = 0;
    for (const model::Qso* q : chosen)
        if (received_exchange(*q, options).empty()) ++unanswered;
    EXPECT_EQ(unanswered, 0u);
    // Every QSO line ends in the received report and that contact's serial, as it was written.
    std::vector<std::string> lines;
    for (size_t at = 0; (at = text.find("QSO: ", at)) != std::string::npos;) {
        const size_t end = text.find("\r\n", at);
        lines.push_back(text.substr(at, end - at));
        at = end;
    }
    ASSERT_EQ(lines.size(), 12u);
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string tail = std::string(" ") + kSerials[i];
        EXPECT_TRUE(lines[i].ends_with(tail)) << lines[i];
    }
    EXPECT_EQ(lines[0], "QSO: 14025 CW 2024-03-23 0001 SP9XYZ        599 001    DL1AB         599 1");
    EXPECT_EQ(lines[5], "QSO:  7021 CW 2024-03-23 0130 SP9XYZ        599 006    EA5XX         579 300");
}

// A general log in the manner of xlog: TIME_OFF without QSO_DATE_OFF on every record, and
// the last contact running over midnight.
constexpr std::string_view kGeneralLog = R"(<ADIF_VER:5>2.2.7
<PROGRAMID:4>xlog
<PROGRAMVERSION:6>2.0.24
<EOH>
<QSO_DATE:8>20240105<TIME_ON:4>1802<TIME_OFF:4>1810<CALL:6>SP5ABC<FREQ:6>14.195<MODE:3>SSB<RST_SENT:2>59<RST_RCVD:2>57<NAME:5>Marek<EOR>
<QSO_DATE:8>20240105<TIME_ON:4>1815<TIME_OFF:4>1815<CALL:5>DL2QQ<FREQ:5>7.085<MODE:3>SSB<RST_SENT:2>59<RST_RCVD:2>59<EOR>
<QSO_DATE:8>20240105<TIME_ON:4>2350<TIME_OFF:4>0012<CALL:5>OK1XX<FREQ:5>3.550<MODE:2>CW<RST_SENT:3>579<RST_RCVD:3>599<QTH:5>Praha<EOR>
)";

TEST(PeerLogs, GeneralLogEndsWithoutDates) {
    const AdifRead read = read_adif(kGeneralLog, "SP9XYZ");
    ASSERT_TRUE(read.skipped.empty()) << read.skipped.front().message;
    ASSERT_EQ(read.qsos.size(), 3u);
    EXPECT_EQ(read.qsos[0].end_utc, "2024-01-05T18:10:00Z");
    EXPECT_EQ(read.qsos[1].end_utc, "2024-01-05T18:15:00Z");
    EXPECT_EQ(read.qsos[2].end_utc, "2024-01-06T00:12:00Z");
    for (const model::Qso& q : read.qsos) EXPECT_FALSE(q.fields.count("TIME_OFF"));
}

// The reader tells which contacts had a value cut, by their place among the contacts.
TEST(PeerLogs, CutValuesAreTold) {
    const std::string long_note(5000, 'n');
    const std::string text =
        "<EOH><CALL:5>DL1AB<QSO_DATE:8>20240105<TIME_ON:4>1802<BAND:3>20m<MODE:2>CW<EOR>"
        "<CALL:5>DL1AC<QSO_DATE:8>20240230<TIME_ON:4>1802<BAND:3>20m<MODE:2>CW<EOR>"
        "<CALL:5>DL1AD<QSO_DATE:8>20240105<TIME_ON:4>1802<BAND:3>20m<MODE:2>CW<NOTES:5000>" +
        long_note + "<EOR>";
    const AdifRead read = read_adif(text, "SP9XYZ");
    ASSERT_EQ(read.qsos.size(), 2u);
    EXPECT_EQ(read.cut, std::vector<size_t>{1});
    EXPECT_EQ(read.qsos[1].fields.at("NOTES").size(), 4096u);
    ASSERT_EQ(read.skipped.size(), 1u);
    EXPECT_EQ(
        read.skipped[0],
        (SkippedRecord{"QSO_DATE 20240230 with TIME_ON 1802 is not a real date and time: input is out of range", "DL1AC", 2}));
}

}  // namespace
}  // namespace vantrel::adif
