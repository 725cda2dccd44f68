#include "testing/outcome.h"
#include "wsjtx/datagram.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "json/error.h"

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
    for (const std::string& other :
         {status_datagram("WSJT-X", 14074000, "FT8", "DL1ABC"), qso_logged_datagram("WSJT-X", "DL1ABC", 14074000, "FT8")})
        EXPECT_EQ(decode_wsjtx_datagram(bytes_of(other)).kind, WsjtxMessage::Kind::Other);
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
