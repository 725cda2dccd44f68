// The eQSL upload and inbox over a scripted service and a founded logbook.
#include <gtest/gtest.h>

#include <functional>

#include "eqsl/eqsl.h"
#include "base/error.h"
#include "base/language.h"
#include "projection/tests/writers_fixture.h"
#include "store/tables.h"
#include "testing/outcome.h"
#include "testing/contact.h"

namespace vantrel::eqsl {
namespace {

using projection::testing::Founded;

// Stands in for the eQSL site. Both calls check that the password belongs to the user, which
// catches a send or receive that mixes up accounts. A test replaces answer to script the reply to
// each file; a user without an inbox entry gets an empty text.
struct Scripted : Service {
    std::vector<std::string> files;  // every upload's file, in order
    std::function<std::string(const std::string& file)> answer = [](const std::string&) {
        return std::string("<HTML>Result: 1 out of 1 records added<BR></HTML>");
    };
    std::map<std::string, std::string> inbox;
    std::string upload_file(const std::string& user, const std::string& password, const std::string& adif) override {
        EXPECT_EQ(password, "secret-" + user);
        files.push_back(adif);
        return answer(adif);
    }
    std::string download_inbox(const std::string& user, const std::string& password, const std::string&) override {
        EXPECT_EQ(password, "secret-" + user);
        return inbox[user];
    }
};

// Counts the end marks, spelled in capitals as build_eqsl_upload_file writes them. Stepping one
// character past each hit is enough to keep find from returning the same mark again.
size_t records_in(const std::string& file) {
    size_t n = 0;
    for (size_t at = 0; (at = file.find("<EOR>", at)) != std::string::npos; ++at) ++n;
    return n;
}

model::Qso contact(std::string station, std::string call, std::string start, std::string band = "20m", std::string mode = "CW") {
    return vantrel::testing::contact({.station = std::move(station),
                                      .call = std::move(call),
                                      .start_utc = std::move(start),
                                      .band = std::move(band),
                                      .mode = std::move(mode)});
}

// Runs the real send and receive code over a founded logbook, with only the service scripted. The
// date is fixed at 2026-12-15, so marks made in a test read "20261215".
struct Eqsl : ::testing::Test {
    Founded f;
    Senders accounts;
    Scripted service;
    std::vector<std::tuple<uint8_t, uint64_t, uint64_t>> reports;
    // Keeps each report as (step, done, total) in the order of arrival, so tests can check the
    // sequence and not just the end state.
    store::Progress progress = [this](uint8_t s, uint64_t d, uint64_t t) { reports.emplace_back(s, d, t); };

