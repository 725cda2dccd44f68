// The service exchanges against the HTTPS stand-in on loopback: statuses judged at the head,
// redirects (none for QRZ), the answer limits at their boundaries, decoding, the deadline, the
// inbox's two requests and the request forms the services receive.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <string>

#include "http/url.h"
#include "base/error.h"
#include "base/language.h"
#include "json/reader.h"
#include "testing/outcome.h"
#include "testing/scoped_environment.h"
#include "testing/update_service.h"
#include "web/web.h"

namespace vantrel::web {
namespace {

using vantrel::testing::outcome_chain;

using testing::outcome;

// Each test runs the real HTTPS transports against a local server that plays scripted answers and
// logs the requests it gets. A test scripts the answers first, makes its calls, then compares the
// returned text or message and the logged requests.
class Exchanges : public ::testing::Test {
protected:
    void SetUp() override {
        set_interface_language(Language::English);
        // A proxy set in the developer's shell could divert the loopback requests, and a time cap
        // set there would change the deadlines under test.
        for (const char* v : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", kServiceTimeoutVariable}) env.unset(v);
        env.set("VANTREL_EXTRA_CA", service.ca());
        const std::string base = service.url("");
        for (const char* v : {kQrzLogbookEndpointVariable, kEqslEndpointVariable, kLotwEndpointVariable}) env.set(v, base);
    }
    // The interface language outlives the fixture, so a test that ended in Polish must not hand it
    // to the next one.
    void TearDown() override { set_interface_language(Language::English); }
    vantrel::testing::ScopedEnvironment env;
    // One member of the i-th request the stand-in logged.
    std::string field(size_t i, std::string_view name) {
        const auto all = service.requests();
        // A missing request or member comes back as marker text, so the comparison in the test
        // fails and shows which of the two was absent.
        if (i >= all.size()) return "<no request>";
        const json::Value v = json::parse_value(all[i]);
        const json::Value* m = v.find(name);
        return m ? m->str : "<absent>";
    }
    // The log lies beside the CA file. Removing it makes field(0, ...) and requests().size() start
    // again with the next call, which tests that loop over cases rely on.
    void forget_requests() { std::filesystem::remove(std::filesystem::path(service.ca()).parent_path() / "requests.jsonl"); }
    // Goes below HttpsQrzTransport, so the body must already be encoded; post_form has its own
    // test.
    std::string qrz(const std::string& body = "KEY=k&ACTION=STATUS") { return run_qrz_post(body); }
    // One exchange of a table row: 0 QRZ, 1 eQSL upload, 2 eQSL inbox, 3 LoTW.
    void call(int which) {
        switch (which) {
            case 0: qrz(); break;
            case 1: eqsl.upload_file("U", "p", "<eor>"); break;
            case 2: eqsl.download_inbox("U", "p", ""); break;
            default: lotw.fetch_report("U", "p", ""); break;
        }
    }
    testing::UpdateService service;
    HttpsEqslTransport eqsl;
    HttpsLotwTransport lotw;
};

TEST_F(Exchanges, QrzPostSendsTheFormAsGivenAndReturnsTheTextUntrimmed) {
    service.script(R"({"queue":[{"status":200,"type":"text/plain","body":" RESULT=OK&COUNT=3\n"}]})");
    HttpsQrzTransport transport;
    // The space must go out as "%20", not "+", while "-" and "~" stay. The leading space and final
    // newline of the answer must survive.
    EXPECT_EQ(transport.post_form({{"KEY", "A1-b2 ~x"}, {"ACTION", "STATUS"}}), " RESULT=OK&COUNT=3\n");
    EXPECT_EQ(field(0, "method"), "POST");
    EXPECT_EQ(field(0, "path"), "/api");
    EXPECT_EQ(field(0, "body"), "KEY=A1-b2%20~x&ACTION=STATUS");
    EXPECT_EQ(field(0, "content_type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(field(0, "user_agent"), "vantrel/0.38.0");

    // A success without a body is an empty text, not a failure.
    service.script(R"({"queue":[{"status":204}]})");
    EXPECT_EQ(qrz(), "");
}

TEST_F(Exchanges, FailuresOfEachServiceInOneTable) {
    const std::string redirect = R"("headers":{"Location":"https://127.0.0.1:{port}/elsewhere"})";
    // The same target over plain http: leaving https must end the exchange, which the single
    // logged request confirms.
    const std::string plain_redirect = R"("headers":{"Location":"http://127.0.0.1:{port}/elsewhere"})";
    const std::string again = R"({"status":302,)" + redirect + "}";
    // Eleven redirects, then a page that would read as an empty inbox. If the eleventh redirect
    // were followed, the call would succeed and the row would fail. The expected 11 requests are
    // the first one and the ten redirects followed.
    std::string eleven = R"({"queue":[)";
    for (int i = 0; i < 11; ++i) eleven += again + ",";
    eleven += R"({"status":200,"body":"no log entries"}]})";
    struct Row {
        std::string script;
        int which;  // as call() takes it
        std::string english, polish;
        size_t requests;  // that reached the stand-in
    };
    // The sizes are one byte over the limits: 8388609 against kQrzAnswerLimit and 2097153 against
    // kEqslPageLimit. QRZ gets its oversized answer twice, the second time with "length" false, as
    // the limit must also hold when the size is not announced. The eQSL size message is the same
    // in both languages, and 599 has no standard reason phrase, hence the placeholder text.
    const std::vector<Row> rows = {
        {R"({"queue":[{"status":302,)" + redirect + "}]}", 0, "QRZ returned HTTP error 302.", "QRZ zwrócił błąd HTTP 302.", 1},
        {R"({"queue":[{"status":500,"body":"down"}]})", 0, "QRZ returned HTTP error 500.", "QRZ zwrócił błąd HTTP 500.", 1},
        {R"({"queue":[{"status":200,"size":8388609}]})", 0, "The QRZ response is too large.", "Odpowiedź QRZ jest za duża.", 1},
        {R"({"queue":[{"status":200,"size":8388609,"length":false}]})", 0, "The QRZ response is too large.",
         "Odpowiedź QRZ jest za duża.", 1},
        {R"({"queue":[{"status":200,"hex":"524553554c543de9"}]})", 0, "Invalid QRZ response encoding.",
         "Nieprawidłowe kodowanie odpowiedzi QRZ.", 1},
        {R"({"queue":[{"status":404,"body":"x"}]})", 1, "eQSL answered with error 404 Not Found.",
         "eQSL odpowiedział błędem 404 Not Found.", 1},
        {R"({"queue":[{"status":599,"body":"x"}]})", 2, "eQSL answered with error 599 <unknown status code>.",
         "eQSL odpowiedział błędem 599 <unknown status code>.", 1},
        {R"({"queue":[{"status":200,"size":2097153}]})", 1, "eQSL answer too large", "eQSL answer too large", 1},
        {R"({"queue":[{"status":200,"size":2097153}]})", 2, "eQSL answer too large", "eQSL answer too large", 1},
        {R"({"queue":[{"status":302,)" + plain_redirect + "}]}", 2, "Cannot connect to eQSL. Try again.",
         "Nie można połączyć się z eQSL. Spróbuj ponownie.", 1},
        {eleven, 2, "Cannot connect to eQSL. Try again.", "Nie można połączyć się z eQSL. Spróbuj ponownie.", 11},
        {R"({"queue":[{"status":503,"body":"x"}]})", 3, "LoTW answered with error 503 Service Unavailable.",
         "LoTW odpowiedział błędem 503 Service Unavailable.", 1},
        {R"({"queue":[{"status":302,)" + plain_redirect + "}]}", 3, "Cannot connect to LoTW. Try again.",
         "Nie można połączyć się z LoTW. Spróbuj ponownie.", 1},
    };
    for (const Language language : {Language::English, Language::Polish}) {
        for (const Row& row : rows) {
            set_interface_language(language);
            // Script and log are renewed for each run, so the request count below belongs to one
            // call in one language.
            service.script(row.script);
            // The outcome is the error's text, or "ok" when nothing was thrown, so a call that
            // wrongly succeeds fails the comparison too.
            const std::string message = outcome([&] { call(row.which); });
            EXPECT_EQ(message, language == Language::English ? row.english : row.polish) << row.script.substr(0, 80);
            EXPECT_EQ(service.requests().size(), row.requests) << row.script.substr(0, 80);
            forget_requests();
        }
    }
}

TEST_F(Exchanges, LimitsAcceptExactlyTheirSize) {
    // These sizes equal kQrzAnswerLimit and kEqslPageLimit: the limits are inclusive, and one byte
    // more fails in the table above. The second answer comes without its length, so the count of
    // received bytes has to be exact as well.
    service.script(R"({"queue":[{"status":200,"size":8388608},{"status":200,"size":2097152,"length":false}]})");
    EXPECT_EQ(qrz().size(), 8388608u);
    EXPECT_EQ(eqsl.upload_file("U", "p", "x").size(), 2097152u);
}

TEST_F(Exchanges, TheEncodingCauseNamesTheBytePositionAndLenientServicesReplace) {
    service.script(R"({"queue":[{"status":200,"hex":"4f4be9"}]})");
    // Positions count from zero: the first two bytes are valid, so the third is byte 2. The chain
    // appends the cause to the user's message after a colon.
    EXPECT_EQ(outcome_chain([&] { qrz(); }), "Invalid QRZ response encoding.: invalid UTF-8 sequence at byte 2");
    // The bytes QRZ refuses are accepted here, with the bad one turned into U+FFFD, which is EF BF
    // BD in UTF-8.
    service.script(R"({"queue":[{"status":200,"hex":"4f4be9"},{"status":200,"hex":"e9"}]})");
    EXPECT_EQ(eqsl.upload_file("U", "p", "x"), "OK\xEF\xBF\xBD");
    EXPECT_EQ(lotw.fetch_report("U", "p", ""), "\xEF\xBF\xBD");
}

TEST_F(Exchanges, RedirectsAreFollowedUpToTenForEqslAndLotw) {
    const std::string hop = R"({"status":302,"headers":{"Location":"https://127.0.0.1:{port}/hop"}})";
    std::string script = R"({"queue":[)";
    // Ten redirects and the final answer make 11 requests. The failing row in the table above also
    // makes 11, but its last answer is one more redirect.
    for (int i = 0; i < 10; ++i) script += hop + ",";
    script += R"({"status":200,"body":"<eor>"}]})";
    service.script(script);
    EXPECT_EQ(lotw.fetch_report("U", "p", ""), "<eor>");
    EXPECT_EQ(service.requests().size(), 11u);
}

TEST_F(Exchanges, ABodyStalledPastTheDeadlineIsToldAsTooSlow) {
    // eQSL and LoTW were reached and began to answer: told as too slow, not as out of reach. The
    // bound leaves a loaded machine time for the handshake, which counts against it too.
    env.set(kServiceTimeoutVariable, "4");
    // The stall has to outlast the cap of 4 set above, so that the head arrives in time and the
    // deadline strikes while the body is being read.
    const std::string stalled = R"({"status":200,"size":1000,"stall":7})";
    // Its link leads download_inbox to a second request, which then meets the stalled answer.
    const std::string page = R"({"status":200,"body":"Your ADIF log file has been built. <A HREF=\"in.adi\">f</A>"})";
    struct Row {
        std::string script;
        int which;  // as call() takes it
        Language language;
        std::string message;
    };
    // QRZ reports a late body as incomplete and names no time, while eQSL and LoTW name the bound
    // in force, here 4 s rather than their own 120 s and 300 s.
    const Row rows[] = {
        {"[" + stalled + "]", 0, Language::English, "Incomplete QRZ response."},
        {"[" + stalled + "]", 0, Language::Polish, "Niepełna odpowiedź QRZ."},
        {"[" + stalled + "]", 1, Language::English, "eQSL did not answer within 4 s. Try again."},
        {"[" + stalled + "]", 2, Language::Polish, "eQSL nie odpowiedział w ciągu 4 s. Spróbuj ponownie."},
        // The inbox page in time, then its file still coming at the bound.
        {"[" + page + "," + stalled + "]", 2, Language::English, "eQSL did not answer within 4 s. Try again."},
        {"[" + stalled + "]", 3, Language::English, "LoTW did not answer within 4 s. Try again."},
        {"[" + stalled + "]", 3, Language::Polish, "LoTW nie odpowiedział w ciągu 4 s. Spróbuj ponownie."},
    };
    for (const Row& row : rows) {
        set_interface_language(row.language);
        service.script(R"({"queue":)" + row.script + "}");
        const std::string message = outcome([&] { call(row.which); });
        EXPECT_EQ(message, row.message) << row.which << " " << row.script.substr(0, 60);
    }
}

TEST_F(Exchanges, ABodyCutShortFails) {
    // A default answer serves every request, so one script covers all three calls. Unlike a stall,
    // a body that ends early is told by eQSL and LoTW as a failed connection.
    service.script(R"({"default":{"status":200,"size":1000,"cut":true}})");
    EXPECT_EQ(outcome([&] { qrz(); }), "Incomplete QRZ response.");
    EXPECT_EQ(outcome([&] { eqsl.upload_file("U", "p", "x"); }), "Cannot connect to eQSL. Try again.");
    EXPECT_EQ(outcome([&] { lotw.fetch_report("U", "p", ""); }), "Cannot connect to LoTW. Try again.");
}

TEST_F(Exchanges, NoServerAndNoTrustGiveTheConnectMessage) {
    env.unset("VANTREL_EXTRA_CA");
    EXPECT_EQ(outcome([&] { qrz(); }), "Cannot connect to QRZ. Try again.");
    EXPECT_TRUE(service.requests().empty());
    // Port 1 on loopback plays a server that cannot be reached. The eQSL base is plain http
    // besides, and must end in the same message.
    env.set(kQrzLogbookEndpointVariable, "https://127.0.0.1:1");
    env.set(kEqslEndpointVariable, "http://127.0.0.1:1");
    set_interface_language(Language::Polish);
    EXPECT_EQ(outcome([&] { qrz(); }), "Nie można połączyć się z QRZ. Spróbuj ponownie.");
    EXPECT_EQ(outcome([&] { eqsl.download_inbox("U", "p", ""); }), "Nie można połączyć się z eQSL. Spróbuj ponownie.");
}

TEST_F(Exchanges, InboxQueryAndUploadFormCarryTheValuesTheirOwnWay) {
    service.script(R"({"queue":[{"status":200,"body":"<p>No Log Entries</p>"},{"status":200,"body":"ok"},)"
                   R"({"status":200,"body":"ok"}]})");
    // In the query a space becomes "+", "&" becomes "%26" and "~" becomes "%7E". The uploads below
    // send the same user and password, which must appear in the body unencoded.
    EXPECT_EQ(eqsl.download_inbox("A B", "p&q~", ""), "");
    EXPECT_EQ(service.requests().size(), 1u) << "nothing to download asks once";
    EXPECT_EQ(field(0, "path"), "/qslcard/DownloadInBox.cfm?UserName=A+B&Password=p%26q%7E&HamOnly=1");

    eqsl.upload_file("A B", "p&q~", "<call:4>Q1AB<eor>");
    eqsl.upload_file("A B", "p&q~", "x");
    EXPECT_EQ(field(1, "path"), "/qslcard/ImportADIF.cfm");
    const std::string type = field(1, "content_type");
    // Stops the test here if the prefix is wrong, because the boundary is cut out of this text
    // next.
    ASSERT_EQ(type.rfind("multipart/form-data; boundary=vantrel-", 0), 0u) << type;
    const std::string boundary = type.substr(type.find('=') + 1);
    // The 40 characters are the 8 of "vantrel-" and 32 hex digits, so the digit check below starts
    // at position 8.
    EXPECT_EQ(boundary.size(), 40u);
    EXPECT_EQ(boundary.find_first_not_of("0123456789abcdef", 8), std::string::npos);
    EXPECT_NE(field(2, "content_type"), type) << "every upload draws its own boundary";
    // Each part opens with two dashes and the boundary; the closing line carries two more dashes
    // after it.
    const std::string b = "--" + boundary + "\r\n";
    EXPECT_EQ(field(1, "body"), b + "Content-Disposition: form-data; name=\"EQSL_USER\"\r\n\r\nA B\r\n" + b +
                                    "Content-Disposition: form-data; name=\"EQSL_PSWD\"\r\n\r\np&q~\r\n" + b +
                                    "Content-Disposition: form-data; name=\"Filename\"; filename=\"vantrel.adi\"\r\n"
                                    "Content-Type: text/plain\r\n\r\n<call:4>Q1AB<eor>\r\n--" +
                                    boundary + "--\r\n");

    // A single space is not empty, so it is sent as "+". Only an empty date is replaced by
    // 1900-01-01. The answers are ignored, since just the queries matter here.
    lotw.fetch_report("a b", "p", " ");
    lotw.fetch_report("a", "p", "");
    EXPECT_EQ(field(3, "path"),
              "/lotwuser/lotwreport.adi?login=a+b&password=p&qso_query=1&qso_qsl=yes"
              "&qso_qsldetail=yes&qso_qslsince=+");
    const std::string last = field(4, "path");
    EXPECT_EQ(last.substr(last.find("qso_qslsince")), "qso_qslsince=1900-01-01");
}

TEST_F(Exchanges, InboxFollowsThePageLinkWithOneClient) {
    struct Case {
        const char* link;
        const char* path;
    };
    // Relative links resolve against the inbox address under /qslcard/: "inbox.adi" stays in that
    // directory, "../" climbs out of it, and a leading "/" starts at the root. The letter case of
    // X.ADI must reach the server unchanged.
    const Case cases[] = {
        {"../downloadedfiles/Q1AB.adi", "/downloadedfiles/Q1AB.adi"},
        {"/files/X.ADI", "/files/X.ADI"},
        {"inbox.adi", "/qslcard/inbox.adi"},
        {"https://127.0.0.1:{port}/abs/a.adi", "/abs/a.adi"},
    };
    for (const Case& c : cases) {
        // Without this, field(0) and field(1) would still show the requests of the first case.
        forget_requests();
        std::string link = c.link;
        const auto at = link.find("{port}");
        if (at != std::string::npos) link.replace(at, 6, std::to_string(service.port()));
        service.script(R"({"queue":[{"status":200,"body":"Your ADIF log file has been built. <A HREF=\")" + link +
                       R"(\">file</A>"},{"status":200,"body":"<EOH><call:4>Q1AB<eor>"}]})");
        EXPECT_EQ(eqsl.download_inbox("Q1AB", "p", "home qth"), "<EOH><call:4>Q1AB<eor>") << c.link;
        EXPECT_EQ(field(0, "path"), "/qslcard/DownloadInBox.cfm?UserName=Q1AB&Password=p&HamOnly=1&QTHNickname=home+qth");
        EXPECT_EQ(field(1, "path"), c.path) << c.link;
    }
}

