/*
 * Pins down how a contact is read from JSON and written back. Two sample contacts, one with the
 * required members only and one with every member filled, pass through parse_qso, compact_text,
 * canonical_text and to_value, and the results are compared with literal texts or with each other.
 * Reading is checked for the accepted object and array forms and for the exact message and column
 * of refused texts. Writing is checked for member order, for which empty members are left out, and
 * against Python's json module.
 */
#include "model/qso.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "base/error.h"
#include "json/writer.h"
#include "testing/outcome.h"

namespace vantrel::model {
namespace {

// The contact that holds only the six required members.
Qso six_member() {
    Qso q;
    q.station_callsign = "SP1ABC";
    q.call = "DL1XYZ";
    q.operator_ = "SP1ABC";
    q.start_utc = "2026-12-15T03:04:05Z";
    q.band = "20m";
    q.mode = "CW";
    return q;
}

// Gives each optional member a value that differs from its default, so a member lost in reading or
// writing breaks the equality checks. The comment holds quotes, a line feed and non-ASCII letters
// to exercise the string escapes.
Qso every_member() {
    Qso q = six_member();
    q.end_utc = "2026-12-15T03:10:00Z";
    q.submode = "PCW";
    q.frequency_hz = 14'025'000;
    q.rst_sent = "599";
    q.rst_rcvd = "579";
    q.gridsquare = "JO62qm";
    q.my_gridsquare = "JO82";
    q.references = {{"IOTA", "EU-005", Side::Remote}, {"POTA", "SP-0001", Side::Local}};
    q.comment = "zażółć \"gęślą\" jaźń\n";
    // Listed with QTH first on purpose to the result: the map orders its keys, so the written text
    // has NAME before QTH.
    q.fields = {{"QTH", "Berlin"}, {"NAME", "Hans"}};
    return q;
}

// Split over two raw strings that the compiler joins. The member order is that of compact_text,
// without the members it writes even when they are empty.
const char* kSixObject = R"({"station_callsign":"SP1ABC","call":"DL1XYZ","operator":"SP1ABC",)"
                         R"("start_utc":"2026-12-15T03:04:05Z","band":"20m","mode":"CW"})";

// The parsed contact is dropped; just the outcome text matters, which for a refused input is the
// reader's message.
std::string read_error(std::string_view text) {
    return vantrel::testing::outcome([&] { parse_qso(text); });
}

TEST(QsoRead, SixMemberContactReadsAlikeFromEveryForm) {
    const Qso expected = six_member();
    EXPECT_EQ(parse_qso(kSixObject), expected);
    // Any member order, white space around and inside.
    EXPECT_EQ(parse_qso(" \n{ \"mode\":\"CW\",\"band\":\"20m\",\"start_utc\":\"2026-12-15T03:04:05Z\",\r\n"
                        "\t\"operator\":\"SP1ABC\",\"call\":\"DL1XYZ\",\"station_callsign\":\"SP1ABC\"} \n"),
              expected);
    // The array form is positional, so absent members need placeholders: null for end_utc in fifth
    // place and for frequency_hz in ninth, and an empty string for submode in eighth.
    EXPECT_EQ(parse_qso(R"(["SP1ABC","DL1XYZ","SP1ABC","2026-12-15T03:04:05Z",null,"20m","CW","",null])"), expected);
    EXPECT_EQ(parse_qso(canonical_text(expected)), expected);
    EXPECT_EQ(parse_qso(compact_text(expected)), expected);
}

// Goes through the two text writers and the value form, then through a hand-written array. In that
// array one reference is itself an array and the other an object with its members out of order and
// its side written as {"local":null}; both spellings must give the same Reference.
TEST(QsoRead, EveryMemberRoundTripsThroughEachText) {
    const Qso q = every_member();
    EXPECT_EQ(parse_qso(compact_text(q)), q);
    EXPECT_EQ(parse_qso(canonical_text(q)), q);
    EXPECT_EQ(parse_qso(json::compact(to_value(q))), q);
    // The same record as a full 16-element array.
    const std::string array =
        R"(["SP1ABC","DL1XYZ","SP1ABC","2026-12-15T03:04:05Z","2026-12-15T03:10:00Z","20m","CW","PCW",)"
        R"(14025000,"599","579","JO62qm","JO82",[["IOTA","EU-005","remote"],{"program":"POTA",)"
        R"("side":{"local":null},"code":"SP-0001"}],"zażółć \"gęślą\" jaźń\n",{"QTH":"Berlin","NAME":"Hans"}])";
    EXPECT_EQ(parse_qso(array), q);
}

