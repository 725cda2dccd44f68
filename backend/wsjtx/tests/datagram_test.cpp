#include "testing/outcome.h"
#include "wsjtx/datagram.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/error.h"
#include "wsjtx/tests/fixture.h"

namespace vantrel::wsjtx {
namespace {

std::span<const uint8_t> bytes_of(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

std::string refusal(const std::string& datagram) {
    return vantrel::testing::outcome([&] { decode_wsjtx_datagram(bytes_of(datagram)); });
}

TEST(WsjtxDatagram, ReadsHeartbeatsLoggedAdifAndOthers) {
    const WsjtxMessage hb = decode_wsjtx_datagram(bytes_of(heartbeat_datagram("WSJT-X", "2.6.1", "abc")));
    EXPECT_EQ(hb.kind, WsjtxMessage::Kind::Heartbeat);
    EXPECT_EQ(hb.id, "WSJT-X");
    EXPECT_EQ(hb.version, "2.6.1");
    // A null version reads as the empty text; the schema number is never looked at.
    const std::string null_version = DatagramWriter(kHeartbeat, "JTDX", 77).u32(3).string(std::nullopt).bytes();
    EXPECT_EQ(decode_wsjtx_datagram(bytes_of(null_version)).version, "");
    const WsjtxMessage logged = decode_wsjtx_datagram(bytes_of(logged_adif_datagram("WSJT-X", "<EOR>") + "tail"));
    EXPECT_EQ(logged.kind, WsjtxMessage::Kind::LoggedAdif);
    EXPECT_EQ(logged.adif, "<EOR>");
    EXPECT_EQ(decode_wsjtx_datagram(bytes_of(logged_adif_datagram("x", std::nullopt))).adif, "");
    EXPECT_EQ(decode_wsjtx_datagram(bytes_of(status_datagram("WSJT-X", 14074000, "FT8", "DL1ABC"))).kind,
              WsjtxMessage::Kind::Other);
    // Ill-formed UTF-8 is replaced, never refused.
    EXPECT_EQ(decode_wsjtx_datagram(bytes_of(heartbeat_datagram("a\xff"
                                                                "b\xe2\x82",
                                                                "v")))
                  .id,
              "a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD");
}

// WSJT-X 2.6.1 sends the Logged ADIF text in Latin-1 and the rest in UTF-8: a text that is not
// UTF-8 reads as Latin-1, one that is reads as it stands, and the other strings keep U+FFFD.
TEST(WsjtxDatagram, ReadsALoggedAdifTextInLatin1WhenItIsNotUtf8) {
    const struct {
        std::string sent, read;
    } cases[] = {
        {"<NAME:6>J\xfcrgen <EOR>", "<NAME:6>J\u00fcrgen <EOR>"},
        {"<NAME:4>caf\xe9<EOR>", "<NAME:4>caf\u00e9<EOR>"},
        {"<NAME:6>J\u00fcrgen <EOR>", "<NAME:6>J\u00fcrgen <EOR>"},
        {"<NAME:5>\u0141\u00f3d\u017a<EOR>", "<NAME:5>\u0141\u00f3d\u017a<EOR>"},
        {"<CALL:5>SP5XY<EOR>", "<CALL:5>SP5XY<EOR>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decode_wsjtx_datagram(bytes_of(logged_adif_datagram("WSJT-X", c.sent))).adif, c.read) << c.sent;
    EXPECT_EQ(decode_wsjtx_datagram(bytes_of(logged_adif_datagram("J\xfcrgen", "<EOR>"))).id, "J\xEF\xBF\xBDrgen");
}

// The QSO Logged message of a contact, as WSJT-X 2.6.1 sent it (the fixture's first datagram,
// schema 2), and as older versions do, which end after the name or after the start.
TEST(WsjtxDatagram, ReadsTheQsoLoggedMessageOfAContact) {
    const std::vector<std::string> pair = testing::polish_contact();
    const WsjtxMessage m = decode_wsjtx_datagram(bytes_of(pair[0]));
    ASSERT_EQ(m.kind, WsjtxMessage::Kind::QsoLogged);
    EXPECT_EQ(m.id, "WSJT-X - vtcap7994");
    EXPECT_EQ(m.qso.dx_call, "SP9LUK");
    EXPECT_EQ(m.qso.dx_grid, "JO82");
    EXPECT_EQ(m.qso.tx_frequency_hz, 14075500u);
    EXPECT_EQ(m.qso.mode, "FT8");
    EXPECT_EQ(m.qso.report_sent, "-05");
    EXPECT_EQ(m.qso.report_received, "+02");
    EXPECT_EQ(m.qso.name, "Łukasz Żółć");
    EXPECT_EQ(m.qso.comments, "żółw ąę café");
    EXPECT_EQ(m.qso.time_on, 1797710052);  // 2026-12-19 19:54:12 UTC
    EXPECT_EQ(m.qso.time_off, 1797710052);
    EXPECT_EQ(m.qso.my_call, "SP9XYZ");
    EXPECT_EQ(m.qso.my_grid, "JO91");
    EXPECT_EQ(m.qso.operator_call, "");
    EXPECT_EQ(m.qso.propagation_mode, "");  // sent as the null string
    EXPECT_EQ(decode_wsjtx_datagram(bytes_of(pair[1])).kind, WsjtxMessage::Kind::LoggedAdif);

    QsoLogged q;
    q.dx_call = "DL1ABC";
    q.time_on = 1797338040;
    q.name = "Jörg";
    q.operator_call = "SP9XYZ";
    const std::string whole = qso_logged_datagram("WSJT-X", q);
    // Written and read back.
    const WsjtxMessage back = decode_wsjtx_datagram(bytes_of(whole));
    EXPECT_EQ(back.qso.time_on, q.time_on);
    EXPECT_EQ(back.qso.operator_call, "SP9XYZ");
    // An older message ends after the name: what follows is empty; a field begun is whole or refused.
    const size_t name_end = whole.find("J\xc3\xb6rg") + 5;
    const WsjtxMessage older = decode_wsjtx_datagram(bytes_of(whole.substr(0, name_end)));
    EXPECT_EQ(older.qso.name, "Jörg");
    EXPECT_EQ(older.qso.time_on, std::nullopt);
    EXPECT_EQ(refusal(whole.substr(0, name_end + 5)), "truncated WSJT-X message");
    EXPECT_EQ(refusal(whole.substr(0, name_end - 1)), "truncated WSJT-X message");
    // A local time or a time zone names no instant the contact can be matched by.
    for (const char kind : {char{0}, char{3}}) {
        std::string other = whole.substr(0, name_end);
        other += std::string("\0\0\0\0\0\x25\x8e\xce\0\0\0\0", 12) + kind;
        if (kind == 3) other += std::string("\0\0\0\x02\0Z", 6);
        EXPECT_EQ(decode_wsjtx_datagram(bytes_of(other)).qso.time_on, std::nullopt) << int(kind);
    }
    // An offset from UTC is taken off.
    std::string offset = whole.substr(0, name_end);
    offset += std::string("\0\0\0\0\0\x25\x8e\xce\0\0\0\0\x02\0\0\x0e\x10", 17);
    EXPECT_EQ(decode_wsjtx_datagram(bytes_of(offset)).qso.time_on, 1797292800 - 3600);
}

TEST(WsjtxDatagram, RefusesCutAndForeignDatagrams) {
    const std::string hb = heartbeat_datagram("WSJT-X", "2.6.1");
    std::string overlong = DatagramWriter(kLoggedAdif, "id").bytes();
    overlong += std::string("\x7f\xff\xff\xf0", 4);  // a length far past the end
    std::string huge_id = DatagramWriter(kStatus, "").bytes();
    huge_id.replace(12, 4, std::string("\xff\xff\xff\xfe", 4));
    const struct {
        std::string datagram;
        std::string message;
    } cases[] = {
        {"", "truncated WSJT-X message"},
        {std::string("\xad\xbc\xcb", 3), "truncated WSJT-X message"},
        {std::string("\xad\xbc\xcb\xdb", 4) + hb.substr(4), "not a WSJT-X message"},
        {"GET / HTTP/1.1\r\n", "not a WSJT-X message"},
        {hb.substr(0, 11), "truncated WSJT-X message"},
        {hb.substr(0, 12), "truncated WSJT-X message"},
        {hb.substr(0, 12 + 4 + 6), "truncated WSJT-X message"},      // ends after the id
        {hb.substr(0, 12 + 4 + 6 + 4), "truncated WSJT-X message"},  // ends after the schema
        {hb.substr(0, 12 + 4 + 3), "truncated WSJT-X message"},      // id cut short
        {overlong, "truncated WSJT-X message"},
        {huge_id, "truncated WSJT-X message"},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal(c.datagram), c.message) << ::testing::PrintToString(c.datagram);
}

TEST(WsjtxDatagram, RandomBytesNeverCrash) {
    std::mt19937 random(7);
    const std::string good = logged_adif_datagram("WSJT-X", "<CALL:6>DL1ABC<EOR>");
    for (int i = 0; i < 20000; ++i) {
        std::string d = i % 2 ? good.substr(0, random() % (good.size() + 1)) : std::string(random() % 64, '\0');
        for (char& c : d)
            if (random() % 5 == 0) c = static_cast<char>(random());
        try {
            decode_wsjtx_datagram(bytes_of(d));
        } catch (const Error&) {
        }
    }
}

}  // namespace
}  // namespace vantrel::wsjtx
