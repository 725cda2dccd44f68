// The HTTP client against the HTTPS stand-in of the update service on loopback: trust, statuses,
// redirects, the body cap and the time bound over the whole exchange.
#include "http/fetch.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <utility>
#include <string>

#include "base/error.h"
#include "base/language.h"
#include "testing/outcome.h"
#include "testing/python.h"
#include "testing/scoped_environment.h"
#include "testing/temp_dir.h"
#include "testing/update_service.h"

namespace vantrel::http {
namespace {

using testing::outcome;
using namespace std::chrono_literals;

class Fetch : public ::testing::Test {
protected:
    void SetUp() override {
        set_interface_language(Language::English);
        env.unset("https_proxy");
        env.unset("HTTPS_PROXY");
        env.unset("all_proxy");
        env.unset("ALL_PROXY");
        env.set(kExtraCaVariable, service.ca());
    }
    vantrel::testing::ScopedEnvironment env;
    testing::UpdateService service;
};

TEST_F(Fetch, AnswerIsReturnedWithOurUserAgent) {
    service.script(R"({"queue":[{"status":200,"body":"{\"version\":\"0.39.0\"}"}]})");
    EXPECT_EQ(fetch_url_text(service.url("/v1/latest?v=0.38.0&os=linux")), R"({"version":"0.39.0"})");
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(requests[0].find(R"("path": "/v1/latest?v=0.38.0&os=linux")"), std::string::npos) << requests[0];
    EXPECT_NE(requests[0].find(R"("user_agent": "Vantrel/0.38.0")"), std::string::npos) << requests[0];
}

TEST_F(Fetch, WithoutTheExtraCertificateTheServiceIsNotTrusted) {
    env.unset(kExtraCaVariable);
    const std::string message = outcome([&] { fetch_url_text(service.url()); });
    EXPECT_EQ(message, "the server did not prove who it is: its certificate is not trusted");
    EXPECT_TRUE(service.requests().empty()) << "no request goes to an untrusted peer";
}