TEST(QsoRead, AcceptedVariants) {
    // An object without its closing brace, so that each case can append members and close it.
    const std::string head = R"({"station_callsign":"SP1ABC","call":"DL1XYZ","operator":"SP1ABC",)"
                             R"("start_utc":"2026-12-15T03:04:05Z","band":"20m","mode":"CW")";
    {
        // A null is accepted for end_utc and frequency_hz, and an empty submode equals an absent
        // one. A null submode is refused, as the table of refused texts shows.
        Qso q = parse_qso(head + R"(,"end_utc":null,"submode":"","frequency_hz":null})");
        EXPECT_EQ(q, six_member());
        EXPECT_EQ(compact_text(q), compact_text(six_member()));  // neither end_utc nor submode written
    }
    {
        // A repeated key inside fields keeps the last value, B here, whereas a repeated member of
        // the record itself is refused as a duplicate field.
        Qso q = parse_qso(head + R"(,"fields":{"CONTEST_ID":"A","CONTEST_ID":"B"}})");
        EXPECT_EQ(q.fields, (std::map<std::string, std::string>{{"CONTEST_ID", "B"}}));
    }
    // The reader takes the whole unsigned 64-bit range, zero included. The narrower limits on a
    // frequency belong to validate_qso, which refuses 0 and anything above 1 THz.
    EXPECT_EQ(parse_qso(head + R"(,"frequency_hz":0})").frequency_hz, 0u);
    EXPECT_EQ(parse_qso(head + R"(,"frequency_hz":18446744073709551615})").frequency_hz, UINT64_MAX);
    {
        Qso q = parse_qso(head + R"(,"references":[["IOTA","EU-005","remote"],)"
                                 R"({"side":{"local":null},"code":"X","program":"P"}]})");
        ASSERT_EQ(q.references.size(), 2u);
        EXPECT_EQ(q.references[0], (Reference{"IOTA", "EU-005", Side::Remote}));
        EXPECT_EQ(q.references[1], (Reference{"P", "X", Side::Local}));
    }
    // An escaped letter in a key is the same key.
    EXPECT_EQ(parse_qso(R"({"station_callsign":"SP1ABC","c\u0061ll":"DL1XYZ","operator":"SP1ABC",)"
                        R"("start_utc":"2026-12-15T03:04:05Z","band":"20m","mode":"CW"})"),
              six_member());
    // Elements 10..16 may be left off the end of the array, each on its own.
    {
        // Eleven elements: the array stops after rst_rcvd, and the five members behind it keep
        // their defaults.
        Qso q = parse_qso(R"(["SP1ABC","DL1XYZ","SP1ABC","2026-12-15T03:04:05Z",null,"20m","CW","",1,"599","579"])");
        EXPECT_EQ(q.rst_rcvd, "579");
        EXPECT_TRUE(q.gridsquare.empty());
        EXPECT_TRUE(q.references.empty());
    }
}

