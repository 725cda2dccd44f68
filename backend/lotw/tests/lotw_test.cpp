// LoTW's stored records, TQSL's places and station data, and the confirmation download over a
// scripted report on a founded logbook.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "base/error.h"
#include "base/language.h"
#include "lotw/lotw.h"
#include "projection/tests/writers_fixture.h"
#include "store/tables.h"
#include "testing/outcome.h"
#include "testing/scoped_environment.h"
#include "testing/temp_dir.h"
#include "testing/contact.h"

namespace vantrel::lotw {
namespace {

using vantrel::testing::outcome;

namespace fs = std::filesystem;
using projection::testing::Founded;

// Lenient means that unknown members are passed over and a missing `since` reads as empty. A
// missing or repeated `secret`, or an account that is not an object, is still an error.
TEST(LotwRecords, ReadLeniently) {
    const std::string id = "0a000000-0000-4000-8000-00000000000a";
    const Accounts a = parse_accounts(R"({"Q1AAA":{"secret":")" + id + R"(","other":[1]},"Q2BBB":{"secret":")" + id +
                                      R"(","since":"2024-01-01 10:00:00"}})");
    EXPECT_EQ(a.at("Q1AAA").since, "");
    EXPECT_EQ(a.at("Q2BBB").since, "2024-01-01 10:00:00");
    // Only a fragment of the message is looked for, so the rest of its wording may change without
    // breaking the test.
    EXPECT_NE(outcome([] { parse_accounts(R"({"Q1AAA":{"since":""}})"); }).find("missing field `secret`"), std::string::npos);
    EXPECT_NE(outcome([&] {
                  parse_accounts(R"({"Q1AAA":{"secret":")" + id + R"(","secret":")" + id + R"("}})");
              }).find("duplicate field `secret`"),
              std::string::npos);
    EXPECT_NE(outcome([] { parse_accounts(R"({"Q1AAA":1})"); }).find("struct Account"), std::string::npos);
    // An object with none of the known members gives the default settings, while an array in its
    // place is refused below.
    EXPECT_EQ(parse_upload(R"({"x":1})"), Upload{});
    EXPECT_NE(outcome([] { parse_upload("[1]"); }).find("invalid type"), std::string::npos);
    const Upload u{"/opt/tqsl", {{"Q1AAA", " Home "}}};
    // The spaces around the location name must survive the round trip, since the name is kept as
    // it was typed.
    EXPECT_EQ(parse_upload(write_upload(u)), u);
}

// The stored account map and upload settings, member by member: every account writes both
// members (an empty `since` too), users and locations in key order.
TEST(LotwRecords, WrittenExactly) {
    const Uuid a = Uuid::parse("0a000000-0000-4000-8000-00000000000a");
    const Uuid b = Uuid::parse("6f9619ff-8b86-d011-b42d-00c04fc964ff");
    const std::pair<Accounts, std::string> accounts[] = {
        {{}, "{}"},
        {{{"Q2BBB", {b, "2024-01-01 10:00:00"}}, {"Q1AAA/P", {a, ""}}},
         R"({"Q1AAA/P":{"secret":"0a000000-0000-4000-8000-00000000000a","since":""},)"
         R"("Q2BBB":{"secret":"6f9619ff-8b86-d011-b42d-00c04fc964ff","since":"2024-01-01 10:00:00"}})"},
    };
    // Each pair is checked both ways, so neither the writer nor the reader can drift from the
    // stored form alone. The second map is given with Q2BBB first and must still be written with
    // Q1AAA/P first.
    for (const auto& [map, golden] : accounts) {
        EXPECT_EQ(write_accounts(map), golden);
        EXPECT_EQ(parse_accounts(golden), map);
    }
    // Backslashes and quotes in the values test the escaping, and Q1AAA must come before Q1AAA/P,
    // the shorter key first. An empty location is written too, not dropped.
    const std::pair<Upload, std::string> uploads[] = {
        {{}, R"({"tqsl":"","locations":{}})"},
        {{"C:\\TQSL\\tqsl.exe", {{"Q2BBB", "Dom \"1\""}, {"Q1AAA", " Home "}, {"Q1AAA/P", ""}}},
         R"({"tqsl":"C:\\TQSL\\tqsl.exe","locations":{"Q1AAA":" Home ","Q1AAA/P":"","Q2BBB":"Dom \"1\""}})"},
    };
    for (const auto& [upload, golden] : uploads) {
        EXPECT_EQ(write_upload(upload), golden);
        EXPECT_EQ(parse_upload(golden), upload);
    }
}

