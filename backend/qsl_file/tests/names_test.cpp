#include <gtest/gtest.h>

#include "json/error.h"
#include "qsl_file/qsl_file.h"

namespace vantrel::qsl_file {
namespace {

TEST(QslNamePart, KeepsLettersDigitsAndDashes) {
    const std::pair<const char*, const char*> cases[] = {
        {" q1aaa ", "Q1AAA"},    {"Q2BBB/P", "Q2BBB-P"}, {"Q1AAA/M", "Q1AAA-M"},
        {"a+b_c.d-e", "ABCD-E"}, {"żółw", "W"},          {" ._+ ", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(qsl_name_part(in), out) << in;
}

TEST(QslExtension, ExactlyLowerCaseQsl) {
    for (const char* good : {"/tmp/a.qsl", "x.tar.qsl", "..qsl"}) EXPECT_NO_THROW(check_qsl_extension(good)) << good;
    for (const char* bad : {"/tmp/a.QSL", "/tmp/a", "/tmp/.qsl", "/tmp/a.qsl/", "a.qsl.txt"})
        EXPECT_THROW(check_qsl_extension(bad), Error) << bad;
}

TEST(QslFile, RefusesWhatIsNotAFile) {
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

}  // namespace
}  // namespace vantrel::qsl_file
