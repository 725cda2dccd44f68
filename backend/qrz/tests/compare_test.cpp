// A whole-log comparison against a QRZ logbook answered in process whose records carry no
// status, so that the confirmations come from a download of their own.
#include <gtest/gtest.h>

#include "base/language.h"
#include "projection/tests/writers_fixture.h"
#include "qrz/accounts.h"
#include "qrz/compare.h"
#include "qrz/receipts.h"
#include "store/meta.h"

namespace vantrel::qrz {
namespace {

using projection::testing::Founded;

// Builds one ADIF record with its angle brackets as HTML entities. The number after each name is
// the length of the value, so a call of Q1AA becomes &lt;CALL:4&gt;Q1AA.
std::string record(const std::string& call, const std::string& time) {
    std::string adif;
    for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{{"STATION_CALLSIGN", "SP1ABC"},
                                                                                      {"CALL", call},
                                                                                      {"QSO_DATE", "20240301"},
                                                                                      {"TIME_ON", time},
                                                                                      {"BAND", "20M"},
                                                                                      {"MODE", "CW"}})
        adif += "&lt;" + name + ":" + std::to_string(value.size()) + "&gt;" + value;
    return adif + "&lt;eor&gt;";
}

// Holds no state: the answer depends only on the ACTION and OPTION of the request, so a second
// comparison sees the same logbook as the first.
struct Book : web::QrzTransport {
    std::string post_form(const std::vector<std::pair<std::string, std::string>>& fields) override {
        std::string action, option;
        for (const auto& [k, v] : fields) {
            if (k == "ACTION") action = v;
            if (k == "OPTION") option = v;
        }
        // The range starts before and ends after the March 2024 records below, and the count
        // agrees with the full download.
        if (action == "STATUS") return "RESULT=OK&COUNT=2&START_DATE=2024-01-01&END_DATE=2099-01-01";
        if (option.find("STATUS:CONFIRMED") != std::string::npos)  // one of them, and one the download lacks
            return "RESULT=OK&COUNT=2&ADIF=" + record("Q1BB", "1100") + record("Q1ZZ", "1000");
        return "RESULT=OK&COUNT=2&ADIF=" + record("Q1AA", "1000") + record("Q1BB", "1100");
    }
};

// Runs the same comparison twice, first against a log without receipts and then with the receipts
// the first run left behind.
TEST(QrzCompare, ConfirmationsFromTheirOwnDownload) {
    set_interface_language(Language::English);
    Founded f;
    store_qrz_account(f.store, "SP1ABC", "key-1");
    model::Qso a = projection::testing::qso("Q1AA"), b = projection::testing::qso("Q1BB");
    a.start_utc = "2024-03-01T10:00:00Z";
    // The record for this contact says 1100, so the match has to disregard the 20 seconds.
    b.start_utc = "2024-03-01T11:00:20Z";
    const std::vector<Uuid> ids = projection::append_events(f.store, {a, b}, {}, f.projection);
    Book book;
    const auto count = [](const QrzComparisonResult& r, const char* key) { return r.report.find(key)->u64; };

    const QrzComparisonResult first = compare_with_qrz(f.store, book);
    EXPECT_EQ(count(first, "matched"), 2u);
    // The confirmed download also names Q1ZZ, which is neither in the log nor in the full
    // download, so only Q1BB counts.
    EXPECT_EQ(count(first, "confirmed"), 1u);
    EXPECT_EQ(count(first, "newly_confirmed"), 1u);
    const auto receipts = store::get_qrz_receipts(f.c()).value();
    // A matched contact gets a receipt even when it is not confirmed, hence two receipts for one
    // confirmation.
    ASSERT_EQ(receipts.size(), 2u);
    EXPECT_FALSE(receipts.at(ids[0]).confirmed);
    EXPECT_TRUE(receipts.at(ids[1]).confirmed);
    // The fingerprint ties the receipt to the content that was compared, including the seconds of
    // the local start.
    EXPECT_EQ(receipts.at(ids[1]).fingerprint, qso_fingerprint(b));
    // Marks come from confirmed receipts only, so the first contact has a receipt but no mark.
    EXPECT_EQ(load_qrz_receipts(f.store), (Marks{{ids[1], {"QRZ"}}}));

    // The confirmation is still counted, but it is no longer new because the first run already
    // stored it.
    const QrzComparisonResult again = compare_with_qrz(f.store, book);
    EXPECT_EQ(count(again, "confirmed"), 1u);
    EXPECT_EQ(count(again, "newly_confirmed"), 0u);
}

}  // namespace
}  // namespace vantrel::qrz