TEST(Tqsl, StationDataAndUnescape) {
    // Unescaping is a single pass: `&amp;lt;` becomes `&lt;` and is not decoded again into a
    // bracket. The numeric reference `&#38;` is left as it stands.
    EXPECT_EQ(xml_unescape("a &amp;lt; b &lt;&gt;&quot;&apos; &#38;"), "a &lt; b <>\"' &#38;");
    const std::string data =
        "<x/><StationData name=\"A &amp; B\"><CALL> q1aaa </CALL></StationData>"
        "<StationData name=\"\"><CALL>Q2</CALL></StationData>"
        "<StationData><CALL>Q3</CALL></StationData>"
        "<StationData name=\"NoCall\"><GRID>x</GRID></StationData>"
        "<StationData name=\"Open><CALL>Q4BBB";
    // Two of the five entries survive. The first has its name unescaped and its call trimmed and
    // upper-cased; an empty name, no name and no call each drop an entry. The last lacks its
    // closing quote and end tags, yet still gives Open and Q4BBB.
    EXPECT_EQ(parse_station_data(data), (std::vector<StationLocation>{{"A & B", "Q1AAA"}, {"Open", "Q4BBB"}}));
}

TEST(Tqsl, PlacesAndErrors) {
    const vantrel::testing::TempDir folder("vantrel-tqsl");
    const fs::path& dir = folder.path;
    const fs::path bundle = dir / "TQSL.app" / "Contents" / "MacOS";
    fs::create_directories(bundle);
    std::ofstream(bundle / "tqsl") << "x";
    std::ofstream(dir / "tqsl.exe") << "x";
    // Spaces around the path are trimmed, and an application bundle is followed down to the
    // program inside it.
    EXPECT_EQ(find_tqsl(" " + (dir / "TQSL.app").string() + " "), bundle / "tqsl");
    EXPECT_EQ(find_tqsl((dir / "tqsl.exe").string()), dir / "tqsl.exe");
    EXPECT_EQ(find_tqsl(dir.string()), std::nullopt);  // a folder holding the program directly
    EXPECT_EQ(find_tqsl((dir / "missing").string()), std::nullopt);

    vantrel::testing::ScopedEnvironment env;
    // An empty TQSLDIR must count as unset, so the path falls back to .tqsl under HOME.
    env.set("TQSLDIR", "");
    env.set("HOME", dir);
    EXPECT_EQ(station_data_path(), dir / ".tqsl" / "station_data");
    // No station_data file has been written there yet; a missing file gives an empty list and not
    // an error.
    EXPECT_TRUE(read_station_locations().empty());
    // From here on TQSLDIR names a folder, and the file written into it below is the one that gets
    // read.
    env.set("TQSLDIR", dir);
    std::ofstream(dir / "station_data") << "<StationData name=\"Z\"><CALL>Q1\xff</CALL>";
    EXPECT_TRUE(read_station_locations().empty());  // not UTF-8

    // The messages exist in two languages, so the language is fixed before any text is compared.
    set_interface_language(Language::English);
    // The text in brackets is the last line that is not blank, trimmed: the line of spaces at the
    // end is passed over and `Last words` remains.
    EXPECT_EQ(tqsl_error_text({2, "one\r\nLast words  \r\n  \n", false}, 900), "LoTW rejected the file (Last words)");
    EXPECT_EQ(tqsl_error_text({4, "", false}, 900), "TQSL error");
    // The last member says that the time ran out, and it decides the message whatever the exit
    // code; the 2 is the limit in seconds that the text names.
    EXPECT_EQ(tqsl_error_text({-9, "", true}, 2), "TQSL did not finish within 2 s and was stopped");
    EXPECT_EQ(tqsl_error_text({10, "", false}, 900), "TQSL did not understand the command — check the station location's name");
    // The location's name stays one element of the argument list, its spaces and semicolon
    // untouched, so it is not split into further arguments.
    EXPECT_EQ(tqsl_arguments("; rm -rf ~", "/tmp/f.adi"),
              (std::vector<std::string>{"-d", "-q", "-u", "-a", "compliant", "-l", "; rm -rf ~", "/tmp/f.adi"}));
}

