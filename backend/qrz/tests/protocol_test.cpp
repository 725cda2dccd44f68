// The QRZ logbook answer grammar, RESULT judgement, key masking and FETCH paging, over a
// transport that answers from a script in process (the HTTPS side has its own tests).
#include <gtest/gtest.h>

#include <deque>

#include "base/error.h"
#include "base/language.h"
#include "qrz/protocol.h"
#include "testing/outcome.h"
#include "testing/python.h"

namespace vantrel::qrz {
namespace {

using testing::outcome;

// Gives out the prepared answers in order and keeps every request for later checks. When the
// answers run out it throws, so an unexpected extra request shows up as the outcome "unscripted".
struct ScriptedTransport : web::QrzTransport {
    std::deque<std::string> answers;
    std::vector<std::vector<std::pair<std::string, std::string>>> sent;
    std::string post_form(const std::vector<std::pair<std::string, std::string>>& fields) override {
        // Recorded before the answers are checked, so a request that gets no answer is listed as
        // well.
        sent.push_back(fields);
        if (answers.empty()) throw Error("unscripted");
        std::string a = answers.front();
        answers.pop_front();
        return a;
    }
};

// Builds one record with plain angle brackets. The lengths of the call and the log id are computed
// because both vary: log id 251 gives <app_qrzlog_logid:3>251.
std::string record(uint64_t logid, const std::string& call = "Q1AB") {
    return "<station_callsign:6>SO9XKW<call:" + std::to_string(call.size()) + ">" + call +
           "<qso_date:8>20240105<time_on:4>1200<band:3>20m<mode:2>CW<app_qrzlog_logid:" +
           std::to_string(std::to_string(logid).size()) + ">" + std::to_string(logid) + "<eor>";
}

// The claimed count is independent of the number of records, so a page can claim more than it
// holds. Log ids run upwards from the given start: page(50, 251, 50) holds 251 to 300.
std::string page(size_t count_claimed, size_t from, size_t n) {
    std::string adif;
    for (size_t i = 0; i < n; ++i) adif += record(from + i);
    std::string escaped;
    // Only angle brackets need replacing, since the records contain no ampersand that could be
    // taken for a field separator.
    for (char c : adif) escaped += c == '<' ? std::string("&lt;") : c == '>' ? std::string("&gt;") : std::string(1, c);
    return "RESULT=OK&COUNT=" + std::to_string(count_claimed) + "&ADIF=" + escaped;
}

// Compares parsed fields when parsing succeeds and the message when it throws; "ok" stands for no
// exception.
TEST(QrzAnswer, Grammar) {
    set_interface_language(Language::English);
    struct Case {
        std::string text;
        QrzAnswer fields;
        std::string error;
    };
    // An ampersand separates fields only if a name and an equals sign follow; otherwise it stays
    // in the value, as in "x&y". Broken percent escapes are kept as written, so "%4+%zz%" becomes
    // "%4 %zz%". Decimal entities are decoded, but hexadecimal and unknown ones are not. The bytes
    // C3 28 are refused because they are not valid UTF-8.
    const Case cases[] = {
        {"", {}, "ok"},
        {"  RESULT=OK&COUNT=0\n", {{"RESULT", "OK"}, {"COUNT", "0"}}, "ok"},
        {"result=OK", {{"RESULT", "OK"}}, "ok"},
        {"RESULT=OK&result=OK", {}, "Repeated QRZ response field."},
        {"&&RESULT=OK", {{"RESULT", "OK"}}, "ok"},
        {"oops&RESULT=OK", {}, "Invalid QRZ response."},
        {"=x&RESULT=OK", {}, "Invalid QRZ response."},
        {"RESULT=OK&", {{"RESULT", "OK&"}}, "ok"},
        {"REASON=a=b", {{"REASON", "a=b"}}, "ok"},
        {"REASON=x&y", {{"REASON", "x&y"}}, "ok"},
        {"V=%41%4a%4+%zz%", {{"V", "AJ%4 %zz%"}}, "ok"},
        {"ADIF=&lt;band:3&gt;20m&#65;&#x41;&foo;&#+66;", {{"ADIF", "<band:3>20mA&#x41;&foo;B"}}, "ok"},
        {"ADIF=%3Cx%3E+y", {{"ADIF", "<x> y"}}, "ok"},
        {"V=%C3%28", {}, "Invalid QRZ encoding."},
    };
    for (const Case& c : cases) {
        // Starts empty for each case, so fields from an earlier answer cannot make a later one
        // pass.
        QrzAnswer got;
        EXPECT_EQ(outcome([&] { got = parse_qrz_answer(c.text); }), c.error) << c.text;
        if (c.error == "ok") {
            EXPECT_EQ(got, c.fields) << c.text;
        }
    }
}

TEST(QrzAnswer, ResultMessagesMaskTheKey) {
    set_interface_language(Language::English);
    // The cases repeat this key in lower case and without its hyphen, and both forms must be
    // masked.
    const std::string key = "AB12-CD34";
    struct Case {
        std::string text, message;
    };
    const std::string tail = ". The Logbook API needs an active QRZ subscription (XML or higher) of the logbook's owner.";
    // Field names may be in either case, but the value must be exactly "OK". A reason of "+"
    // decodes to a space and counts as no reason, so the brackets disappear. When the reason holds
    // "REASON:" and "EXTENDED:" markers, only the text between them is shown.
    const Case cases[] = {
        {"RESULT=OK", "ok"},
        {"COUNT=1", "QRZ answered without a result. Try again."},
        {"RESULT=ok", "QRZ turned the request down (ok) without saying why."},
        {"RESULT=AUTH&REASON=Invalid API KEY ab12cd34",
         "QRZ did not recognise the key. Copy the API key from the logbook settings at logbook.qrz.com — it is not "
         "your QRZ password or XML lookup key."},
        {"RESULT=AUTH&REASON=not subscribed", "QRZ refused access (not subscribed)" + tail},
        {"RESULT=AUTH&REASON=+", "QRZ refused access" + tail},
        {"RESULT=FAIL&REASON=x REASON: bad ab12-cd34 and AB12CD34 EXTENDED: trace", "QRZ: bad [klucz] and [klucz]"},
    };
    for (const Case& c : cases) EXPECT_EQ(outcome([&] { check_qrz_result(parse_qrz_answer(c.text), key); }), c.message) << c.text;
    EXPECT_EQ(mask_qrz_key("klucz", "klucz"), "[klucz]");
    EXPECT_EQ(mask_qrz_key("a k b", "k"), "a [klucz] b") << "the placeholder is not masked again";
    EXPECT_EQ(mask_qrz_key("x-y xY", "x-y"), "[klucz] [klucz]");
    // The reason is cut to 300 characters; the "QRZ: " in front is not counted.
    EXPECT_EQ(outcome([&] { check_qrz_result(parse_qrz_answer("RESULT=FAIL&REASON=" + std::string(400, 'r')), key); }),
              "QRZ: " + std::string(300, 'r'));
}

// Follows a result of 300 records over two pages and checks the exact options of both requests.
TEST(QrzFetch, PagesByLogidUntilAShortPage) {
    set_interface_language(Language::English);
    ScriptedTransport t;
    // The first page has the full 250 records with log ids 1 to 250. The second has 50, fewer than
    // the maximum asked for, and that ends the paging.
    t.answers = {page(300, 1, 250), page(50, 251, 50)};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    const QrzFetch f =
        fetch_qrz_records(t, "K", "BETWEEN:2024-01-01+2024-01-31,", std::string("ALL"), std::nullopt, 40, deadline);
    EXPECT_EQ(f.records.size(), 300u);
    ASSERT_EQ(t.sent.size(), 2u);
    EXPECT_EQ(
        t.sent[0],
        (std::vector<std::pair<std::string, std::string>>{
            {"KEY", "K"}, {"ACTION", "FETCH"}, {"OPTION", "BETWEEN:2024-01-01+2024-01-31,MAX:250,AFTERLOGID:0,STATUS:ALL"}}));
    // The next page starts one past the highest log id received: 250 + 1 = 251.
    EXPECT_EQ(t.sent[1][2].second, "BETWEEN:2024-01-01+2024-01-31,MAX:250,AFTERLOGID:251,STATUS:ALL");
}

// Lists the answers that must stop a download, each with its message, so that a partial result is
// never returned as complete.
TEST(QrzFetch, RefusesWhatCannotBeTrusted) {
    set_interface_language(Language::English);
    const auto later = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    struct Case {
        std::deque<std::string> answers;
        size_t pages;
        std::string message;
    };
    // A failure with a count of 0 and no reason means an empty result. A count of " 1" is refused,
    // while "%2B1" decodes to "+1", passes as a number and fails only for the absent ADIF. A page
    // claiming 3 records with 2 inside is incomplete, and a second page repeating log ids 1 to 250
    // does not advance. The last case still needs a second page when its limit is one.
    const Case cases[] = {
        {{"RESULT=FAIL&COUNT=0"}, 40, "ok"},
        {{"RESULT=FAIL&COUNT=0&REASON=broken"}, 40, "QRZ: broken"},
        {{"RESULT=OK&COUNT= 1"}, 40, "Invalid QSO count from QRZ."},
        {{"RESULT=OK"}, 40, "QRZ did not give the number of QSOs."},
        {{"RESULT=OK&COUNT=%2B1"}, 40, "Brak danych ADIF z QRZ."},
        {{page(3, 1, 2)}, 40, "Incomplete QRZ results page. The result was not saved."},
        {{"RESULT=OK&COUNT=1&ADIF=&lt;call:4&gt;Q1AB&lt;eor&gt;"},
         40,
         "Could not read all QSOs from QRZ. The result was not saved."},
        {{page(500, 1, 250), page(500, 1, 250)}, 40, "QRZ did not return a valid next page."},
        {{page(500, 1, 250)}, 1, "Too many QRZ results for these days. Select fewer contacts at a time."},
    };
    for (const Case& c : cases) {
        ScriptedTransport t;
        t.answers = c.answers;
        EXPECT_EQ(outcome([&] { fetch_qrz_records(t, "KEY-1", "", std::nullopt, std::nullopt, c.pages, later); }), c.message)
            << c.answers.front().substr(0, 60);
    }
    ScriptedTransport t;
    // The deadline has already been reached, so the call must stop before the first request; the
    // empty list of requests below proves it.
    EXPECT_EQ(outcome([&] { fetch_qrz_records(t, "K", "", std::nullopt, std::nullopt, 40, std::chrono::steady_clock::now()); }),
              "Checking timed out. Choose a smaller group of QSOs.");
    EXPECT_TRUE(t.sent.empty());
}

TEST(QrzFetch, DescribeAndDates) {
    ScriptedTransport t;
    t.answers = {"RESULT=OK&COUNT=5&ADIF=x&REASON=key K-1 " + std::string(200, 'z')};
    const std::string text = describe_qrz_fetch(t, "K-1", "MAX:250,AFTERLOGID:0");
    // Fields come in order of name and the ADIF is left out. The reason is cut to 120 characters
    // after masking: "key [klucz] " takes 12, which leaves 108 of the 200 letters.
    EXPECT_EQ(text, "COUNT=5, REASON=key [klucz] " + std::string(108, 'z') + ", RESULT=OK");
    // No answer is left, so the transport throws, and the message is returned as the description
    // instead of being passed on as an exception.
    EXPECT_EQ(describe_qrz_fetch(t, "K-1", "x"), "unscripted");
    // Spaces around a date are trimmed, and the date must exist: 2024 is a leap year and has 29
    // February, 2023 does not.
    const QrzAnswer a{{"START_DATE", " 2024-02-29 "}, {"END_DATE", "2023-02-29"}};
    EXPECT_EQ(qrz_date_field(a, "START_DATE"), "2024-02-29");
    EXPECT_EQ(qrz_date_field(a, "END_DATE"), std::nullopt);
}

}  // namespace
}  // namespace vantrel::qrz
