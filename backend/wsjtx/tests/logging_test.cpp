#include "wsjtx/logging.h"

#include <gtest/gtest.h>

#include <string>

#include "base/error.h"
#include "base/language.h"
#include "projection/tests/writers_fixture.h"
#include "store/meta.h"
#include "store/presets.h"
#include "store/tables.h"
#include "wsjtx/spool.h"
#include "wsjtx/datagram.h"
#include "wsjtx/tests/fixture.h"
#include "wsjtx/tests/plain_log.h"

namespace vantrel::wsjtx {
namespace {

using projection::testing::Founded;

std::string field(std::string_view name, std::string_view value) {
    return "<" + std::string(name) + ":" + std::to_string(value.size()) + ">" + std::string(value);
}

struct Record {
    std::string station = "SP1ABC/P";
    std::string call = "DL1ABC";
    std::string time = "120000";
    std::string extra;
    std::string text() const {
        std::string t = field("CALL", call) + field("QSO_DATE", "20261215") + field("TIME_ON", time) + field("BAND", "20m") +
                        field("MODE", "FT8") + field("RST_SENT", "-10") + extra;
        if (!station.empty()) t += field("STATION_CALLSIGN", station);
        return t + "<EOR>\n";
    }
};

struct LoggingTest : ::testing::Test {
    Founded f;
    testing::PlainLog plain{f.projection};
    void SetUp() override {
        model::Operating op;
        op.station_callsign = "SP1ABC";
        op.my_gridsquare = "JO82lk";
        op.tx_pwr = " 100 ";
        op.my_rig = " IC-7300 ; FT-991";
        op.my_antenna = "Dipole";
        op.references = {{"POTA", "SP-0001", model::Side::Local}};
        store::save_operating(f.store, op);
        store::put_meta(f.c(), "active_activity", R"({"id":"6f1c1d1e-0000-4000-8000-000000000001","name":"Park day"})");
    }
    WsjtxLogged log(const std::string& adif, const Uuid& first = Uuid::random_v4()) {
        return log_wsjtx_adif(f.store, adif, first, plain);
    }
    std::vector<model::Qso> live() {
        std::vector<model::Qso> out;
        for (const store::QsoView& v : store::load_views(f.c()))
            if (!v.deleted && !v.conflict) out.push_back(v.variants[0].change.qso);
        return out;
    }
};

TEST_F(LoggingTest, SameStationIsCompletedAndRepeatsAreDuplicates) {
    Record r;
    r.extra = field("APP_VANTREL_ACTIVITY_NAME", "from WSJT-X");
    const WsjtxLogged first = log(r.text());
    EXPECT_EQ(first.summaries, std::vector<std::string>{"DL1ABC \u00B7 20m \u00B7 FT8"});
    EXPECT_EQ(first.duplicates, 0u);
    EXPECT_FALSE(first.error);
    const std::vector<model::Qso> qsos = live();
    ASSERT_EQ(qsos.size(), 1u);
    const model::Qso& q = qsos[0];
    EXPECT_EQ(q.operator_, "SP1ABC/P");
    EXPECT_EQ(q.my_gridsquare, "JO82lk");
    EXPECT_EQ(q.fields.at("MY_RIG"), "IC-7300");
    EXPECT_EQ(q.fields.at("TX_PWR"), "100");
    EXPECT_EQ(q.fields.at("MY_ANTENNA"), "Dipole");
    EXPECT_EQ(q.fields.at("APP_VANTREL_ACTIVITY_ID"), "6f1c1d1e-0000-4000-8000-000000000001");
    EXPECT_EQ(q.fields.at("APP_VANTREL_ACTIVITY_NAME"), "Park day");
    EXPECT_EQ(q.fields.at("DXCC"), "230");  // filled from the country table
    ASSERT_EQ(q.references.size(), 1u);
    EXPECT_EQ(q.references[0].code, "SP-0001");

    const WsjtxLogged again = log(r.text());
    EXPECT_TRUE(again.summaries.empty());
    EXPECT_EQ(again.duplicates, 1u);
    // Twice in one text: the second is a duplicate of the first; a second later is no repeat.
    Record other = r;
    other.call = "OK1XYZ";
    Record later = other;
    later.time = "120001";
    const WsjtxLogged mixed = log(other.text() + other.text() + later.text());
    EXPECT_EQ(mixed.summaries.size(), 2u);
    EXPECT_EQ(mixed.duplicates, 1u);
    EXPECT_EQ(live().size(), 3u);
}

TEST_F(LoggingTest, AnotherStationIsNotCompleted) {
    Record r;
    r.station = "SP9CLUB";
    r.extra = field("TX_PWR", "5");
    ASSERT_EQ(log(r.text()).summaries.size(), 1u);
    const model::Qso q = live().at(0);
    EXPECT_EQ(q.operator_, "SP9CLUB");
    EXPECT_EQ(q.my_gridsquare, "");
    EXPECT_TRUE(q.references.empty());
    EXPECT_FALSE(q.fields.count("MY_RIG"));
    EXPECT_FALSE(q.fields.count("APP_VANTREL_ACTIVITY_ID"));
    EXPECT_EQ(q.fields.at("TX_PWR"), "5");
}

TEST_F(LoggingTest, TrashedContactIsNoDuplicate) {
    Record r;
    ASSERT_EQ(log(r.text()).summaries.size(), 1u);
    const Uuid id = store::load_views(f.c()).at(0).id;
    f.change(id, store::Change::deletion());
    EXPECT_EQ(log(r.text()).summaries.size(), 1u);
}

TEST_F(LoggingTest, FailureAfterAnAppendKeepsItCounted) {
    // Only the own station's contact takes the activity, whose name no contact may hold.
    store::put_meta(f.c(), "active_activity", R"({"id":"6f1c1d1e-0000-4000-8000-000000000001","name":"a\u0001b"})");
    Record club;
    club.station = "SP9CLUB";
    set_interface_language(Language::English);
    const WsjtxLogged out = log(club.text() + Record{}.text());
    EXPECT_EQ(out.summaries.size(), 1u);
    ASSERT_TRUE(out.error);
    EXPECT_EQ(*out.error, "the contact with DL1ABC was not logged: invalid value for extra field APP_VANTREL_ACTIVITY_NAME");
    EXPECT_EQ(live().size(), 1u);
}

TEST_F(LoggingTest, RecordsThatDoNotReadAreNamedAndTheOthersLogged) {
    Record comma;
    comma.call = "SP3BAD";
    comma.extra = field("FREQ", "14,074");
    Record report;
    report.call = "SP5LONG";
    report.extra = field("RST_SENT", std::string(300, '5'));
    Record nameless;
    nameless.call = "";
    Record good;
    good.call = "SP4GOOD";
    const std::string text = comma.text() + good.text() + report.text() + nameless.text();
    set_interface_language(Language::English);
    const WsjtxLogged out = log(text);
    // A report past its bound is cut, and the contact kept.
    EXPECT_EQ(out.summaries, (std::vector<std::string>{"SP4GOOD \u00B7 20m \u00B7 FT8", "SP5LONG \u00B7 20m \u00B7 FT8"}));
    EXPECT_EQ(out.cut, std::vector<std::string>{"SP5LONG"});
    EXPECT_EQ(out.refused, (std::vector<std::string>{"SP3BAD", "?"}));
    EXPECT_EQ(out.error,
              "the contact with SP3BAD was not logged: frequency is not a number: 14,074; "
              "record 4 was not logged: callsigns must be uppercase ASCII, digits or / (1..32 characters)");
    set_interface_language(Language::Polish);
    const WsjtxLogged again = log(text);
    EXPECT_EQ(again.duplicates, 2u);
    EXPECT_EQ(again.error->said().rfind("nie zapisano kontaktu z SP3BAD: frequency is not a number", 0), 0u);
    ASSERT_EQ(live().size(), 2u);
    EXPECT_EQ(live()[0].call == "SP5LONG" ? live()[0].rst_sent : live()[1].rst_sent, std::string(32, '5'));
}

// A comment past the contact's 4 KiB costs its end, cut where a character ends; every other text
// past its bound likewise.
TEST_F(LoggingTest, TextsPastTheirBoundAreCutAndTheContactKept) {
    Record r;
    std::string polish = "a";
    while (polish.size() < 5000) polish += "żółć";
    r.extra = field("COMMENT", polish) + field("SUBMODE", std::string(40, 'S')) + field("NOTES", std::string(5000, 'n'));
    const WsjtxLogged out = log(r.text());
    ASSERT_EQ(out.summaries.size(), 1u) << said(out.error).value_or("");
    EXPECT_EQ(out.cut, std::vector<std::string>{"DL1ABC"});
    const model::Qso q = live().at(0);
    EXPECT_EQ(q.comment.size(), 4095u) << "4096 would split a two-byte letter";
    EXPECT_EQ(q.comment, polish.substr(0, 4095));
    EXPECT_EQ(q.submode, std::string(32, 'S'));
    EXPECT_EQ(q.fields.at("NOTES").size(), 4096u);
    Record plain;
    plain.time = "120100";
    EXPECT_TRUE(log(plain.text()).cut.empty());
}

// The QSO Logged message of the contact gives back the letters the Latin-1 ADIF lost; the text
// alone is read as it stands.
TEST_F(LoggingTest, TheQsoLoggedMessageGivesBackTheLettersOfItsContact) {
    const std::vector<std::string> pair = testing::polish_contact();
    const auto decoded = [](const std::string& d) {
        return decode_wsjtx_datagram({reinterpret_cast<const uint8_t*>(d.data()), d.size()});
    };
    const WsjtxMessage qso = decoded(pair[0]), adif = decoded(pair[1]);
    const WsjtxLogged alone = log_wsjtx_adif(f.store, adif.adif, Uuid::random_v4(), plain);
    ASSERT_EQ(alone.summaries.size(), 1u) << said(alone.error).value_or("");
    EXPECT_EQ(alone.restored, 0u);
    EXPECT_EQ(live().at(0).fields.at("NAME"), "?ukasz ?ó??");
    EXPECT_EQ(live().at(0).comment, "?ó?w ?? café");

    Founded other;
    testing::PlainLog other_log{other.projection};
    const WsjtxLogged paired = log_wsjtx_adif(other.store, adif.adif, Uuid::random_v4(), other_log, &qso.qso);
    ASSERT_EQ(paired.summaries.size(), 1u) << said(paired.error).value_or("");
    EXPECT_EQ(paired.restored, 2u);
    const store::QsoView view = store::load_views(other.c()).at(0);
    EXPECT_EQ(view.variants[0].change.qso.fields.at("NAME"), "Łukasz Żółć");
    EXPECT_EQ(view.variants[0].change.qso.comment, "żółw ąę café");
    EXPECT_EQ(view.variants[0].change.qso.call, "SP9LUK");

    // The message of another contact gives nothing.
    QsoLogged elsewhere = qso.qso;
    elsewhere.time_on = *elsewhere.time_on + 60;
    Founded third;
    testing::PlainLog third_log{third.projection};
    EXPECT_EQ(log_wsjtx_adif(third.store, adif.adif, Uuid::random_v4(), third_log, &elsewhere).restored, 0u);
    EXPECT_EQ(store::load_views(third.c()).at(0).variants[0].change.qso.comment, "?ó?w ?? café");
}

TEST_F(LoggingTest, UnownedRecordsAndEmptyTexts) {
    EXPECT_TRUE(log("").summaries.empty());
    EXPECT_TRUE(log("<EOH>").summaries.empty());
    store::save_operating(f.store, model::Operating{});
    Record r;
    r.station = "";
    const WsjtxLogged out = log(r.text());
    EXPECT_EQ(out.error, "the file names no STATION_CALLSIGN or OPERATOR, so say whose log it is when importing");
    EXPECT_TRUE(out.summaries.empty());
    EXPECT_TRUE(live().empty());
}

// A text tried again after a failure part way (the spool keeps it until it is stored) goes on
// where the first try stopped: the contacts it stored are known by their ids, neither appended
// again nor counted as duplicates, while a contact the operator logged before still is one.
TEST_F(LoggingTest, ATextTriedAgainGoesOnWhereItStopped) {
    Record typed;
    typed.call = "OK1TYP";
    ASSERT_EQ(log(typed.text()).summaries.size(), 1u);
    Record a, b;
    b.call = "DL2ABC";
    const std::string text = a.text() + b.text() + typed.text();
    const Uuid first = Uuid::random_v4();
    // The first try stores the first contact and meets a failure of the log at the second.
    struct Failing : testing::PlainLog {
        using PlainLog::PlainLog;
        void append(store::Store& store, const Uuid& id, model::Qso qso) override {
            if (appended == 1) throw Error("database or disk is full");
            PlainLog::append(store, id, std::move(qso));
        }
    } failing{f.projection};
    EXPECT_THROW(log_wsjtx_adif(f.store, text, first, failing), Error);
    EXPECT_EQ(live().size(), 2u);
    const WsjtxLogged again = log(text, first);
    EXPECT_EQ(again.summaries, std::vector<std::string>{"DL2ABC \u00B7 20m \u00B7 FT8"});
    EXPECT_EQ(again.earlier, 1u);
    EXPECT_EQ(again.duplicates, 1u);
    EXPECT_EQ(live().size(), 3u);
    // Once more, as after a kill before the spool heard of the commit: nothing new, nothing counted.
    const WsjtxLogged third = log(text, first);
    EXPECT_TRUE(third.summaries.empty());
    EXPECT_EQ(third.earlier, 2u);
    EXPECT_EQ(third.duplicates, 1u);
    EXPECT_EQ(live().size(), 3u);
    EXPECT_EQ(spool_contact_id(first, 0), first);
    EXPECT_NE(spool_contact_id(first, 1), first);
}

}  // namespace
}  // namespace vantrel::wsjtx
