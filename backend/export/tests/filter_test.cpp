// Which contacts an export takes: the rule-package filter with its DXCC and credit lists, the
// selection's own tests, and the group key of one expansion.
#include <gtest/gtest.h>

#include "export/build.h"
#include "base/error.h"

namespace vantrel::exporting {
namespace {

// Base case of every test here: each call returns a fresh copy, so a test can change one field
// without touching the others. DXCC is stored with a leading zero.
model::Qso contact() {
    model::Qso q;
    q.station_callsign = q.operator_ = "SP1ABC";
    q.call = "DL1AA";
    q.start_utc = "2026-05-01T10:00:00Z";
    q.band = "20m";
    q.mode = "CW";
    q.fields = {{"DXCC", "0269"}, {"APP_VANTREL_ACTIVITY_ID", "act"}};
    return q;
}

TEST(ExportFilter, FilterTable) {
    using rules::Channel;
    const std::vector<std::string> qrz = {"QRZ"};
    const std::vector<std::string> none;
    model::Qso confirmed = contact();
    // Lower case and padded with spaces, yet the rows below expect it to count as a confirmation.
    confirmed.fields["LOTW_QSL_RCVD"] = " v ";
    // In the last row 12:00+02:00 is 10:00Z, the contact's own start, so the exclusive end refuses
    // it; compared as text, "T10" sorts before "T12" and the contact would be taken.
    const struct {
        const char* what;
        rules::Filter filter;
        model::Qso qso;
        const std::vector<std::string>& labels;
        bool taken;
    } cases[] = {
        {"empty filter", {}, contact(), none, true},
        {"band listed", {.bands = {"20m"}}, contact(), none, true},
        {"band compared byte for byte", {.bands = {"20M"}}, contact(), none, false},
        {"mode not listed", {.modes = {"SSB"}}, contact(), none, false},
        {"dxcc listed, leading zero in the field", {.dxcc = {269}}, contact(), none, true},
        {"dxcc not listed", {.dxcc = {230}}, contact(), none, false},
        {"confirmed only, own fields", {.confirmed_only = true}, confirmed, none, true},
        {"confirmed only, unconfirmed", {.confirmed_only = true}, contact(), qrz, false},
        {"credit QRZ by its label", {.confirmed_only = true, .credit = {Channel::Qrz}}, contact(), qrz, true},
        {"credit QRZ without one", {.confirmed_only = true, .credit = {Channel::Qrz}}, confirmed, none, false},
        {"credit LoTW by its field", {.confirmed_only = true, .credit = {Channel::Lotw}}, confirmed, none, true},
        {"start inclusive", {.start_utc = "2026-05-01T10:00:00Z"}, contact(), none, true},
        {"end exclusive", {.end_utc = "2026-05-01T10:00:00Z"}, contact(), none, false},
        {"instants, not texts", {.end_utc = "2026-05-01T12:00:00+02:00"}, contact(), none, false},
    };
    for (const auto& c : cases) EXPECT_EQ(filter_matches(c.filter, c.qso, c.labels), c.taken) << c.what;

    model::Qso bad = contact();
    // Even a filter with no time bounds throws on a start that cannot be read.
    bad.start_utc = "yesterday";
    EXPECT_THROW(filter_matches({}, bad, none), Error);
}

TEST(ExportFilter, SelectionAndGroupKey) {
    const Uuid id = Uuid::random_v4();
    const std::vector<std::string> none;
    Selection s;
    EXPECT_TRUE(selection_matches(s, id, contact(), none));
    // An empty id list takes nothing, while an unset one, as above, sets no limit.
    s.qso_ids = std::vector<Uuid>{};
    EXPECT_FALSE(selection_matches(s, id, contact(), none));
    s.qso_ids = std::vector<Uuid>{id};
    // One matching activity in the list is enough, but the id list must accept the contact as
    // well.
    s.activity_ids = {"other", "act"};
    EXPECT_TRUE(selection_matches(s, id, contact(), none));
    s.activity_ids = {"ACT"};
    EXPECT_FALSE(selection_matches(s, id, contact(), none));
    // Emptied so that only the callsign can cause the refusal; its comparison minds letter case.
    s.activity_ids = {};
    s.station_callsign = "sp1abc";
    EXPECT_FALSE(selection_matches(s, id, contact(), none));

    using rules::GroupBy;
    const std::string code = "SP-0001";
    // The parts come in the order asked for, and the local reference is taken from the pointer,
    // not the contact.
    EXPECT_EQ(
        export_group_key({GroupBy::Activity, GroupBy::StationCall, GroupBy::UtcDate, GroupBy::LocalReference}, contact(), &code),
        (std::vector<std::string>{"act", "SP1ABC", "2026-05-01", "SP-0001"}));
}

}  // namespace
}  // namespace vantrel::exporting