    void SetUp() override { set_interface_language(Language::English); }
    // Stores the password in the form that Scripted expects, "secret-" plus the user. The user is
    // also the key that is matched against a contact's station callsign, so it has to be given in
    // capitals.
    void account(const std::string& user, const std::string& nickname = "") {
        const Uuid secret = Uuid::random_v4();
        f.storage->put(secret, "secret-" + user);
        accounts[user] = {secret, nickname};
    }
    std::vector<Uuid> add(std::vector<model::Qso> qsos) {
        return projection::append_events(f.store, std::move(qsos), {}, f.projection);
    }
    // Reads the saved row back from the database, so a check on it proves that a mark was stored,
    // not merely reported.
    std::map<std::string, std::string> fields(const Uuid& id) {
        return store::get_view_row(f.c(), id)->variants.front().change.qso.fields;
    }
    SendReport send(std::optional<std::vector<Uuid>> ids = std::nullopt) {
        return send_to_eqsl(f.store, accounts, service, ids, "2026-12-15", progress, f.projection);
    }
    ReceiveReport receive() { return receive_from_eqsl(f.store, accounts, service, "2026-12-15", progress, f.projection); }
};

// The first row holds a result line and then an error line: the error wins and the parser throws,
// so that row is checked for the throw alone. The second row has one duplicate and two refusals,
// which keep their original capitals. In the last row two result lines compete and the later one,
// 7, is kept.
TEST(EqslAnswer, Lines) {
    set_interface_language(Language::English);
    struct Case {
        std::string page;
        uint64_t result, duplicates;
        std::vector<std::string> rejected;
    };
    const std::vector<Case> cases{
        {"<HTML><BODY>Result: 3 out of 5 records added<BR>Warning: Y=2024 Bad record: duplicate<br>"
         "Error: nothing</BODY>",
         3,
         0,
         {}},
        {"Result: 2 out of 4 records added<br/>Warning: Duplicate QSO<BR>Bad record: no band<br>warning: bad date",
         2,
         1,
         {"Bad record: no band", "warning: bad date"}},
        // Only these three end a line: text around any other tag stays one line.
        {"Result: 1<BR/>Warning: bad one<p>more", 1, 0, {}},
        {"result: 10 \r\nresult: 7 records", 7, 0, {}},
    };
    for (const Case& c : cases) {
        if (c.page.find("Error: nothing") != std::string::npos) {
            EXPECT_THROW(parse_eqsl_upload_answer(c.page), Error);
            continue;
        }
        const UploadAnswer a = parse_eqsl_upload_answer(c.page);
        EXPECT_EQ(a.result, c.result) << c.page;
        EXPECT_EQ(a.duplicates, c.duplicates) << c.page;
        EXPECT_EQ(a.rejected, c.rejected) << c.page;
    }
    // "Result: 1<BR/>..." has no "<BR>" line break before the warning: one line, starting "result:".
    const auto message = [](const std::string& page) {
        // Turns the parser's exception into its text, so that the wording shown to the user can be
        // compared directly.
        return vantrel::testing::outcome([&] { parse_eqsl_upload_answer(page); });
    };
    EXPECT_EQ(message("Error: No match on eQSL_User/eQSL_Pswd"),
              "eQSL did not accept the user name or password. Check them in Settings → eQSL.");
    // Tags are stripped before the line is judged, so a bold "Error:" is still found at the start
    // of its line.
    EXPECT_EQ(message("<b>Error:</b> something broke<BR>Result: 1"), "eQSL: Error: something broke");
    // Warnings alone do not make an answer: without a result line that holds a number the page is
    // refused, and the same goes for "Result: none".
    EXPECT_EQ(message("Warning: DUPLICATE<BR>warning: duplicate"),
              "eQSL answered with something vantrel does not understand. Nothing was marked as sent.");
    EXPECT_EQ(message("Result: none"), "eQSL answered with something vantrel does not understand. Nothing was marked as sent.");
}

TEST(EqslRecords, NumbersOrdersAndRecords) {
    EXPECT_EQ(numbers_in_text(" 5 out of 7 records added"), (std::vector<uint64_t>{5, 7}));
    EXPECT_TRUE(numbers_in_text("x").empty());
    // The 25-digit number does not fit into 64 bits and is left out. The second one is the largest
    // 64-bit value, 2^64-1, and is kept.
    EXPECT_EQ(numbers_in_text("1234567890123456789012345 and 18446744073709551615"),
              (std::vector<uint64_t>{18446744073709551615ull}));

    std::vector<WaitingContact> waiting(2);
    waiting[0].qso.start_utc = "2024-05-02T10:00:00Z";
    waiting[1].qso.start_utc = "2024-05-01T23:59:00Z";
    // Waiting contacts go out oldest first, while the report rows below are ordered newest first.
    order_waiting_contacts(waiting);
    EXPECT_EQ(waiting[0].qso.start_utc, "2024-05-01T23:59:00Z");
    std::vector<UnpairedCard> rows{{"A", "1", "2024-05-01T23:59:00Z", "", ""},
                                   {"A", "2", "2024-05-02T10:00:00Z", "", ""},
                                   {"A", "3", "2024-05-01T23:59:00Z", "", ""}};
    order_report_rows(rows);
    // Row 2 is the latest. Rows 1 and 3 share a start time and come out with 1 before 3, which
    // gives "213".
    EXPECT_EQ(rows[0].call + rows[1].call + rows[2].call, "213");

    // The seconds are not zero, so the expected TIME_ON shows all six digits, 070509.
    model::Qso q = contact("Q1AAA", "Q9AA", "2024-05-01T07:05:09Z");
    q.submode = "";
    q.rst_sent = "599";
    // SAT_NAME is one of the extra fields that a record carries; MY_CITY is not and has to be
    // missing from the text. The empty nickname and the fields without a value leave no tag at
    // all.
    q.fields = {{"SAT_NAME", "AO-7"}, {"MY_CITY", "x"}};
    EXPECT_EQ(write_eqsl_adif_record(q, ""),
              "<CALL:4>Q9AA<QSO_DATE:8>20240501<TIME_ON:6>070509<BAND:3>20m<MODE:2>CW<RST_SENT:3>599<SAT_NAME:4>AO-7");
    // 14074000 Hz is written in MHz without trailing zeros: "14.074", six characters, which is the
    // length in the tag.
    q.frequency_hz = 14074000;
    EXPECT_NE(write_eqsl_adif_record(q, "Home QTH")
                  .find("<FREQ:6>14.074<RST_SENT:3>599<SAT_NAME:4>AO-7"
                        "<APP_EQSL_QTH_NICKNAME:8>Home QTH"),
              std::string::npos);
    EXPECT_EQ(build_eqsl_upload_file({"<CALL:1>A"}), "vantrel eQSL upload\n<PROGRAMID:7>vantrel<EOH>\n<CALL:1>A<EOR>\n");

    // An earlier "N" and an old date are overwritten, not kept beside the new marks. The heads
    // pass through unchanged, so the correction still names the versions it is based on.
    q.fields = {{"EQSL_QSL_SENT", "N"}, {"EQSL_QSLSDATE", "20200101"}};
    const auto corrections = sent_corrections({{Uuid::random_v4(), {"h"}, q}}, "20261215");
    EXPECT_EQ(corrections[0].change.qso.fields,
              (std::map<std::string, std::string>{{"EQSL_QSL_SENT", "Y"}, {"EQSL_QSLSDATE", "20261215"}}));
    EXPECT_EQ(corrections[0].heads, std::vector<std::string>{"h"});
}

TEST_F(Eqsl, SendsInBatchesOfFiftyAndMarksAfterward) {
    account("Q1AAA", "Home");
    std::vector<model::Qso> qsos;
    // 120 contacts at one-minute steps from 00:00 to 01:59, which makes two full batches of 50 and
    // one of 20.
    for (int i = 0; i < 120; ++i) {
        char start[32];
        std::snprintf(start, sizeof start, "2024-05-01T%02d:%02d:00Z", i / 60, i % 60);
        qsos.push_back(contact("Q1AAA", "Q9AA", start));
    }
    // This contact belongs to a station without an account. It is counted in other_station and
    // goes into no file.
    qsos.push_back(contact("Q2BBB", "Q9AB", "2024-05-01T10:00:00Z"));
    qsos.push_back(contact("Q1AAA", "Q9AC", "2024-05-01T10:00:00Z"));
    // Lower case with spaces around it still counts as sent, so this contact is neither waiting
    // nor counted.
    qsos.back().fields["EQSL_QSL_SENT"] = " y ";
    const std::vector<Uuid> ids = add(qsos);
    const Waiting w = collect_eqsl_waiting(f.store, accounts, std::nullopt);
    EXPECT_EQ(w.contacts.size(), 120u);
    EXPECT_EQ(w.other_station, 1u);

    // Confirms as many records as the file holds, so the sum of the three answers has to equal the
    // 120 contacts.
    service.answer = [](const std::string& file) {
        return "Result: " + std::to_string(records_in(file)) + " out of " + std::to_string(records_in(file)) +
               " records added<BR>";
    };
    const SendReport r = send();
    ASSERT_EQ(service.files.size(), 3u);
    EXPECT_EQ(records_in(service.files[0]), 50u);
    EXPECT_EQ(records_in(service.files[1]), 50u);
    EXPECT_EQ(records_in(service.files[2]), 20u);
    EXPECT_NE(service.files[0].find("<APP_EQSL_QTH_NICKNAME:4>Home<EOR>"), std::string::npos);
    EXPECT_EQ(r.added, 120u);
    EXPECT_EQ(r.other_station, 1u);
    // Keeps the reports of step 0, the upload, and drops repeats that follow each other. Saving
    // the marks reports through the same callback, so its entries have to be left out here.
    std::vector<std::tuple<uint8_t, uint64_t, uint64_t>> sign;
    for (const auto& p : reports)
        if (std::get<0>(p) == 0 && (sign.empty() || sign.back() != p)) sign.push_back(p);
    ASSERT_GE(sign.size(), 4u);
    // Each batch is reported before it is sent, hence 0, 50 and 100; the closing report brings 120
    // of 120.
    EXPECT_EQ(sign[0], std::make_tuple(uint8_t(0), uint64_t(0), uint64_t(120)));
    EXPECT_EQ(sign[1], std::make_tuple(uint8_t(0), uint64_t(50), uint64_t(120)));
    EXPECT_EQ(sign[2], std::make_tuple(uint8_t(0), uint64_t(100), uint64_t(120)));
    EXPECT_EQ(sign[3], std::make_tuple(uint8_t(0), uint64_t(120), uint64_t(120)));
    EXPECT_EQ(fields(ids[0]).at("EQSL_QSL_SENT"), "Y");
    EXPECT_EQ(fields(ids[119]).at("EQSL_QSLSDATE"), "20261215");
    // Index 121 is the contact that came in already marked " y ". It was not sent, so it got no
    // date.
    EXPECT_EQ(fields(ids[121]).count("EQSL_QSLSDATE"), 0u);
    // Nothing waits now; a selection of marked contacts sends nothing.
    service.files.clear();
    const SendReport again = send(std::vector<Uuid>{ids[0], ids[1]});
    EXPECT_TRUE(service.files.empty());
    EXPECT_EQ(again.added, 0u);
}

// A refusal within a batch of three leads to three more uploads of one record each, four files in
// all. The single answers decide: one added, one duplicate, one refused.
TEST_F(Eqsl, RefusedBatchGoesAgainRecordByRecord) {
    account("Q1AAA");
    const std::vector<Uuid> ids =
        add({contact("Q1AAA", "Q9AA", "2024-05-01T10:00:00Z"), contact("Q1AAA", "Q9BAD", "2024-05-01T11:00:00Z"),
             contact("Q1AAA", "Q9AC", "2024-05-01T12:00:00Z")});
    service.answer = [](const std::string& file) -> std::string {
        if (records_in(file) > 1) return "Result: 2 out of 3 records added<BR>Warning: BAD RECORD: something<BR>";
        // The spaces around the refusal are there to show that the reported reason is trimmed.
        if (file.find("Q9BAD") != std::string::npos) return "Result: 0 out of 1<BR>  Bad record: no such band  <BR>";
        if (file.find("Q9AC") != std::string::npos) return "Result: 0 out of 1<BR>Warning: duplicate<BR>";
        return "Result: 1 out of 1<BR>";
    };
    const SendReport r = send();
    EXPECT_EQ(service.files.size(), 4u);
    EXPECT_EQ(r.added, 1u);  // the batch answer's own 2 are not counted
    EXPECT_EQ(r.duplicates, 1u);
    ASSERT_EQ(r.rejected.size(), 1u);
    EXPECT_EQ(r.rejected[0].id, ids[1]);
    EXPECT_EQ(r.rejected[0].call, "Q9BAD");
    EXPECT_EQ(r.rejected[0].reason, "Bad record: no such band");
    EXPECT_EQ(fields(ids[0]).at("EQSL_QSL_SENT"), "Y");
    EXPECT_EQ(fields(ids[1]).count("EQSL_QSL_SENT"), 0u);
    // A duplicate is already at eQSL, so the contact is marked as sent just like an added one.
    // Only the refused contact stays unmarked and will wait again.
    EXPECT_EQ(fields(ids[2]).at("EQSL_QSL_SENT"), "Y");
}

TEST_F(Eqsl, AFailedAnswerMarksNothing) {
    EXPECT_THROW(send(), Error);  // no account
    account("Q1AAA");
    account("Q2BBB");
    // Accounts are served in the order of their names, so the batch of Q1AAA is accepted before
    // Q2BBB fails. Both files went out, yet the first contact must stay unmarked, because marks
    // are saved only after the last account.
    const std::vector<Uuid> ids =
        add({contact("Q1AAA", "Q9AA", "2024-05-01T10:00:00Z"), contact("Q2BBB", "Q9AB", "2024-05-01T11:00:00Z")});
    service.answer = [](const std::string& file) -> std::string {
        if (file.find("Q9AB") != std::string::npos) return "<B>Error: No match on eQSL_User/eQSL_Pswd</B>";
        return "Result: 1 out of 1 records added";
    };
    try {
        send();
        ADD_FAILURE() << "no refusal";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "eQSL did not accept the user name or password. Check them in Settings → eQSL.");
    }
    EXPECT_EQ(service.files.size(), 2u);
    EXPECT_EQ(fields(ids[0]).count("EQSL_QSL_SENT"), 0u);
    // No contact of an account's station: 0 of 0 once.
    reports.clear();
    service.files.clear();
    // The account list is not empty, so the send is not refused, but neither contact belongs to
    // Q3CCC. Both count as other_station, and the progress display still gets one closing report.
    Senders other;
    other["Q3CCC"] = accounts["Q1AAA"];
    const SendReport r = send_to_eqsl(f.store, other, service, std::nullopt, "2026-12-15", progress, f.projection);
    EXPECT_EQ(r.other_station, 2u);
    EXPECT_TRUE(service.files.empty());
    EXPECT_EQ(reports, (std::vector<std::tuple<uint8_t, uint64_t, uint64_t>>{{0, 0, 0}}));
}

// Eight cards meet seven contacts. The cards for Q9AA, Q9PP, Q9SSB and Q9FT and the first one for
// Q9AG confirm; Q9V and the second Q9AG card count as already confirmed; Q9AB finds no partner.
TEST_F(Eqsl, InboxPairsWithinThirtyMinutes) {
    account("Q1AAA");
    // Logged as USB while the card says SSB; the two must pair. The FT4 contact below likewise
    // pairs with a card that gives MFSK with the submode FT4.
    model::Qso ssb = contact("Q1AAA", "Q9SSB", "2024-05-01T12:00:00Z", "20m", "USB");
    model::Qso ft4 = contact("Q1AAA", "Q9FT", "2024-05-01T13:00:00Z", "20m", "FT4");
    model::Qso verified = contact("Q1AAA", "Q9V", "2024-05-01T14:00:00Z");
    verified.fields["EQSL_QSL_RCVD"] = "v";
    model::Qso agreed = contact("Q1AAA", "Q9AG", "2024-05-01T15:00:00Z");
    agreed.fields["EQSL_AG"] = "N";
    const std::vector<Uuid> ids =
        add({contact("Q1AAA", "Q9AA", "2024-05-01T10:00:00Z"), contact("Q1AAA", "Q9AB", "2024-05-01T10:00:00Z"),
             contact("Q1AAA", "Q9PP/P", "2024-05-01T11:00:00Z"), ssb, ft4, verified, agreed});
    // Q9AA is exactly 30 minutes off and pairs; Q9AB is 31 minutes off and does not. "20M" matches
    // "20m". The Q9PP card matches the logged Q9PP/P only loosely and is reported so, and its
    // foreign STATION_CALLSIGN does not stop the pairing.
    service.inbox["Q1AAA"] =
        "eQSL inbox<EOH>"
        "<CALL:4>Q9AA<QSO_DATE:8>20240501<TIME_ON:4>1030<BAND:3>20M<MODE:2>CW<EQSL_QSLRDATE:8>20240105<EOR>"
        "<CALL:4>Q9AB<QSO_DATE:8>20240501<TIME_ON:4>1031<BAND:3>20m<MODE:2>CW<EOR>"
        "<CALL:4>Q9PP<QSO_DATE:8>20240501<TIME_ON:4>1100<BAND:3>20m<MODE:2>CW<STATION_CALLSIGN:5>Q7ZZZ<EOR>"
        "<CALL:5>Q9SSB<QSO_DATE:8>20240501<TIME_ON:4>1200<BAND:3>20m<MODE:3>SSB<EQSL_QSLRDATE:10>2024-01-05<EOR>"
        "<CALL:4>Q9FT<QSO_DATE:8>20240501<TIME_ON:4>1300<BAND:3>20m<MODE:4>MFSK<SUBMODE:3>FT4<EQSL_AG:3> y <EOR>"
        "<CALL:3>Q9V<QSO_DATE:8>20240501<TIME_ON:4>1400<BAND:3>20m<MODE:2>CW<EOR>"
        "<CALL:4>Q9AG<QSO_DATE:8>20240501<TIME_ON:4>1500<BAND:3>20m<MODE:2>CW<EOR>"
        "<CALL:4>Q9AG<QSO_DATE:8>20240501<TIME_ON:4>1505<BAND:3>20m<MODE:2>CW<EOR>";
    const ReceiveReport r = receive();
    EXPECT_EQ(r.cards, 8u);
    EXPECT_EQ(r.confirmed, 5u);
    EXPECT_EQ(r.already, 2u);  // "v", and the second card of one contact
    ASSERT_EQ(r.unpaired.size(), 1u);
    EXPECT_EQ(r.unpaired[0].call, "Q9AB");
    EXPECT_EQ(r.unpaired[0].station, "Q1AAA");
    ASSERT_EQ(r.loose.size(), 1u);
    EXPECT_EQ(r.loose[0].card_call, "Q9PP");
    EXPECT_EQ(r.loose[0].logged_call, "Q9PP/P");
    EXPECT_EQ(fields(ids[0]).at("EQSL_QSL_RCVD"), "Y");
    EXPECT_EQ(fields(ids[0]).at("EQSL_QSLRDATE"), "20240105");
    EXPECT_EQ(fields(ids[1]).count("EQSL_QSL_RCVD"), 0u);
    EXPECT_EQ(fields(ids[2]).at("EQSL_QSL_RCVD"), "Y");
    // The card's date, "2024-01-05", is not in the eight-digit form, so the day of the download is
    // stored instead.
    EXPECT_EQ(fields(ids[3]).at("EQSL_QSLRDATE"), "20261215");
    EXPECT_EQ(fields(ids[4]).at("EQSL_AG"), "Y");
    // The card for this contact has no EQSL_AG field, so the logged "N" stays. The " y " on the
    // Q9FT card, by contrast, is stored as "Y".
    EXPECT_EQ(fields(ids[6]).at("EQSL_AG"), "N");

    // The same inbox a second time changes nothing: the seven cards that found a contact are now
    // all already confirmed, and the loose match is not reported again.
    const ReceiveReport again = receive();
    EXPECT_EQ(again.confirmed, 0u);
    EXPECT_EQ(again.already, 7u);
    EXPECT_TRUE(again.loose.empty());
}

// The card lies five minutes from both contacts. The smaller id wins, which need not be the
// contact added first, so the test sorts the ids before it checks them.
TEST_F(Eqsl, InboxTieGoesToTheFirstIndexed) {
    account("Q1AAA");
    const std::vector<Uuid> ids =
        add({contact("Q1AAA", "Q9AA", "2024-05-01T09:55:00Z"), contact("Q1AAA", "Q9AA", "2024-05-01T10:05:00Z")});
    service.inbox["Q1AAA"] = "<EOH><CALL:4>Q9AA<QSO_DATE:8>20240501<TIME_ON:4>1000<BAND:3>20m<MODE:2>CW<EOR>";
    EXPECT_EQ(receive().confirmed, 1u);
    const Uuid first = std::min(ids[0], ids[1]);
    const Uuid second = std::max(ids[0], ids[1]);
    EXPECT_EQ(fields(first).count("EQSL_QSL_RCVD"), 1u);
    EXPECT_EQ(fields(second).count("EQSL_QSL_RCVD"), 0u);
}

}  // namespace
}  // namespace vantrel::eqsl