TEST_F(Fetch, AnUnusableExtraCertificateFileFailsInsteadOfTrustingLess) {
    testing::TempDir dir;
    const std::string missing = (dir.path / "missing.pem").string();
    env.set(kExtraCaVariable, missing);
    EXPECT_EQ(outcome([&] { fetch_url_text(service.url()); }),
              "cannot read the certificate file " + missing + ": there is no such file (or it is a link to a file that is gone)");
    // A device or a pipe is refused at once, in the interface's language: /dev/zero would fill the
    // memory, a pipe hold every fetch.
    ASSERT_EQ(::mkfifo((dir.path / "fifo").c_str(), 0600), 0);
    const std::pair<std::string, std::string> refused[] = {
        {"/dev/zero", "cannot read the certificate file /dev/zero: it is a device, not a regular file"},
        {(dir.path / "fifo").string(),
         "cannot read the certificate file " + (dir.path / "fifo").string() + ": it is a pipe, not a regular file"},
    };
    for (const auto& [path, text] : refused) {
        env.set(kExtraCaVariable, path);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(outcome([&] { fetch_url_text(service.url()); }), text);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << path;
    }
    set_interface_language(Language::Polish);
    env.set(kExtraCaVariable, "/dev/zero");
    EXPECT_EQ(outcome([&] { fetch_url_text(service.url()); }),
              "nie można odczytać pliku certyfikatów /dev/zero: to urządzenie, a nie zwykły plik");
    set_interface_language(Language::English);
    const std::string empty = (dir.path / "empty.pem").string();
    std::ofstream(empty) << "not a certificate\n";
    env.set(kExtraCaVariable, empty);
    EXPECT_EQ(outcome([&] { fetch_url_text(service.url()); }), "no certificate in the file " + empty);
    // A file far larger than any trust file is refused before it is read.
    const std::string huge = (dir.path / "huge.pem").string();
    std::ofstream(huge) << "";
    std::filesystem::resize_file(huge, kMaxTrustFileBytes + 1);
    env.set(kExtraCaVariable, huge);
    EXPECT_EQ(outcome([&] { fetch_url_text(service.url()); }),
              "cannot read the certificate file " + huge + ": it is " + std::to_string(kMaxTrustFileBytes + 1) +
                  " bytes, more than the " + std::to_string(kMaxTrustFileBytes) + " such a file may hold");
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(Fetch, StatusOutsideSuccessNamesTheCodeWithItsStandardPhrase) {
    struct Case {
        int status;
        const char* english;
        const char* polish;
    };
    const Case cases[] = {
        {503, "the service answered 503 Service Unavailable", "usługa odpowiedziała 503 Service Unavailable"},
        {404, "the service answered 404 Not Found", "usługa odpowiedziała 404 Not Found"},
        {599, "the service answered 599", "usługa odpowiedziała 599"},
        {304, "the service answered 304 Not Modified", "usługa odpowiedziała 304 Not Modified"},
    };
    for (const Case& c : cases) {
        // The stand-in's own reason text is not what is shown.
        service.script(R"({"default":{"status":)" + std::to_string(c.status) + R"(,"body":"down"}})");
        set_interface_language(Language::English);
        EXPECT_EQ(outcome([&] { fetch_url_text(service.url()); }), c.english);
        set_interface_language(Language::Polish);
        EXPECT_EQ(outcome([&] { fetch_url_text(service.url()); }), c.polish);
    }
    set_interface_language(Language::English);
    service.script(R"({"default":{"status":204,"body":""}})");
    EXPECT_EQ(fetch_url_text(service.url()), "");
}

TEST_F(Fetch, RedirectsAreFollowedOnlyToHttps) {
    service.script(R"({"queue":[{"status":302,"headers":{"Location":"https://127.0.0.1:{port}/moved"}},)"
                   R"({"status":200,"body":"here"}]})");
    EXPECT_EQ(fetch_url_text(service.url()), "here");
    ASSERT_EQ(service.requests().size(), 2u);
    EXPECT_NE(service.requests()[1].find(R"("path": "/moved")"), std::string::npos);

    service.script(R"({"queue":[{"status":301,"headers":{"Location":"http://127.0.0.1:{port}/plain"}}]})");
    EXPECT_EQ(outcome([&] { fetch_url_text(service.url()); }), "a redirect to an address that is not https was refused");
    EXPECT_EQ(service.requests().size(), 3u) << "nothing is sent to the plain address";
}

TEST_F(Fetch, OnlyHttpsAddressesAreAsked) {
    for (const std::string& url : {"http://127.0.0.1:" + std::to_string(service.port()) + "/v1/latest",
                                   std::string("ftp://127.0.0.1/x"), std::string("127.0.0.1/x"), std::string("")})
        EXPECT_EQ(outcome([&] { fetch_url_text(url); }), "only https addresses are allowed") << url;
    EXPECT_TRUE(service.requests().empty());
    service.script(R"({"queue":[{"status":200,"body":"ok"}]})");
    EXPECT_EQ(fetch_url_text("HTTPS://127.0.0.1:" + std::to_string(service.port()) + "/"), "ok");
}

TEST_F(Fetch, BodyCapHoldsAtItsBoundaryWithAndWithoutLength) {
    FetchOptions options;
    options.max_body = 4096;
    for (const char* length : {"true", "false"}) {
        service.script(std::string(R"({"queue":[{"size":4096,"length":)") + length + R"(},{"size":4097,"length":)" + length +
                       "}]}");
        EXPECT_EQ(fetch_url_text(service.url(), options).size(), 4096u) << length;
        EXPECT_EQ(outcome([&] { fetch_url_text(service.url(), options); }), "the service's answer is larger than 4 KiB")
            << length;
    }
    // The update check's own cap.
    service.script(R"({"queue":[{"size":1048577,"length":false}]})");
    set_interface_language(Language::Polish);
    EXPECT_EQ(outcome([&] { fetch_url_text(service.url()); }), "odpowiedź usługi jest większa niż 1 MiB");
}

TEST_F(Fetch, OneTimeBoundCoversTheWholeExchange) {
    FetchOptions options;
    // Long enough for the handshake and the first half of a body on two busy processors (at
    // 0.8 s the stalled answer had at times not yet begun when the bound came).
    options.time_limit = 2s;
    // A service that holds its answer, and one that stalls in the middle of the body: neither
    // keeps the caller beyond the bound. Only the second had begun to answer.
    struct Case {
        const char* answer;
        bool began;
    };
    for (const Case& c : {Case{R"({"delay":6,"body":"late"})", false}, Case{R"({"stall":6,"size":20000})", true}}) {
        service.script(std::string(R"({"queue":[)") + c.answer + "]}");
        const auto start = std::chrono::steady_clock::now();
        std::string message;
        bool began = false;
        try {
            fetch_url_text(service.url(), options);
        } catch (const LateAnswer& e) {
            message = e.what();
            began = e.limit() == options.time_limit;
        } catch (const Error& e) {
            message = e.what();
        }
        EXPECT_EQ(message, "the service did not answer within 2 s") << c.answer;
        EXPECT_EQ(began, c.began) << c.answer;
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << c.answer;
    }
}

TEST(LateAnswerText, NamesTheServiceAndItsBoundInEitherLanguage) {
    struct Case {
        std::string_view service;
        std::chrono::milliseconds limit;
        const char* english;
        const char* polish;
    };
    const Case cases[] = {
        {"eQSL", 120s, "eQSL did not answer within 120 s. Try again.", "eQSL nie odpowiedział w ciągu 120 s. Spróbuj ponownie."},
        {"qrz.com", 8s, "qrz.com did not answer within 8 s. Try again.",
         "qrz.com nie odpowiedział w ciągu 8 s. Spróbuj ponownie."},
        {"LoTW", 2500ms, "LoTW did not answer within 2.5 s. Try again.",
         "LoTW nie odpowiedział w ciągu 2.5 s. Spróbuj ponownie."},
    };
    for (const Case& c : cases) {
        set_interface_language(Language::English);
        EXPECT_EQ(late_answer_text(c.service, c.limit), c.english);
        set_interface_language(Language::Polish);
        EXPECT_EQ(late_answer_text(c.service, c.limit), c.polish);
    }
    set_interface_language(Language::English);
}

TEST_F(Fetch, FailureTextsNeverQuoteTheAddress) {
    // A closed port: the message says it in words of its own, not the client's detail about the
    // URL, in either language.
    const std::string message = outcome([&] { fetch_url_text("https://operator:s3cret@127.0.0.1:1/v1/latest"); });
    EXPECT_EQ(message, "could not connect to the server (no network, the server is down, or a firewall blocks it)");
    EXPECT_EQ(message.find("s3cret"), std::string::npos);
    set_interface_language(Language::Polish);
    EXPECT_EQ(outcome([&] { fetch_url_text("https://127.0.0.1:1/v1/latest"); }),
              "nie udało się połączyć z serwerem (brak sieci, serwer nie działa albo zapora blokuje połączenie)");
    set_interface_language(Language::English);
}

TEST(StatusText, StandardPhrases) {
    EXPECT_EQ(status_text(200), "200 OK");
    EXPECT_EQ(status_text(429), "429 Too Many Requests");
    EXPECT_EQ(status_text(502), "502 Bad Gateway");
    EXPECT_EQ(status_text(299), "299");
}

}  // namespace
}  // namespace vantrel::http
