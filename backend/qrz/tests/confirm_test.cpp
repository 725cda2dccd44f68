// Checking a chosen contact against a QRZ logbook answered in process while the log changes
// between the first read and the receipt's transaction.
#include <gtest/gtest.h>

#include <functional>

#include "base/language.h"
#include "projection/tests/writers_fixture.h"
#include "qrz/accounts.h"
#include "qrz/confirm.h"
#include "qrz/receipts.h"
#include "store/meta.h"

namespace vantrel::qrz {
namespace {

using projection::testing::Founded;

// The default start lies within the minute 10:00 that the logbook reports, so the contact matches
// although the seconds differ.
model::Qso contact(const std::string& call, const std::string& start = "2024-03-01T10:00:30Z") {
    model::Qso q = projection::testing::qso(call);
    q.start_utc = start;
    return q;
}

// Writes one ADIF field with the value's length in front and the angle brackets as entities: CALL
// with Q1AA gives &lt;CALL:4&gt;Q1AA.
std::string field(const std::string& name, const std::string& value) {
    return "&lt;" + name + ":" + std::to_string(value.size()) + "&gt;" + value;
}

// One logbook holding Q1AA on 2024-03-01 at 10:00, confirmed. `during` runs when a FETCH of
// the given status ("ALL" or "CONFIRMED") arrives, before it is answered.
struct Book : web::QrzTransport {
    // The default does nothing but is callable; an empty std::function would throw when post_form
    // calls it.
    std::function<void(const std::string& status)> during = [](const std::string&) {};
    std::vector<std::string> statuses;
    std::string post_form(const std::vector<std::pair<std::string, std::string>>& fields) override {
        std::string action, option;
        for (const auto& [k, v] : fields) {
            if (k == "ACTION") action = v;
            if (k == "OPTION") option = v;
        }
        // Checking a contact must only read from QRZ, so a request with another action fails the
        // test.
        EXPECT_EQ(action, "FETCH");
        // Takes everything after the last "STATUS:", which is seven characters long. The option
        // must therefore end with the status: "MAX:250,STATUS:ALL" gives "ALL".
        const std::string status = option.substr(option.rfind("STATUS:") + 7);
        statuses.push_back(status);
        // Runs before the answer is returned, so the change is already in the log when the caller
        // receives the download.
        during(status);
        // Both statuses get the same single record, and the count of 1 agrees with it.
        return "RESULT=OK&COUNT=1&ADIF=" + field("STATION_CALLSIGN", "SP1ABC") + field("CALL", "Q1AA") +
               field("QSO_DATE", "20240301") + field("TIME_ON", "1000") + field("BAND", "20M") + field("MODE", "CW") +
               field("APP_QRZLOG_LOGID", "1") + field("APP_QRZLOG_STATUS", "C") + "&lt;eor&gt;";
    }
};

// Each case runs a full check in a new logbook and changes the log during one of the two
// downloads. A change that leaves the compared contact and its matches alone must still give a
// receipt; the others must give an error and leave the stored receipts untouched.
TEST(QrzConfirm, ReceiptOnlyForTheContactQrzWasComparedWith) {
    set_interface_language(Language::English);
    const std::string second = "A second matching QSO appeared. Check for duplicates.";
    const std::string changed = "The QSO changed during the connection. Check QRZ again.";
    struct Case {
        const char* name;
        std::string when;  // the FETCH during which the log changes
        std::function<void(Founded&, const Uuid&)> change;
        std::string error;  // empty: confirmed
    };
    // The returned function runs long after add has returned, so it captures the call and start by
    // value. The pointers stay valid because they point to string literals.
    const auto add = [](const char* call, const char* start) {
        return [=](Founded& f, const Uuid&) { projection::append_events(f.store, {contact(call, start)}, {}, f.projection); };
    };
    // A portable suffix and the seconds do not tell contacts apart: Q1AA/P at 10:00:59 is a second
    // match for Q1AA at 10:00:30, while Q1AA at 10:01:00 falls in the next minute and is not. The
    // first case has no function to run, so its empty status is never used.
    const std::vector<Case> cases{
        {"the log stays as it was", "", nullptr, ""},
        {"a contact of another call appears", "CONFIRMED", add("Q1BB", "2024-03-01T10:00:10Z"), ""},
        {"the same call a minute later appears", "CONFIRMED", add("Q1AA", "2024-03-01T10:01:00Z"), ""},
        {"a matching contact appears before the confirmations", "CONFIRMED", add("Q1AA/P", "2024-03-01T10:00:59Z"), second},
        {"a matching contact appears during the first download", "ALL", add("Q1AA/QRP", "2024-03-01T10:00:00Z"), second},
        {"the contact's band is corrected", "CONFIRMED",
         [](Founded& f, const Uuid& id) {
             model::Qso q = contact("Q1AA");
             // The call and start stay the same; the band alone makes the contact differ from what
             // was compared.
             q.band = "40m";
             f.change(id, store::Change::put(q));
         },
         changed},
        {"the contact goes to the trash", "CONFIRMED",
         [](Founded& f, const Uuid& id) { f.change(id, store::Change::deletion()); }, changed},
    };
    // No contact in the log has this id. Its receipt shows whether a write keeps the entries it
    // was not asked about.
    const std::string kOther = "00000000-0000-4000-8000-000000000001";
    for (const Case& c : cases) {
        // A new store for each case keeps the contacts added by one from counting as matches in
        // the next.
        Founded f;
        store_qrz_account(f.store, "SP1ABC", "key-1");
        const Uuid id = projection::append_events(f.store, {contact("Q1AA")}, {}, f.projection).at(0);
        // An earlier check of the contact, in an earlier array form, and a receipt of another contact.
        const std::string before = "{\"" + kOther + "\":[\"other\",true,\"2024-01-01T00:00:00Z\"],\"" + id.str() + "\":[\"" +
                                   qso_fingerprint(contact("Q1AA")) + "\",false,\"2024-02-01T00:00:00Z\"]}";
        // Stored as raw text so that the error cases can later compare it character by character.
        store::put_meta(f.c(), store::meta_keys::qrz_receipts, std::string_view(before));

        Book book;
        // Captures the case, the store and the id by reference, which is sound because
        // confirm_with_qrz calls it while they are all in scope.
        book.during = [&](const std::string& status) {
            if (c.change && status == c.when) c.change(f, id);
        };
        const std::vector<QrzConfirmRow> rows = confirm_with_qrz(f.store, book, {id}, false);
        ASSERT_EQ(rows.size(), 1u) << c.name;
        // Both downloads take place in the error cases too, so even a change during the first one
        // is reported only after the second.
        EXPECT_EQ(book.statuses, (std::vector<std::string>{"ALL", "CONFIRMED"})) << c.name;
        const auto receipts = store::get_qrz_receipts(f.c()).value();
        // Checked for both outcomes: the other contact's receipt keeps its values whether or not a
        // new receipt is written.
        EXPECT_EQ(receipts.at(Uuid::parse(kOther)), (store::qrz::Receipt{"other", true, "2024-01-01T00:00:00Z"})) << c.name;
        if (c.error.empty()) {
            EXPECT_EQ(rows[0].status, "confirmed") << c.name;
            EXPECT_FALSE(rows[0].error) << c.name;
            EXPECT_EQ(receipts.at(id).fingerprint, qso_fingerprint(contact("Q1AA"))) << c.name;
            EXPECT_TRUE(receipts.at(id).confirmed) << c.name;
            // A changed time shows that the earlier unconfirmed receipt was replaced and not just
            // switched to confirmed.
            EXPECT_NE(receipts.at(id).checked_at, "2024-02-01T00:00:00Z") << c.name;
            EXPECT_EQ(load_qrz_receipts(f.store).count(id), 1u) << c.name;
        } else {
            EXPECT_EQ(rows[0].status, "error") << c.name;
            EXPECT_EQ(rows[0].error, c.error) << c.name;
            // No new receipt: the earlier one stays as it was written.
            EXPECT_EQ(store::get_json_text(f.c(), store::Table::meta, store::meta_keys::qrz_receipts), before) << c.name;
            // The earlier receipt says unconfirmed, so leaving it in place gives the contact no
            // mark.
            EXPECT_EQ(load_qrz_receipts(f.store).count(id), 0u) << c.name;
        }
    }
}

}  // namespace
}  // namespace vantrel::qrz