// What TQSL's exit code and standard error say of the contacts of its file (three contacts, on
// lines 3 to 5): only those it signed, uploaded or found already on LoTW are marked sent. The
// standard-error texts are TQSL 2.6.5's own.
TEST(Tqsl, VerdictFromExitCodeAndStandardError) {
    set_interface_language(Language::English);
    // This output is used with exit codes 8 and 9, which must give the same verdict: a missing
    // certificate outweighs the code.
    const std::string no_certificate =
        "TQSL Version 2.6.5 [unknown]\nThere are no valid callsign certificates for callsign SP9XYZ in entity "
        "POLAND.\nSigning aborted.\nNo records to upload\nFinal Status: No QSOs written(8)\n";
    // The bracket quotes the line that names the certificate, not the last line as the general
    // errors do.
    const std::string no_certificate_error =
        "TQSL has no valid certificate for SP9XYZ — add it in TQSL first (There are no valid callsign certificates "
        "for callsign SP9XYZ in entity POLAND.)";
    struct Case {
        int32_t code;
        std::string stderr_text;
        std::vector<bool> taken;
        // True in the rows where TQSL left contacts out but the run still counts as a success; a
        // run with an error has it false.
        bool skipped;
        std::optional<std::string> error;
    };
    const Case cases[] = {
        {0, "Final Status: Success(0)\n", {true, true, true}, false, std::nullopt},
        {8, no_certificate, {false, false, false}, false, no_certificate_error},
        {9, no_certificate, {false, false, false}, false, no_certificate_error},
        {8,
         "The callsign certificate for callsign SP9XYZ has expired. This station location cannot be used to sign a "
         "log file until a valid callsign certificate is installed.\n",
         {false, false, false},
         false,
         "TQSL has no valid certificate for SP9XYZ — add it in TQSL first (The callsign certificate for callsign "
         "SP9XYZ has expired. This station location cannot be used to sign a log file until a valid callsign "
         "certificate is installed.)"},
        {8,
         "Can't open the private key file for SP9XYZ\nSigning aborted due to errors\n",
         {false, false, false},
         false,
         "TQSL has no valid certificate for SP9XYZ — add it in TQSL first (Signing aborted due to errors)"},
        // Nothing signed and nothing said to be on LoTW already: every contact keeps waiting.
        {8,
         "No records to upload\nFinal Status: No QSOs written(8)\n",
         {false, false, false},
         false,
         "TQSL signed none of these contacts (Final Status: No QSOs written(8))"},
        {8, "", {false, false, false}, false, "TQSL signed none of these contacts"},
        {8, "All QSOs are already uploaded; aborted\n", {true, true, true}, true, std::nullopt},
        // Reports name the file's lines: line 3 is the first contact.
        {8,
         "Already Uploaded QSO suppressed on line 3\n<CALL:5>DL1AB<EOR>\nInvalid contact - QSO does not specify a "
         "band or frequency on line 4\nAlready Uploaded QSO suppressed on line 5\n",
         {true, false, true},
         true,
         std::nullopt},
        {9,
         "Invalid contact - QSO does not specify a mode on line 4\nFinal Status: Some QSOs suppressed(9)\n",
         {true, false, true},
         true,
         std::nullopt},
        {9, "Date out of range on line 99\nDuplicate QSO on line 1\n", {true, true, true}, true, std::nullopt},
        {9, "", {true, true, true}, true, std::nullopt},
        // The table's other codes: an error, nothing marked.
        {1,
         "",
         {false, false, false},
         false,
         "TQSL stopped — it may be waiting for the certificate's password or a question; send once from TQSL itself"},
        {2,
         "Final Status: Upload Rejected(2)\n",
         {false, false, false},
         false,
         "LoTW rejected the file (Final Status: Upload Rejected(2))"},
        {10,
         "The selected station location could not be found\nFinal Status: Command Syntax Error(10)\n",
         {false, false, false},
         false,
         "TQSL did not understand the command — check the station location's name (Final Status: Command Syntax "
         "Error(10))"},
        {11, "", {false, false, false}, false, "no connection to LoTW"},
    };
    for (const Case& c : cases) {
        // The arguments after the result are the number of contacts, the callsign for the
        // certificate message and the time limit in seconds.
        const TqslVerdict v = tqsl_verdict({c.code, c.stderr_text, false}, 3, "SP9XYZ", 900);
        // The rows have no names, so the exit code and error text are printed to show which one
        // failed.
        EXPECT_EQ(v.taken, c.taken) << c.code << " " << c.stderr_text;
        EXPECT_EQ(v.skipped, c.skipped) << c.code << " " << c.stderr_text;
        EXPECT_EQ(v.error, c.error) << c.code << " " << c.stderr_text;
    }
    // The exit code is 0 here, yet a run that was stopped proves nothing about the upload, so
    // neither of the two contacts is taken.
    const TqslVerdict stopped = tqsl_verdict({0, "", true}, 2, "SP9XYZ", 5);
    EXPECT_EQ(stopped.taken, (std::vector<bool>{false, false}));
    EXPECT_EQ(stopped.error, "TQSL did not finish within 5 s and was stopped");

    set_interface_language(Language::Polish);
    // The program's own wording is translated, while the line quoted from TQSL stays in English.
    EXPECT_EQ(tqsl_verdict({8, no_certificate, false}, 1, "SP9XYZ", 900).error,
              "TQSL nie ma ważnego certyfikatu dla SP9XYZ — najpierw dodaj go w TQSL (There are no valid callsign "
              "certificates for callsign SP9XYZ in entity POLAND.)");
    // Set back so that later tests in the same process do not start in Polish.
    set_interface_language(Language::English);
}