// Needs no server, so it runs without the fixture and sets the language itself.
TEST(InboxPage, ReadsTheLinkOrTheStateThePageReports) {
    set_interface_language(Language::English);
    const std::string built = "Your ADIF log file has been built ";
    struct Case {
        std::string page;
        std::optional<std::string> link;
        std::string error;
    };
    const std::string no_file = "eQSL did not give the file of confirmations. Try again in a moment.";
    // A link that is not .adi is passed over for the next one. An unclosed quote, or an unquoted
    // value with nothing after it, counts as no file. "Error: no records" names neither password
    // nor user name, so it is an empty inbox.
    const Case cases[] = {
        {built + "<a href=\"x.html\">x</a> <A HREF='Files/Q1.ADI'>", "Files/Q1.ADI", "ok"},
        {built + "<a href=/d/f.adi>", "/d/f.adi", "ok"},
        {built + "<a href=/d/f.adi x>", "/d/f.adi", "ok"},
        {built + "<a href=\".adi\">", ".adi", "ok"},
        {built + "<a href=\"a.html\"><a href=b.htm>", std::nullopt, no_file},
        {built + "<a href=\"f.adi>", std::nullopt, no_file},
        {built + "<a href=f.adi", std::nullopt, no_file},
        {built, std::nullopt, no_file},
        {"Error: bad Password", std::nullopt, "eQSL did not accept the user name or password. Check them in Settings → eQSL."},
        {"ERROR username", std::nullopt, "eQSL did not accept the user name or password. Check them in Settings → eQSL."},
        {"You have no log entries", std::nullopt, "ok"},
        {"No records", std::nullopt, "ok"},
        {"Error: no records", std::nullopt, "ok"},
        {"<html>maintenance</html>", std::nullopt,
         "eQSL answered with something vantrel does not understand. Nothing was changed."},
    };
    for (const Case& c : cases) {
        // Stays empty when the parser throws, which is what the rows with an error text expect as
        // their link.
        std::optional<std::string> got;
        const std::string message = outcome([&] { got = parse_eqsl_inbox_page(c.page); });
        EXPECT_EQ(message, c.error) << c.page;
        EXPECT_EQ(got, c.link) << c.page;
    }
}

