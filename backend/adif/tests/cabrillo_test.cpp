// Contest sessions and the Cabrillo file: session splits, the file's lines, the QSO columns,
// designators, mode codes, default reports, exchanges, and values that hold line breaks.
#include <gtest/gtest.h>

#include <optional>

#include "adif/cabrillo.h"

namespace vantrel::adif {
namespace {

// Builds contacts in memory and compares the sessions, exchanges, lines and whole files made from
// them with exact expected text. Each test starts from this base contact and overwrites the fields
// it is about; an empty contest leaves CONTEST_ID out instead of storing a blank. Tests of several
// contacts keep them in a vector and pass pointers to it, while single-contact tests call the line
// and exchange functions directly. The tests share no state, but a change to the base values
// shifts many expected strings, since the calls, band and mode appear in them.
model::Qso contact(const std::string& start, const std::string& contest) {
    model::Qso q;
    q.station_callsign = "SP9XYZ";
    q.call = "SP1ABC";
    q.operator_ = "SP9XYZ";
    q.start_utc = start;
    q.band = "20m";
    q.mode = "SSB";
    if (!contest.empty()) q.fields["CONTEST_ID"] = contest;
    return q;
}

// The pointers refer to the caller's vector, so it must outlive them and must not grow while they
// are in use. A temporary vector is fine only within the full expression that makes it.
std::vector<const model::Qso*> pointers(const std::vector<model::Qso>& qsos) {
    std::vector<const model::Qso*> out;
    for (const auto& q : qsos) out.push_back(&q);
    return out;
}

TEST(ContestSessions, SplitByGapsNewestFirst) {
    const std::vector<model::Qso> qsos{
        contact("2024-01-01T10:00:00Z", " sp-dx "), contact("2024-01-02T09:00:00Z", "SP-DX"),  // 23 h: one
        contact("2024-01-03T10:00:01Z", "SP-DX"),                                              // 25 h: new session
        contact("2024-01-02T12:00:00Z", "CQ-WW"),   contact("2024-01-02T13:00:00Z", ""),
    };
    // The ids are trimmed and upper-cased before grouping, so " sp-dx " joins SP-DX. The CQ-WW
    // contact lies between two SP-DX ones in time without becoming part of their sessions, and the
    // contact with no contest id is in none.
    const std::vector<ContestSession> s = contest_sessions(pointers(qsos));
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[0], (ContestSession{"SP-DX", "2024-01-03T10:00:01Z", "2024-01-03T10:00:01Z", 1, "SP9XYZ"}));
    EXPECT_EQ(s[1], (ContestSession{"CQ-WW", "2024-01-02T12:00:00Z", "2024-01-02T12:00:00Z", 1, "SP9XYZ"}));
    EXPECT_EQ(s[2], (ContestSession{"SP-DX", "2024-01-01T10:00:00Z", "2024-01-02T09:00:00Z", 2, "SP9XYZ"}));
    // With no contest id at all the result is an empty list, not a session with an empty name.
    EXPECT_TRUE(contest_sessions(pointers({contact("2024-01-01T10:00:00Z", "")})).empty());