// The messages are compared in full, position included. For a bad scalar or key the column is that
// of its last character: head has 124 characters, so the null after "submode": ends at 139. For an
// unexpected array or object it is the column just before the opening bracket, hence 134 for
// "fields":[].
TEST(QsoRead, RefusedTextsGiveTheReaderMessage) {
    const std::string head = R"({"station_callsign":"SP1ABC","call":"DL1XYZ","operator":"SP1ABC",)"
                             R"("start_utc":"2026-12-15T03:04:05Z","band":"20m","mode":"CW")";
    // The nine leading elements without the closing bracket, so that cases can cut the list short
    // or extend it.
    const std::string nine = R"(["SP1ABC","DL1XYZ","SP1ABC","2026-12-15T03:04:05Z",null,"20m","CW","",null)";
    // The unknown-field message lists the members in record order, so adding, renaming or moving a
    // member changes this text.
    const std::string keys =
        "one of `station_callsign`, `call`, `operator`, `start_utc`, `end_utc`, `band`, `mode`, `submode`, "
        "`frequency_hz`, `rst_sent`, `rst_rcvd`, `gridsquare`, `my_gridsquare`, `references`, `comment`, `fields`";
    struct Case {
        std::string text;
        std::string message;
    };
    // Errors surface as the text is read: the duplicate call is reported at its second key,
    // although required members are absent too. A missing member is reported at the closing brace,
    // as at column 90 for start_utc. Cutting nine at its last comma leaves eight elements, one too
    // few; the case that appends eight elements has seventeen, and the extra 1 at column 97 counts
    // as trailing characters.
    const Case cases[] = {
        {R"({"station_callsign":"SP1ABC","call":"DL1XYZ","call":"DL2XYZ"})", "duplicate field `call` at line 1 column 51"},
        {R"({"id":1})", "unknown field `id`, expected " + keys + " at line 1 column 5"},
        {head + R"(,"id":"x"})", "unknown field `id`, expected " + keys + " at line 1 column 129"},
        {R"({"station_callsign":"SP1ABC","call":"DL1XYZ","operator":"SP1ABC","band":"20m","mode":"CW"})",
         "missing field `start_utc` at line 1 column 90"},
        {head + R"(,"submode":null})", "invalid type: null, expected a string at line 1 column 139"},
        {head + R"(,"comment":null})", "invalid type: null, expected a string at line 1 column 139"},
        {head + R"(,"frequency_hz":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 142"},
        {head + R"(,"frequency_hz":1.5})", "invalid type: floating point `1.5`, expected u64 at line 1 column 143"},
        {head + R"(,"frequency_hz":1e3})", "invalid type: floating point `1000.0`, expected u64 at line 1 column 143"},
        {head + R"(,"frequency_hz":"1"})", "invalid type: string \"1\", expected u64 at line 1 column 143"},
        {head + R"(,"fields":{"A":5}})", "invalid type: integer `5`, expected a string at line 1 column 140"},
        {head + R"(,"fields":[]})", "invalid type: sequence, expected a map at line 1 column 134"},
        {head + R"(,"references":{}})", "invalid type: map, expected a sequence at line 1 column 138"},
        {head + R"(,"references":[{"program":"IOTA","code":"EU-005","side":"Remote"}]})",
         "unknown variant `Remote`, expected `local` or `remote` at line 1 column 188"},
        {head + R"(,"references":[["IOTA","EU-005"]]})",
         "invalid length 2, expected struct Reference with 3 elements at line 1 column 156"},
        {head + R"(,"references":[{"program":"IOTA","code":"EU-005","side":"local","x":1}]})",
         "unknown field `x`, expected one of `program`, `code`, `side` at line 1 column 191"},
        {head + R"(,"references":[{"program":"IOTA","side":"local"}]})", "missing field `code` at line 1 column 172"},
        {nine.substr(0, nine.rfind(',')) + "]", "invalid length 8, expected struct Qso with 16 elements at line 1 column 70"},
        {nine + R"(,"","","","",[],"",{},1])", "trailing characters at line 1 column 97"},
        {R"("SP1ABC")", "invalid type: string \"SP1ABC\", expected struct Qso at line 1 column 8"},
        {"null", "invalid type: null, expected struct Qso at line 1 column 4"},
        {head + "}  x", "trailing characters at line 1 column 128"},
        {head, "EOF while parsing an object at line 1 column 124"},
    };
    for (const Case& c : cases) EXPECT_EQ(read_error(c.text), c.message) << c.text;
}