// The file TQSL signs: a contact per line from line 3, the receive frequency of a split or
// satellite contact with it.
TEST(Tqsl, FileContent) {
    // The values are chosen for their conversions: the time loses its fraction and becomes 143005,
    // and 145,900,000 Hz becomes 145.9 MHz without trailing zeros. FREQ_RX is already text and
    // keeps its final zero, hence length 7.
    model::Qso q;
    q.call = "DL1AB";
    q.start_utc = "2024-05-01T14:30:05.250Z";
    q.band = "2m";
    q.mode = "FM";
    q.frequency_hz = 145'900'000;
    q.fields["PROP_MODE"] = "SAT";
    q.fields["SAT_NAME"] = "AO-91";
    q.fields["FREQ_RX"] = "435.250";
    // The same contact without the extra fields must give the same line with the satellite and
    // receive parts gone, rather than present and empty.
    model::Qso plain = q;
    plain.fields.clear();
    const std::string text = tqsl_file_content({{Uuid{}, {}, q}, {Uuid{}, {}, plain}});
    EXPECT_EQ(text,
              "vantrel → LoTW\n<PROGRAMID:7>vantrel<EOH>\n"
              "<CALL:5>DL1AB<QSO_DATE:8>20240501<TIME_ON:6>143005<BAND:2>2m<MODE:2>FM<FREQ:5>145.9<PROP_MODE:3>SAT"
              "<SAT_NAME:5>AO-91<FREQ_RX:7>435.250<EOR>\n"
              "<CALL:5>DL1AB<QSO_DATE:8>20240501<TIME_ON:6>143005<BAND:2>2m<MODE:2>FM<FREQ:5>145.9<EOR>\n");
    size_t newlines_before_first = 0;
    for (size_t at = 0; at < text.find("<CALL:"); ++at) newlines_before_first += text[at] == '\n';
    EXPECT_EQ(newlines_before_first + 1, kFirstContactLine);
}