    // The contest name is normalised here too, and the start picks one session: the contact of 3
    // January is left out, giving 2 of the 3 SP-DX contacts.
    EXPECT_EQ(select_contest_qsos(pointers(qsos), "sp-dx ", "2024-01-01T10:00:00Z").size(), 2u);
    // The start must equal a session's start as text; without its final Z it selects nothing.
    EXPECT_TRUE(select_contest_qsos(pointers(qsos), "SP-DX", "2024-01-01T10:00:00").empty());
}

TEST(Cabrillo, FileLines) {
    std::vector<model::Qso> qsos{contact("2024-01-01T10:05:00Z", "SP-DX"), contact("2024-01-01T10:07:00Z", "SP-DX")};
    // Only this contact has a locator, which is enough for the file's GRID-LOCATOR line. The
    // default options still leave it out of the sent exchange.
    qsos[0].my_gridsquare = "jo82lk";
    CabrilloOptions o;
    // The line break is removed, not turned into a blank, so SOAPBOX stays inside the CATEGORY
    // value and cannot begin a header line of its own.
    o.category = " SINGLE-OP\r\nSOAPBOX: x ";
    const std::string text = write_cabrillo(pointers(qsos), " sp-dx", o);
    EXPECT_EQ(text,
              "START-OF-LOG: 3.0\r\n"
              "CONTEST: SP-DX\r\n"
              "CALLSIGN: SP9XYZ\r\n"
              "CATEGORY: SINGLE-OPSOAPBOX: x\r\n"
              "GRID-LOCATOR: JO82LK\r\n"
              "CREATED-BY: vantrel 0.38.0\r\n"
              "QSO: 14000 PH 2024-01-01 1005 SP9XYZ        59         SP1ABC        59\r\n"
              "QSO: 14000 PH 2024-01-01 1007 SP9XYZ        59         SP1ABC        59\r\n"
              "END-OF-LOG:\r\n");
    // An empty log still gets its frame. CALLSIGN stays with an empty value, while CATEGORY and
    // GRID-LOCATOR are left out when they have nothing to say.
    EXPECT_EQ(write_cabrillo({}, "X", {}),
              "START-OF-LOG: 3.0\r\nCONTEST: X\r\nCALLSIGN: \r\nCREATED-BY: vantrel 0.38.0\r\n"
              "END-OF-LOG:\r\n");
}

TEST(Cabrillo, Columns) {
    struct Case {
        const char* band;
        std::optional<uint64_t> hz;
        const char* mode;
        const char* column;  // frequency and mode
        const char* report;
    };
    // A known frequency below 30 MHz is given in whole kHz, cut and not rounded: 7'074'500 Hz
    // gives 7074. Without one the band supplies the number, as 20m gives 14000, and 11m leaves the
    // column blank. From 2m up a band designator stands instead, such as 144 or 1.2G.
    const Case cases[] = {
        {"2m", 144'300'000, "FM", "  144 FM", "59"},      {"20m", std::nullopt, "ft8", "14000 DG", "599"},
        {"17M", 18'100'000, "rtty", "18100 RY", "599"},   {"160m", std::nullopt, "CW", " 1800 CW", "599"},
        {"2190m", std::nullopt, "usb", "  135 PH", "59"}, {"23cm", 1'296'000'000, "SSB", " 1.2G PH", "59"},
        {"", 7'074'500, "", " 7074 DG", "599"},           {"11m", std::nullopt, "AM", "      PH", "59"},
    };
    for (const Case& c : cases) {
        model::Qso q = contact("2024-01-01T10:05:00Z", "X");
        q.band = c.band;
        q.frequency_hz = c.hz;
        q.mode = c.mode;
        const std::string line = cabrillo_qso_line(q, {});
        // Position 5 follows "QSO: "; the eight characters are five of right-aligned frequency,
        // one blank and two of mode.
        EXPECT_EQ(line.substr(5, 8), c.column) << c.band;
        // The empty report asks for the default, which follows the mode code: 59 for PH and FM,
        // 599 for CW, RY and DG.
        EXPECT_EQ(signal_report("", cabrillo_mode(c.mode)), c.report) << c.mode;
    }
}

TEST(Cabrillo, Exchanges) {
    model::Qso q = contact("2024-01-01T10:05:00Z", "X");
    q.fields["STX"] = "7";
    q.fields["SRX_STRING"] = " 001  jo82lk ";
    q.my_gridsquare = "jo82lk";
    q.rst_sent = "57\r\n";
    struct Case {
        CabrilloOptions options;
        const char* sent;
        const char* received;
    };
    // In the order of the values after the category: send the serial, send the locator, digits to
    // pad the serial to, and a last flag that changes no result here. STX 7 padded to 3 digits
    // gives 007, and 0 leaves it as 7. The received text ignores these settings and only has its
    // blanks collapsed and its letters upper-cased.
    const Case cases[] = {
        {{"", true, true, 3, true}, "007 JO82LK", "001 JO82LK"},
        // Never glued: a serial and a locator in one word read as one field.
        {{"", true, true, 3, false}, "007 JO82LK", "001 JO82LK"},
        {{"", true, true, 0, false}, "7 JO82LK", "001 JO82LK"},
        {{"", false, true, 0, false}, "JO82LK", "001 JO82LK"},
        {{"", true, false, 0, false}, "7", "001 JO82LK"},
        {{"", false, false, 5, false}, "", "001 JO82LK"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sent_exchange(q, c.options), c.sent);
        EXPECT_EQ(received_exchange(q, c.options), c.received);
    }
    // A value longer than its column pushes the rest of the line to the right.
    EXPECT_EQ(cabrillo_qso_line(q, {"", true, true, 3, true}),
              "QSO: 14000 PH 2024-01-01 1005 SP9XYZ        57  007 JO82LK SP1ABC        59  001 JO82LK");
    // The sent exchange is now three characters padded to six, so the second call returns to
    // position 55. With the ten characters of "007 JO82LK" it stood at 59.
    EXPECT_EQ(cabrillo_qso_line(q, {"", true, false, 3, true}),
              "QSO: 14000 PH 2024-01-01 1005 SP9XYZ        57  007    SP1ABC        59  001 JO82LK");
    // With default options neither STX nor the locator is sent, and with nothing received the line
    // ends at the report, without trailing blanks.
    q.fields.erase("SRX_STRING");
    EXPECT_EQ(cabrillo_qso_line(q, {}), "QSO: 14000 PH 2024-01-01 1005 SP9XYZ        57         SP1ABC        59");

    // What the logger recorded as sent wins over the parts rebuilt from STX and the locator.
    q.fields["STX_STRING"] = " 001  kr ";
    EXPECT_EQ(sent_exchange(q, {"", true, true, 3, true}), "001 KR");
    EXPECT_EQ(sent_exchange(q, {"", false, false, 0, false}), "001 KR");
    // A STX_STRING of blanks counts as absent, so the serial is rebuilt from STX.
    q.fields["STX_STRING"] = "  ";
    EXPECT_EQ(sent_exchange(q, {"", true, false, 3, true}), "007");
}

// The QSO lines stand in the Cabrillo 3 template's columns, which contest programs read by
// position: frequency 5, mode 2, date 10, time 4, call 13, report 3, exchange 6, each column
// followed by one blank.
TEST(Cabrillo, TemplateColumns) {
    model::Qso q = contact("2024-03-23T00:01:00Z", "CQ-WPX-CW");
    q.mode = "CW";
    q.frequency_hz = 7'012'000;
    q.band = "40m";
    q.call = "G4XYZ";
    q.fields["STX"] = "4";
    q.fields["SRX"] = "45";
    const std::string line = cabrillo_qso_line(q, {"", true, false, 0, true});
    struct Column {
        size_t at, width;
        const char* value;
    };
    const Column columns[] = {
        {5, 5, " 7012"}, {11, 2, "CW"},     {14, 10, "2024-03-23"},    {25, 4, "0001"}, {30, 13, "SP9XYZ       "},
        {44, 3, "599"},  {48, 6, "4     "}, {55, 13, "G4XYZ        "}, {69, 3, "599"},  {73, 2, "45"}};
    for (const Column& c : columns) {
        EXPECT_EQ(line.substr(c.at, c.width), c.value) << c.at;
        // The last column ends the line, 73 + 2 = 75, so there is no character after it to look
        // at.
        if (c.at + c.width < line.size()) {
            EXPECT_EQ(line[c.at + c.width], ' ') << c.at;
        }
    }
    EXPECT_EQ(line.size(), 75u);
}

// The received serial alone, as SRX, is the exchange when there is no SRX_STRING; SRX_STRING,
// when it has words, wins.
TEST(Cabrillo, ReceivedSerialWithoutString) {
    struct Case {
        std::optional<std::string> srx, srx_string;
        const char* spaced;
        const char* joined;
    };
    const Case cases[] = {
        {"12", std::nullopt, "12", "12"},
        {" 0042 ", std::nullopt, "0042", "0042"},
        {"12", "  ", "12", "12"},
        {"12", "015 ko02", "015 KO02", "015 KO02"},
        {"12 a", std::nullopt, "12 A", "12 A"},
        {std::nullopt, "12 MZ", "12 MZ", "12 MZ"},
        {std::nullopt, std::nullopt, "", ""},
        {" ", std::nullopt, "", ""},
    };
    // A field is set only when the case has a value, which keeps an absent SRX_STRING apart from a
    // blank one. Both fall back to SRX, whose leading zeros survive: " 0042 " gives 0042.
    for (const Case& c : cases) {
        model::Qso q = contact("2024-01-01T10:05:00Z", "X");
        if (c.srx) q.fields["SRX"] = *c.srx;
        if (c.srx_string) q.fields["SRX_STRING"] = *c.srx_string;
        EXPECT_EQ(received_exchange(q, {"", false, false, 0, true}), c.spaced) << c.srx.value_or("-");
        EXPECT_EQ(received_exchange(q, {"", false, false, 0, false}), c.joined) << c.srx.value_or("-");
    }
}

// Every letter is upper-cased, not only ASCII ones, in the exchanges and the calls alike.
TEST(Cabrillo, UpperCasesEveryLetter) {
    model::Qso q = contact("2024-01-01T10:05:00Z", "X");
    q.call = "sp1äbc";
    q.fields["SRX_STRING"] = "12 jürgen";
    q.fields["STX_STRING"] = "ßeta  łódź";
    EXPECT_EQ(received_exchange(q, {}), "12 JÜRGEN");
    // Upper-casing can lengthen a text, as ß becomes SS, so a length taken beforehand may be too
    // small.
    EXPECT_EQ(sent_exchange(q, {}), "SSETA ŁÓDŹ");
    EXPECT_NE(cabrillo_qso_line(q, {}).find("SP1ÄBC"), std::string::npos);
}

// Every QSO line of a file has its columns at the same places, whatever the options: a column
// is as wide as the widest value of the file, the template's width at least; the received
// exchange, last, starts at the same place in every line.
TEST(Cabrillo, ColumnsAlignWithinAFile) {
    struct Case {
        CabrilloOptions options;
        size_t sent_width;
    };
    const Case cases[] = {
        {{"", true, false, 0, false}, 6},  // 1 … 12
        {{"", true, false, 3, false}, 6},  // 001 … 012
        {{"", true, true, 0, false}, 9},   // 1 JO90AB … 12 JO90AB
        {{"", true, true, 3, true}, 10},   // 001 JO90AB … 012 JO90AB
        {{"", false, true, 0, false}, 6},  // JO90AB
    };
    for (const Case& c : cases) {
        std::vector<model::Qso> qsos;
        for (int i = 1; i <= 12; ++i) {
            model::Qso q = contact("2024-03-23T00:" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ":00Z", "SP-DX");
            q.mode = "CW";
            q.my_gridsquare = "jo90ab";
            q.fields["STX"] = std::to_string(i);
            // The fifth exchange has two words, and contacts 7 and 9 have longer calls, so the
            // rows differ in shape as well as in their serials.
            q.fields["SRX_STRING"] = i == 5 ? "12 MZ" : std::to_string(100 + i);
            if (i == 7) q.call = "SP1ABC/MM";
            if (i == 9) q.station_callsign = "SP9XYZ/P";
            qsos.push_back(q);
        }
        const std::string text = write_cabrillo(pointers(qsos), "SP-DX", c.options);
        std::vector<std::string> lines;
        for (size_t at = 0; (at = text.find("QSO: ", at)) != std::string::npos; at = text.find("\r\n", at))
            lines.push_back(text.substr(at, text.find("\r\n", at) - at));
        ASSERT_EQ(lines.size(), 12u);
        // The fixed part adds up to 48, each column counted with its blank. With a sent width of 6
        // the call starts at 48 + 6 + 1 = 55, and with 10 at 59.
        const size_t call_at = 5 + 6 + 3 + 11 + 5 + 14 + 4 + c.sent_width + 1;
        const size_t received_at = call_at + 14 + 4;
        // The words before the received exchange start at the same places in every line.
        const auto starts = [&](const std::string& line) {
            std::vector<size_t> at;
            // The scan stops before the received exchange, because "12 MZ" would add a word start
            // there. Words inside the sent exchange do count, so JO90AB has to start at the same
            // place after 1 as after 12.
            for (size_t k = 1; k < received_at; ++k)
                if (line[k] != ' ' && line[k - 1] == ' ') at.push_back(k);
            return at;
        };
        for (const std::string& line : lines) EXPECT_EQ(starts(line), starts(lines[0])) << line;
        for (size_t i = 0; i < lines.size(); ++i) {
            const std::string& line = lines[i];
            // Lines count from 0 and contacts from 1, so index 6 is contact 7, and index 4 below
            // is contact 5.
            EXPECT_EQ(line.substr(call_at, 9), i == 6 ? "SP1ABC/MM" : "SP1ABC   ") << line;
            EXPECT_EQ(line[call_at - 1], ' ') << line;
            EXPECT_EQ(line.substr(received_at - 4, 4), "599 ") << line;
            EXPECT_EQ(line.substr(received_at), i == 4 ? "12 MZ" : std::to_string(101 + i)) << line;
        }
    }
    // A call longer than the template's column widens it for the whole file.
    std::vector<model::Qso> qsos{contact("2024-01-01T10:05:00Z", "X"), contact("2024-01-01T10:06:00Z", "X")};
    qsos[1].call = "VP2V/SP1ABCDEFGH";
    const CabrilloColumns columns = cabrillo_columns(pointers(qsos), {});
    // Widths are indexed in the order of the line: 7 is the other station's call, 16 characters
    // here, and 6 is the sent exchange, which keeps its template width of 6 although both are
    // empty.
    EXPECT_EQ(columns.widths[7], 16u);
    EXPECT_EQ(columns.widths[6], 6u);
    const std::string text = write_cabrillo(pointers(qsos), "X", {});
    EXPECT_NE(text.find("SP1ABC           59\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("VP2V/SP1ABCDEFGH 59\r\n"), std::string::npos) << text;
}

TEST(ContestSessions, KnowWhetherTheExchangeHoldsALocator) {
    std::vector<model::Qso> qsos{contact("2024-01-01T10:00:00Z", "VHF"), contact("2024-01-01T10:10:00Z", "VHF"),
                                 contact("2024-01-01T10:00:00Z", "WPX")};
    qsos[0].fields["SRX_STRING"] = "001";
    // One locator among a session's received exchanges is enough to set the flag; the first VHF
    // contact has only a serial.
    qsos[1].fields["SRX_STRING"] = "002 jo90ab";
    qsos[2].fields["SRX"] = "17";
    const std::vector<ContestSession> s = contest_sessions(pointers(qsos));
    ASSERT_EQ(s.size(), 2u);
    // Both sessions start at 10:00:00, so this also pins the order of a tie.
    EXPECT_EQ(s[0].contest, "VHF");
    EXPECT_TRUE(s[0].exchange_locator);
    EXPECT_FALSE(s[1].exchange_locator);
    // A locator has 4, 6 or 8 characters in either case: two letters up to R, two digits, two
    // letters up to X, two digits. SS90 and JO90YY go past the letters, and JO90A and JO90AB1 stop
    // halfway through a pair.
    for (const char* yes : {"JO90", "jo90ab", "RR99XX", "KO02LK12"}) EXPECT_TRUE(is_locator(yes)) << yes;
    for (const char* no : {"", "MZ", "001", "SS90", "JO9A", "JO90A", "JO90YY", "JO90AB1", "JO90AB1X"})
        EXPECT_FALSE(is_locator(no)) << no;
}

TEST(Cabrillo, FileName) {
    // The slash of a portable call would act as a path separator in a file name, so it becomes a
    // hyphen.
    EXPECT_EQ(cabrillo_file_name(" SP9XYZ/P "), "SP9XYZ-P.cbr");
    EXPECT_EQ(cabrillo_file_name("  "), "vantrel.cbr");
}

}  // namespace
}  // namespace vantrel::adif