TEST(Forms, EncodersKeepTheirOwnCharacters) {
    // The two encoders differ on three characters: this one writes a space as "%20", keeps "~" and
    // encodes "*", while the form encoder writes "+", encodes "~" and keeps "*". Both encode "ó"
    // as its two UTF-8 bytes.
    EXPECT_EQ(http::percent_encode("a-Z_0.9~ +&=ó*"), "a-Z_0.9~%20%2B%26%3D%C3%B3%2A");
    EXPECT_EQ(form_urlencode_component("a-Z_0.9~ +&=ó*"), "a-Z_0.9%7E+%2B%26%3D%C3%B3*");
    // An empty value keeps its "=", so the name is still sent.
    EXPECT_EQ(form_urlencode({{"a b", "c"}, {"d", ""}}), "a+b=c&d=");
}

TEST(Forms, TheTimeCapOnlyShortens) {
    vantrel::testing::ScopedEnvironment env;
    env.unset(kServiceTimeoutVariable);
    EXPECT_EQ(service_time_limit(kQrzTimeout), kQrzTimeout);
    // Fractions of a second count: 2.5 s gives 2500 ms, below QRZ's 25 s. The 900 s set next
    // exceeds LoTW's 300 s, so that limit stays as it is.
    env.set(kServiceTimeoutVariable, "2.5");
    EXPECT_EQ(service_time_limit(kQrzTimeout).count(), 2500);
    env.set(kServiceTimeoutVariable, "900");
    EXPECT_EQ(service_time_limit(kLotwTimeout), kLotwTimeout);
}

}  // namespace
}  // namespace vantrel::web
