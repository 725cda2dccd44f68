/*
 * Tests the naming rules and the text form of confirmation files, both written and read. The
 * refusal cases expect exact messages, which also pins the order of the checks in read_qsl_file.
 * The last test signs two claims with one test station, writes them and reads them back, so it
 * passes through signature checking as well.
 */
#include <gtest/gtest.h>

#include "claim/tests/claim_support.h"
#include "base/error.h"
#include "json/writer.h"
#include "qsl_file/qsl_file.h"

namespace vantrel::qsl_file {
namespace {

TEST(QslNamePart, KeepsLettersDigitsAndDashes) {
    // "żółw" gives "W": the three letters outside ASCII are dropped and the last one is kept. Text
    // without a usable character gives an empty name.
    const std::pair<const char*, const char*> cases[] = {
        {" q1aaa ", "Q1AAA"},    {"Q2BBB/P", "Q2BBB-P"}, {"Q1AAA/M", "Q1AAA-M"},
        {"a+b_c.d-e", "ABCD-E"}, {"żółw", "W"},          {" ._+ ", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(qsl_name_part(in), out) << in;
}

TEST(QslExtension, ExactlyLowerCaseQsl) {
    for (const char* good : {"/tmp/a.qsl", "x.tar.qsl", "..qsl"}) EXPECT_NO_THROW(check_qsl_extension(good)) << good;
    // A name whose only dot comes first, ".qsl", has no extension under std::filesystem, and
    // neither has a path ending in a slash; "..qsl" does have one.
    for (const char* bad : {"/tmp/a.QSL", "/tmp/a", "/tmp/.qsl", "/tmp/a.qsl/", "a.qsl.txt"})
        EXPECT_THROW(check_qsl_extension(bad), Error) << bad;
}

TEST(QslFile, RefusesWhatIsNotAFile) {
    // The version 9 case also has no claims, so it shows that the format is checked first. The
    // array case passes parsing, because a record may be given as its fields in order, and fails
    // only on the claim count.
    const std::pair<std::string, std::string> cases[] = {
        {std::string(kMaxFileBytes + 1, ' '), "Plik potwierdzeń przekracza 2 MiB."},
        {"{}", "To nie jest plik potwierdzeń vantrela."},
        {R"({"format":"vantrel.qsl-file/1","claims":[],"extra":1})", "To nie jest plik potwierdzeń vantrela."},
        {R"({"format":"vantrel.qsl-file/1","claims":[]} x)", "To nie jest plik potwierdzeń vantrela."},
        {R"({"format":"vantrel.qsl-file/9","claims":[]})", "Nieobsługiwana wersja pliku potwierdzeń."},
        {R"(["vantrel.qsl-file/1",[]])", "Plik musi zawierać od 1 do 250 QSO."},
    };
    for (const auto& [text, message] : cases) {
        try {
            read_qsl_file(text);
            ADD_FAILURE() << text.substr(0, 60);
        } catch (const Error& e) {
            EXPECT_EQ(e.message(), message) << text.substr(0, 60);
        }
    }
}

// A file holds its format and then its envelopes in their order, each in its own written form;
// what is written reads back to the same envelopes.
TEST(QslFile, WrittenExactlyAndReadBack) {
    const claim::testing::Station s;
    const claim::ClaimEnvelope first = s.envelope(s.claim("Q1AAA", "Q2BBB"));
    const claim::ClaimEnvelope second = s.envelope(s.claim("Q1AAA/P", "Q2BBB", "2024-05-01T11:00:00Z"));
    const File empty{std::string(kFileFormat), {}};
    EXPECT_EQ(file_text(empty), "{\n  \"format\": \"vantrel.qsl-file/1\",\n  \"claims\": []\n}");
    // The later contact comes first, so a writer that sorted the envelopes would fail here.
    const File file{std::string(kFileFormat), {second, first}};
    EXPECT_EQ(json::compact(to_value(file)), R"({"format":"vantrel.qsl-file/1","claims":[)" +
                                                 json::compact(claim::to_value(second)) + "," +
                                                 json::compact(claim::to_value(first)) + "]}");
    EXPECT_EQ(file_text(file), json::indented(to_value(file)));
    const File back = read_qsl_file(file_text(file));
    EXPECT_EQ(back.format, kFileFormat);
    EXPECT_EQ(back.claims, file.claims);
}

}  // namespace
}  // namespace vantrel::qsl_file
