/*
 * Checks reading, writing and restricting of route addresses: the text `route:` followed by the
 * unpadded base64url form of a JSON endpoint address. The reading cases build their input with the
 * small encoders below, so the parser is tried on text that the formatter did not produce. The
 * formatting case goes the other way: it decodes the formatter's output by hand, parses it back,
 * and passes the same address on to the relay filter and the record check. The last case covers a
 * single relay URL given as a setting, whose error texts depend on the interface language.
 */
#include "store/route_address.h"

#include <gtest/gtest.h>

#include <functional>

#include "crypto/base64.h"
#include "crypto/hex.h"
#include "base/error.h"
#include "base/language.h"
#include "testing/outcome.h"

namespace vantrel::store {
namespace {

using vantrel::testing::outcome;

// The public key of the all-zero seed: a valid endpoint id.
const std::string kIdHex = "3b6a27bcceb6a42d62a3a8d02a6f0d73653215771de243a63ac048a18b59da29";

// Starts from standard base64, drops the padding and swaps the two characters that differ. The
// padding has to go because the parser refuses a trailing `=`, as one of the rows below shows.
std::string base64url(std::string_view json) {
    std::string out = crypto::base64_encode(json);
    while (!out.empty() && out.back() == '=') out.pop_back();
    for (char& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
    return out;
}

// Unpadded base32, highest bits first. A 32-byte id has 256 bits, which gives 51 full characters
// and a 52nd for the last bit. Both letter cases are needed, because the parser takes either one
// for base32 ids while it refuses uppercase hex.
std::string base32(const std::vector<uint8_t>& bytes, bool lower) {
    const char* alphabet = lower ? "abcdefghijklmnopqrstuvwxyz234567" : "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
    std::string out;
    uint32_t buffer = 0;
    int bits = 0;
    for (uint8_t b : bytes) {
        // Used bits are not cleared: they shift out at the top of the unsigned buffer, and the
        // mask of 31 hides those still in it. At most 4 bits are pending before a byte is added,
        // so at most 12 matter at a time.
        buffer = (buffer << 8) | b;
        bits += 8;
        while (bits >= 5) {
            bits -= 5;
            out += alphabet[(buffer >> bits) & 31];
        }
    }
    // The leftover bits become the high bits of a last character, filled up with zeros. After 32
    // bytes one bit is left, so it is shifted by 4.
    if (bits) out += alphabet[(buffer << (5 - bits)) & 31];
    return out;
}

std::string address_of(const std::string& json) { return "route:" + base64url(json); }

// The accepted rows show how much freedom the JSON has: members in either order, an unknown
// member, the array form, and whitespace at the end. The refused rows change one thing each, such
// as a repeated `id`, a character after the JSON, or an IP number above 255.
TEST(RouteAddress, ReadingTable) {
    const std::string relay = R"([{"Relay":"https://relay.example/"}])";
    const std::vector<uint8_t> id_bytes = crypto::decode_hex(kIdHex);
    std::string upper = kIdHex;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // 32 bytes on the curve? 0x01 followed by zeros is y = 1, the identity: small order, refused.
    const std::string not_a_point = "01" + std::string(62, '0');
    struct Case {
        std::string text;
        std::string error;  // "ok": accepted
    };
    const std::vector<Case> cases = {
        {address_of(R"({"id":")" + kIdHex + R"(","addrs":)" + relay + "}"), "ok"},
        {address_of(R"({"addrs":)" + relay + R"(,"id":")" + kIdHex + R"(","extra":1})"), "ok"},
        {address_of(R"([")" + kIdHex + R"(",)" + relay + "]"), "ok"},
        {address_of(R"({"id":")" + base32(id_bytes, false) + R"(","addrs":)" + relay + "}"), "ok"},
        {address_of(R"({"id":")" + base32(id_bytes, true) + R"(","addrs":)" + relay + "}"), "ok"},
        {address_of(R"({"id":")" + kIdHex + R"(","addrs":)" + relay + "} \n"), "ok"},
        {address_of(R"({"id":")" + kIdHex + R"(","addrs":)" + relay + "}x"), "route address is not a valid endpoint address"},
        {address_of(R"({"id":")" + upper + R"(","addrs":)" + relay + "}"), "route address is not a valid endpoint address"},
        {address_of(R"({"id":")" + not_a_point + R"(","addrs":)" + relay + "}"), "route address is not a valid endpoint address"},
        {address_of(R"({"id":")" + kIdHex + R"(","id":")" + kIdHex + R"(","addrs":[]})"),
         "route address is not a valid endpoint address"},
        {address_of(R"({"id":")" + kIdHex + R"(","addrs":[{"Relay":"ftp://x/"}]})"),
         "route address is not a valid endpoint address"},
        {address_of(R"({"id":")" + kIdHex + R"(","addrs":[{"Ip":"300.1.1.1:1"}]})"),
         "route address is not a valid endpoint address"},
        {"Route:" + base64url(R"({"id":")" + kIdHex + R"(","addrs":[]})"), "not a route address"},
        {address_of(R"({"id":")" + kIdHex + R"(","addrs":[]} )") + "=", "route address is not valid base64url"},
        {"route:", "route address is not a valid endpoint address"},
    };
    for (const Case& c : cases) {
        // The rows have no names, so a failure prints the encoded text instead.
        EXPECT_EQ(outcome([&] { parse_route_address(c.text); }), c.error) << c.text;
    }
    // Only the prefix is looked at, and its letter case counts: `route:abc` passes here although
    // `abc` does not decode to an endpoint address.
    EXPECT_FALSE(is_route_address("Route:abc"));
    EXPECT_TRUE(is_route_address("route:abc"));
}

TEST(RouteAddress, FormattingSortsAndRoundTrips) {
    EndpointAddress a;
    std::vector<uint8_t> id = crypto::decode_hex(kIdHex);
    std::copy(id.begin(), id.end(), a.id.begin());
    AddressEntry custom;
    custom.kind = EntryKind::custom;
    custom.custom_id = 7;
    custom.custom_data = {1, 2};
    a.entries = {custom,
                 *ip_entry("[2001:DB8::1%3]:9"),
                 *ip_entry("10.0.0.2:5"),
                 *ip_entry("10.0.0.1:6"),
                 *relay_entry("https://B.example"),
                 *relay_entry("https://a.example/"),
                 *relay_entry("https://a.example:443/")};
    const std::string text = format_route_address(a);
    EXPECT_EQ(text.find('='), std::string::npos);
    EXPECT_EQ(text.substr(6).find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    // Turns the body back into standard base64 before decoding, so the JSON is compared without
    // help from the parser. The prefix `route:` is six characters long.
    std::vector<uint8_t> json = crypto::base64_decode([&] {
        std::string b = text.substr(6);
        for (char& c : b) c = c == '-' ? '+' : c == '_' ? '/' : c;
        while (b.size() % 4) b += '=';
        return b;
    }());
    EXPECT_EQ(std::string(json.begin(), json.end()),
              R"({"id":")" + kIdHex +
                  R"(","addrs":[{"Relay":"https://a.example/"},{"Relay":"https://b.example/"},)"
                  R"({"Ip":"10.0.0.1:6"},{"Ip":"10.0.0.2:5"},{"Ip":"[2001:db8::1%3]:9"},)"
                  R"({"Custom":{"id":7,"data":[1,2]}}]})");
    EndpointAddress back = parse_route_address(text);
    EXPECT_EQ(back.id, a.id);
    // The parsed copy is already in canonical order, while `a` was filled by hand, so it is
    // normalised before the two lists are compared.
    a.normalise();
    EXPECT_EQ(back.entries, a.entries);
    EXPECT_EQ(format_route_address(back), text);

    // Publication keeps the relays; an address with none has nothing to publish.
    EndpointAddress relays = a;
    std::erase_if(relays.entries, [](const AddressEntry& e) { return e.kind != EntryKind::relay; });
    EXPECT_EQ(relay_only_route_address(text), format_route_address(relays));
    EndpointAddress ips = a;
    std::erase_if(ips.entries, [](const AddressEntry& e) { return e.kind != EntryKind::ip; });
    // Without a relay the filter gives no value at all, not an address with an empty list.
    EXPECT_EQ(relay_only_route_address(format_route_address(ips)), std::nullopt);

    // The record check is stricter than parsing. A mixed address is refused for its other entries,
    // but one with IPs alone is told that it names no relay, so the missing relay is reported in
    // preference to the unwanted kind.
    EXPECT_EQ(outcome([&] { check_route_record_address(format_route_address(relays)); }), "ok");
    EXPECT_EQ(outcome([&] { check_route_record_address(text); }), "route address may name relays only");
    EXPECT_EQ(outcome([&] { check_route_record_address(format_route_address(ips)); }), "route address names no relay");
    EndpointAddress empty;
    empty.id = a.id;
    EXPECT_EQ(outcome([&] { check_route_record_address(format_route_address(empty)); }), "route address names no relay");
    // The text lacks the prefix as well, yet the length is what gets reported, so an overlong
    // input is turned away before its content is judged.
    EXPECT_EQ(outcome([&] { check_route_record_address(std::string(1025, '!')); }), "route address too long");
}

TEST(RouteAddress, RelaySetting) {
    // The error texts are translated, so the language is set before they are compared.
    set_interface_language(Language::English);
    // Outer whitespace is trimmed, the host is lowercased, the default port 443 is dropped and
    // `/a/../b` folds to `/b`. In the next call port 9 is not the default for http and stays, and
    // the empty path becomes `/`.
    EXPECT_EQ(check_relay_address(" https://Relay.Example:443/a/../b "), "https://relay.example/b");
    EXPECT_EQ(check_relay_address("\nhttp://127.0.0.9:9\n"), "http://127.0.0.9:9/");
    const std::string scheme = "a relay address must start with https:// or http://";
    EXPECT_EQ(outcome([] { check_relay_address("ftp://x"); }), scheme);
    // The scheme must be in lowercase, unlike the host, which may come in mixed case.
    EXPECT_EQ(outcome([] { check_relay_address("HTTPS://x"); }), scheme);
    EXPECT_EQ(outcome([] { check_relay_address("relay.example"); }), scheme);
    // These two have an accepted scheme and fail later, as URLs: one has no host, the other has a
    // space in it.
    EXPECT_EQ(outcome([] { check_relay_address("https://"); }), "invalid relay address");
    EXPECT_EQ(outcome([] { check_relay_address("https://a b/"); }), "invalid relay address");
    const std::string base = "https://relay.example/";
    // `base` has 22 characters, so 490 more reach the limit of 512 exactly, and the next check
    // goes one over.
    EXPECT_EQ(outcome([&] { check_relay_address(base + std::string(512 - base.size(), 'p')); }), "ok");
    EXPECT_EQ(outcome([&] { check_relay_address(base + std::string(513 - base.size(), 'p')); }),
              "a relay address may have at most 512 characters");
    set_interface_language(Language::Polish);
    EXPECT_EQ(outcome([] { check_relay_address("ftp://x"); }), "adres przekaźnika musi zaczynać się od https:// lub http://");
}

}  // namespace
}  // namespace vantrel::store