// Shows which empty members are still written: frequency_hz as null, references as [] and comment
// as an empty string. The other unset members are left out. The canonical text holds the same
// members sorted by key.
TEST(QsoWrite, SixMemberCompactText) {
    EXPECT_EQ(compact_text(six_member()), R"({"station_callsign":"SP1ABC","call":"DL1XYZ","operator":"SP1ABC",)"
                                          R"("start_utc":"2026-12-15T03:04:05Z","band":"20m","mode":"CW",)"
                                          R"("frequency_hz":null,"references":[],"comment":""})");
    EXPECT_EQ(canonical_text(six_member()), R"({"band":"20m","call":"DL1XYZ","comment":"","frequency_hz":null,"mode":"CW",)"
                                            R"("operator":"SP1ABC","references":[],"start_utc":"2026-12-15T03:04:05Z",)"
                                            R"("station_callsign":"SP1ABC"})");
}

TEST(QsoWrite, EveryMemberTexts) {
    const Qso q = every_member();
    EXPECT_EQ(compact_text(q),
              R"({"station_callsign":"SP1ABC","call":"DL1XYZ","operator":"SP1ABC",)"
              R"("start_utc":"2026-12-15T03:04:05Z","end_utc":"2026-12-15T03:10:00Z","band":"20m","mode":"CW",)"
              R"("submode":"PCW","frequency_hz":14025000,"rst_sent":"599","rst_rcvd":"579","gridsquare":"JO62qm",)"
              R"("my_gridsquare":"JO82","references":[{"program":"IOTA","code":"EU-005","side":"remote"},)"
              R"({"program":"POTA","code":"SP-0001","side":"local"}],"comment":"zażółć \"gęślą\" jaźń\n",)"
              R"("fields":{"NAME":"Hans","QTH":"Berlin"}})");
    const std::string canonical = canonical_text(q);
    // Calling rfind with position 0 tests for a prefix: it can match at the start only, so 0 means
    // the text begins with band.
    EXPECT_EQ(canonical.rfind(R"({"band":"20m",)", 0), 0u) << canonical;
    EXPECT_TRUE(canonical.ends_with(R"(,"submode":"PCW"})")) << canonical;
    // Sorting by key reaches into nested objects, so code comes before program and side within a
    // reference.
    EXPECT_NE(canonical.find(R"({"code":"EU-005","program":"IOTA","side":"remote"})"), std::string::npos);
}

// Python's json module, with sorted keys and no white space, writes the same canonical text for
// these ASCII keys; an independent check of member order, omissions and string escapes.
TEST(QsoWrite, CanonicalTextMatchesPython) {
    const Qso q = every_member();
    // Must be a writable array, because mkstemp replaces the six X characters in place with the
    // name it has chosen.
    char path[] = "/tmp/vantrel-qso-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // The descriptor is not needed further, since the file is reopened by name below; mkstemp
    // served to create it under a unique name.
    close(fd);
    {
        // The inner scope closes the stream, which flushes the text to disk before Python opens
        // the file.
        std::ofstream out(path, std::ios::binary);
        out << compact_text(q);
    }
    const std::string cmd = std::string(
                                "python3 -c 'import json,sys; d=json.load(open(sys.argv[1],encoding=\"utf-8\")); "
                                "sys.stdout.buffer.write(json.dumps(d,sort_keys=True,separators=(\",\",\":\"),"
                                "ensure_ascii=False).encode())' ") +
                            path;
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string result;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) result.append(buf, n);
    // A zero status means the shell and Python both succeeded, so a crashed script is not mistaken
    // for a difference in the text.
    ASSERT_EQ(pclose(p), 0);
    std::remove(path);
    EXPECT_EQ(canonical_text(q), result);
}

TEST(QsoWrite, ValueFormHoldsTheSameMembers) {
    const json::Value v = to_value(every_member());
    ASSERT_TRUE(v.is_object());
    EXPECT_EQ(v.members.size(), 16u);
    // The value form follows the omission rules of compact_text: nine keys remain for the small
    // contact, in record order, and frequency_hz is there as an explicit null.
    const json::Value six = to_value(six_member());
    std::vector<std::string> keys;
    for (const auto& m : six.members) keys.push_back(m.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"station_callsign", "call", "operator", "start_utc", "band", "mode", "frequency_hz",
                                              "references", "comment"}));
    EXPECT_TRUE(six.find("frequency_hz")->is_null());
}

}  // namespace
}  // namespace vantrel::model
