#include "wsjtx/pairing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wsjtx/tests/fixture.h"

namespace vantrel::wsjtx {
namespace {

WsjtxMessage decoded(const std::string& d) {
    return decode_wsjtx_datagram({reinterpret_cast<const uint8_t*>(d.data()), d.size()});
}

TEST(WsjtxPairing, TheLatin1FormIsWhatWsjtxWrites) {
    const struct {
        std::string text, form;
    } cases[] = {
        {"Łukasz Żółć", "?ukasz ?ó??"},
        {"żółw ąę café", "?ó?w ?? café"},
        {"Jörg Müller", "Jörg Müller"},
        {"Иван", "????"},
        {"73 \U0001F600", "73 ??"},  // one letter past the Basic Multilingual Plane is two UTF-16 units
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(latin1_form(c.text), c.form) << c.text;
}

// The fixture's pair: WSJT-X's QSO Logged message and its Latin-1 Logged ADIF of one contact.
TEST(WsjtxPairing, TheMessageGivesBackTheLettersOfItsOwnContactOnly) {
    const std::vector<std::string> pair = testing::polish_contact();
    ASSERT_EQ(pair.size(), 2u);
    const QsoLogged qso = decoded(pair[0]).qso;
    const std::string adif = decoded(pair[1]).adif;
    adif::AdifRecord record = adif::split_adif(adif).records.at(0);
    EXPECT_EQ(record.at("NAME"), "?ukasz ?ó??");
    ASSERT_TRUE(same_contact(record, qso));
    EXPECT_TRUE(text_has_contact(adif, qso));
    EXPECT_EQ(restore_letters(record, qso), 2u);
    EXPECT_EQ(record.at("NAME"), "Łukasz Żółć");
    EXPECT_EQ(record.at("COMMENT"), "żółw ąę café");
    EXPECT_EQ(record.at("CALL"), "SP9LUK");

    // Another contact: another call, a start a second off, another band, a time not in UTC.
    const auto other = [&](auto change) {
        QsoLogged q = qso;
        change(q);
        return same_contact(adif::split_adif(adif).records.at(0), q);
    };
    EXPECT_FALSE(other([](QsoLogged& q) { q.dx_call = "SP9LUX"; }));
    EXPECT_FALSE(other([](QsoLogged& q) { q.time_on = *q.time_on + 1; }));
    EXPECT_FALSE(other([](QsoLogged& q) { q.tx_frequency_hz = 7074000; }));
    EXPECT_FALSE(other([](QsoLogged& q) { q.time_on.reset(); }));
    EXPECT_TRUE(other([](QsoLogged& q) { q.dx_call = "sp9luk"; }));
    EXPECT_FALSE(text_has_contact("<call:6>SP9LUK <EOR>", qso));
    EXPECT_FALSE(text_has_contact("<call:99>broken", qso));
}

// A value is taken only where it is the message's text with letters lost: a text that differs in
// anything else, a literal "?" and an ambiguous match are left alone.
TEST(WsjtxPairing, OnlyLostLettersAreTaken) {
    QsoLogged q;
    q.dx_call = "DL1ABC";
    q.time_on = 1797338040;
    q.tx_frequency_hz = 14074000;
    q.name = "Łukasz";
    q.comments = "Who? Żaneta";
    q.exchange_received = "Ąą 1";
    q.operator_call = "SP9XYZ";
    adif::AdifRecord record = {
        {"NAME", "?ukasz"},           // restored from the name
        {"COMMENT", "Who? ?aneta!"},  // not the comment's form: left
        {"SRX_STRING", "?? 1"},       // the exchange received
        {"MY_NAME", "?ukasz"},        // no field of its own: the one text of that form
        {"QTH", "Where?"},            // a literal "?", no text of that form
        {"NOTES", "??????"},          // no text of that form
    };
    EXPECT_EQ(restore_letters(record, q), 3u);
    EXPECT_EQ(record.at("NAME"), "Łukasz");
    EXPECT_EQ(record.at("COMMENT"), "Who? ?aneta!");
    EXPECT_EQ(record.at("SRX_STRING"), "Ąą 1");
    EXPECT_EQ(record.at("MY_NAME"), "Łukasz");
    EXPECT_EQ(record.at("QTH"), "Where?");
    EXPECT_EQ(record.at("NOTES"), "??????");
    // Two texts of the one form: a field of neither is left.
    q.comments = "Żukasz";
    adif::AdifRecord unclear = {{"MY_NAME", "?ukasz"}, {"NAME", "?ukasz"}};
    EXPECT_EQ(restore_letters(unclear, q), 1u);
    EXPECT_EQ(unclear.at("NAME"), "Łukasz");
    EXPECT_EQ(unclear.at("MY_NAME"), "?ukasz");
}

}  // namespace
}  // namespace vantrel::wsjtx