TEST(LotwReport, LastQslMark) {
    struct Case {
        std::string answer;
        std::optional<std::string> mark;
    };
    // The first two rows show what is tolerated: either letter case, spaces and a plus sign around
    // the size, a type after it. The others give no mark: zero length, a value of 20 characters, a
    // length beyond the end of the text, a plus with no digits, a tag after the header, a cut
    // inside a character, and no header at all.
    const std::vector<Case> cases{
        {"<APP_LOTW_LASTQSL:19>2024-05-01 10:00:00\n<eoh>", "2024-05-01 10:00:00"},
        {"x <app_lotw_lastqsl: +19 :D>2024-05-01 10:00:00<EOH>", "2024-05-01 10:00:00"},
        {"<app_lotw_lastqsl:0>\n<eoh>", std::nullopt},
        {"<app_lotw_lastqsl:20>2024-05-01 10:00:00x<eoh>", std::nullopt},
        {"<app_lotw_lastqsl:99>short<eoh>", std::nullopt},
        {"<app_lotw_lastqsl:+>x<eoh>", std::nullopt},
        {"<eoh><app_lotw_lastqsl:5>12345", std::nullopt},
        {"<app_lotw_lastqsl:1>\xc5\x81x<eoh>", std::nullopt},  // ends inside a character
        {"no header", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(last_qsl_mark(c.answer), c.mark) << c.answer;
}

// Stands in for the network: it notes what each account was asked and returns the scripted text. A
// user with no script gets an empty answer, which has no header end and so reads as a refused
// login.
struct Scripted : Transport {
    std::vector<std::string> asked;  // user and since
    std::map<std::string, std::string> answers;
    std::string fetch_report(const std::string& user, const std::string& password, const std::string& since) override {
        // Holds because the fixture's `account` stores this same form; it shows that each login is
        // sent with its own password.
        EXPECT_EQ(password, "pw-" + user);
        asked.push_back(user + " " + since);
        return answers[user];
    }
};

// The band is left to the shared helper's default, and pairing with `record` relies on that being
// 20 metres.
model::Qso contact(std::string station, std::string call, std::string start, std::string mode = "CW") {
    return vantrel::testing::contact(
        {.station = std::move(station), .call = std::move(call), .start_utc = std::move(start), .mode = std::move(mode)});
}

// Makes one ADIF record on the fixed day 2024-05-01. `extra` goes in as it is, so it must already
// be tagged with correct lengths; the other lengths are computed here.
std::string record(const std::string& call, const std::string& time, const std::string& extra = "",
                   const std::string& mode = "CW") {
    auto f = [](const std::string& n, const std::string& v) { return "<" + n + ":" + std::to_string(v.size()) + ">" + v; };
    return f("CALL", call) + f("QSO_DATE", "20240501") + f("TIME_ON", time) + f("BAND", "20M") + f("MODE", mode) +
           f("STATION_CALLSIGN", "Q1AAA") + extra + "<EOR>\n";
}

struct Lotw : ::testing::Test {
    Founded f;
    Scripted transport;
    void SetUp() override { set_interface_language(Language::English); }
    void account(const std::string& user) { set_lotw_account(f.store, user, "pw-" + user); }
    // The ids come back in the order of the contacts given, which the tests rely on when they
    // index them.
    std::vector<Uuid> add(std::vector<model::Qso> qsos) {
        return projection::append_events(f.store, std::move(qsos), {}, f.projection);
    }
    // Reads the stored row afresh and looks at its first variant, so the contact must exist.
    std::map<std::string, std::string> fields(const Uuid& id) {
        return store::get_view_row(f.c(), id)->variants.front().change.qso.fields;
    }
    // Today is fixed at 2026-12-15, which makes the fallback confirmation date 20261215 in every
    // run.
    ReceiveReport receive(bool everything = false) {
        return receive_from_lotw(f.store, transport, "2026-12-15", everything, {}, f.projection);
    }
};

TEST_F(Lotw, PairsMarksAndMovesTheMark) {
    // With no account stored, the run stops before the transport is asked for anything.
    EXPECT_EQ(outcome([&] { receive(); }), "Add a LoTW account first in Settings → LoTW.");
    account("Q1AAA");
    model::Qso confirmed = contact("Q1AAA", "Q9CF", "2024-05-01T16:00:00Z");
    // Lower case with a trailing space, to show that the stored value is trimmed and upper-cased
    // before it is judged as confirmed.
    confirmed.fields["LOTW_QSL_RCVD"] = "v ";
    const std::vector<Uuid> ids =
        add({contact("Q1AAA", "Q9AA", "2024-05-01T10:00:00Z"), contact("Q1AAA", "Q9AB", "2024-05-01T11:00:00Z"),
             contact("Q1AAA", "Q9PP/P", "2024-05-01T12:00:00Z"), contact("Q1AAA", "Q9SB", "2024-05-01T13:00:00Z", "SSB"),
             contact("Q1AAA", "Q9FT", "2024-05-01T14:00:00Z", "FT8"), confirmed});
    // Eight records. Q9AA is 30 minutes off and still pairs, Q9AB is 31 off and does not; Q9PP
    // pairs loosely with Q9PP/P; USB meets SSB and RTTY meets FT8 through their mode groups; Q9CF
    // is confirmed already; the second Q9AA repeats the first; Q9XX has no date and cannot be
    // read.
    transport.answers["Q1AAA"] =
        "ARRL Logbook of the World Status Report\n<PROGRAMID:4>LoTW\n<APP_LoTW_LASTQSL:19>2024-06-01 12:00:00\n<eoh>\n" +
        record("Q9AA", "1030", "<QSLRDATE:8>20240601<APP_LOTW_RXQSL:19>2024-06-01 12:00:00") + record("Q9AB", "1131") +
        record("Q9PP", "1200") + record("Q9SB", "1300", "<QSLRDATE:10>2024-06-01", "USB") + record("Q9FT", "1400", "", "RTTY") +
        record("Q9CF", "1600") + record("Q9AA", "1029") + "<CALL:4>Q9XX<BAND:3>20m<EOR>\n";
    const ReceiveReport r = receive();
    EXPECT_EQ(transport.asked, std::vector<std::string>{"Q1AAA 1900-01-01"});
    // The seven readable records split into 4 confirmed, 2 already and 1 unpaired.
    EXPECT_EQ(r.confirmations, 7u);
    EXPECT_EQ(r.confirmed, 4u);
    // Q9CF, confirmed in the log beforehand, and the second Q9AA record, whose contact the first
    // had just claimed.
    EXPECT_EQ(r.already, 2u);
    ASSERT_EQ(r.unreadable.size(), 1u);
    EXPECT_EQ(r.unreadable[0].substr(0, 6), "Q9XX: ");
    ASSERT_EQ(r.unpaired.size(), 1u);
    EXPECT_EQ(r.unpaired[0].call, "Q9AB");
    ASSERT_EQ(r.loose.size(), 1u);
    EXPECT_EQ(r.loose[0].lotw_call, "Q9PP");
    EXPECT_EQ(r.loose[0].logged_call, "Q9PP/P");
    // The whole map is compared, so a confirmation must add these two fields and nothing else.
    EXPECT_EQ(fields(ids[0]), (std::map<std::string, std::string>{{"LOTW_QSLRDATE", "20240601"}, {"LOTW_QSL_RCVD", "Y"}}));
    // The record gave 2024-06-01 with hyphens, which is not an ADIF date, so today's was written.
    EXPECT_EQ(fields(ids[3]).at("LOTW_QSLRDATE"), "20261215");
    EXPECT_EQ(fields(ids[4]).at("LOTW_QSL_RCVD"), "Y");  // FT8 and RTTY are both data
    EXPECT_EQ(fields(ids[1]).count("LOTW_QSL_RCVD"), 0u);
    EXPECT_EQ(get_lotw_accounts(f.c())->at("Q1AAA").since, "2024-06-01 12:00:00");

    // The next run sends the mark; a record at the mark whose contact is confirmed is old and
    // not counted; an older mark never moves it back.
    transport.answers["Q1AAA"] = "<app_lotw_lastqsl:19>2024-05-01 00:00:00<EOH>" +
                                 record("Q9AA", "1030", "<APP_LOTW_RXQSL:19>2024-06-01 12:00:00") +
                                 record("Q9AB", "1200", "<APP_LOTW_RXQSL:19>2024-05-01 12:00:00");
    // Both records are old. Q9AA sits exactly at the mark and its contact is confirmed; Q9AB is an
    // hour from its contact and would be unpaired, but an old record is not reported again. Two
    // records less two skipped leaves zero.
    const ReceiveReport again = receive();
    EXPECT_EQ(transport.asked.back(), "Q1AAA 2024-06-01 12:00:00");
    EXPECT_EQ(again.confirmations, 0u);
    EXPECT_EQ(again.already, 0u);
    EXPECT_TRUE(again.unpaired.empty());
    EXPECT_EQ(get_lotw_accounts(f.c())->at("Q1AAA").since, "2024-06-01 12:00:00");

    // Asking for everything ignores the stored mark for this request.
    receive(true);
    EXPECT_EQ(transport.asked.back(), "Q1AAA 1900-01-01");
}

// One good answer and one refusal: Q9AA would have been confirmed, but the refusal ends the run
// before any record is paired. This holds whichever account is asked first.
TEST_F(Lotw, ARefusedLoginChangesNothing) {
    account("Q1AAA");
    account("Q2BBB");
    const std::vector<Uuid> ids = add({contact("Q1AAA", "Q9AA", "2024-05-01T10:00:00Z")});
    transport.answers["Q1AAA"] = "<eoh>" + record("Q9AA", "1000");
    transport.answers["Q2BBB"] = "<html>Username/password incorrect</html>";
    EXPECT_EQ(outcome([&] { receive(); }), "LoTW did not accept the login Q2BBB or the password. Check them in Settings → LoTW.");
    EXPECT_EQ(fields(ids[0]).count("LOTW_QSL_RCVD"), 0u);
}

TEST_F(Lotw, AccountsKeepTheirMarkAndSecrets) {
    // A login with a space inside is refused, and so is one of 33 characters below.
    EXPECT_EQ(outcome([&] { set_lotw_account(f.store, "a b", ""); }), "Enter the LoTW login — usually your callsign.");
    EXPECT_EQ(outcome([&] { set_lotw_account(f.store, std::string(33, 'A'), "x"); }),
              "Enter the LoTW login — usually your callsign.");
    // The login is trimmed and upper-cased before it becomes the key, so the same account is found
    // as Q1AAA/P from here on.
    set_lotw_account(f.store, " q1aaa/p ", std::string(128, 'x'));
    Accounts a = *get_lotw_accounts(f.c());
    // The mark is planted through the stored map, because setting an account takes just a login
    // and a password.
    a["Q1AAA/P"].since = "2024-01-01 00:00:00";
    put_lotw_accounts(f.c(), a);
    const Uuid old = a["Q1AAA/P"].secret;
    // A new password gets a new secret id, while the mark stays, so the next download goes on from
    // where the last one ended.
    set_lotw_account(f.store, "Q1AAA/P", "new");
    // Copied out, because the map it comes from is a temporary that is gone after this statement.
    const Account now = get_lotw_accounts(f.c())->at("Q1AAA/P");
    EXPECT_EQ(now.since, "2024-01-01 00:00:00");
    EXPECT_NE(now.secret, old);
    // The replaced secret must be deleted from storage as well, or each password change would
    // leave one behind.
    EXPECT_THROW(f.storage->get(old), Error);
    EXPECT_EQ(lotw_account_secrets(f.store), std::vector<Uuid>{now.secret});
    clear_lotw_account(f.store, "Q1AAA/P");
    EXPECT_TRUE(get_lotw_accounts(f.c())->empty());
    // Removing the account takes its secret with it.
    EXPECT_THROW(f.storage->get(now.secret), Error);
    // A path of spaces alone is stored as empty, the same as no path set.
    set_tqsl_path(f.store, "   ");
    EXPECT_EQ(get_lotw_upload(f.c())->tqsl, "");
}

}  // namespace
}  // namespace vantrel::lotw
