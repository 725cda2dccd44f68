/*
 * Pins the exact JSON text of stored peer rows and the errors for rows that cannot be read. The
 * first two tests write records with the `*_to_json` functions, compare the text byte for byte,
 * and parse text back into a record equal to the one that was written. The refusal test feeds
 * malformed text to the same parsers through `outcome`, which yields the message to compare. The
 * last test covers a knowledge vector in which two spellings name one device.
 */
#include "network/sync_records.h"

#include <gtest/gtest.h>

#include <string>

#include "base/error.h"
#include "json/writer.h"
#include "testing/outcome.h"
#include "testing/python.h"

namespace vantrel::network {
namespace {

using vantrel::testing::outcome;

const std::string kDevice = "0a1b2c3d-0000-4000-8000-000000000001";
const std::string kHash(64, 'a');

TEST(PeerRows, WrittenCompactInOrderAndReadInAnyOrder) {
    const Peer peer{Uuid::parse(kDevice), "192.168.1.20:47001"};
    EXPECT_EQ(peer_to_json(peer), R"({"device":")" + kDevice + R"(","address":"192.168.1.20:47001"})");
    EXPECT_EQ(peer_from_json(R"({"address":"192.168.1.20:47001","device":")" + kDevice + "\"}"), peer);

    PeerSync sync{Uuid::parse(kDevice), kHash, 1765767845, {}};
    sync.confirmed.devices[Uuid::parse(kDevice)] = projection::Frontier{7, kHash};
    const std::string text = peer_sync_to_json(sync);
    EXPECT_EQ(text, R"({"device":")" + kDevice + R"(","state_hash":")" + kHash +
                        R"(","confirmed_at":1765767845,"confirmed":{"devices":{")" + kDevice + R"(":{"sequence":7,"hash":")" +
                        kHash + R"("}}}})");
    EXPECT_EQ(peer_sync_from_json(text), sync);
}

// The second case lists the higher device first, yet the expected text starts with `0a1b...`, so
// the order comes from the ids and not from insertion. INT64_MIN and UINT64_MAX have to survive
// both directions digit for digit, which a detour through a double would break.
TEST(PeerRows, KnowledgeVectorsByDeviceOrder) {
    const Uuid low = Uuid::parse("0a1b2c3d-0000-4000-8000-000000000001");
    const Uuid high = Uuid::parse("fa1b2c3d-0000-4000-8000-000000000002");
    const struct {
        PeerSync sync;
        std::string head;  // the row up to its knowledge vector
        std::string confirmed;
    } cases[] = {
        {PeerSync{low, "", 0, {}}, R"({"device":"0a1b2c3d-0000-4000-8000-000000000001","state_hash":"","confirmed_at":0,)",
         R"({"devices":{}})"},
        {PeerSync{high, "s", INT64_MIN, {{{high, {UINT64_MAX, "b"}}, {low, {0, ""}}}}},
         R"({"device":"fa1b2c3d-0000-4000-8000-000000000002","state_hash":"s","confirmed_at":-9223372036854775808,)",
         R"({"devices":{"0a1b2c3d-0000-4000-8000-000000000001":{"sequence":0,"hash":""},)"
         R"("fa1b2c3d-0000-4000-8000-000000000002":{"sequence":18446744073709551615,"hash":"b"}}})"},
    };
    for (const auto& c : cases) {
        const std::string text = c.head + R"("confirmed":)" + c.confirmed + "}";
        EXPECT_EQ(peer_sync_to_json(c.sync), text);
        EXPECT_EQ(peer_sync_from_json(text), c.sync);
        // The vector written alone must give the same text as the one nested in the row.
        EXPECT_EQ(json::compact(to_value(c.sync.confirmed)), c.confirmed);
    }
    EXPECT_EQ(peer_to_json(Peer{high, "route:a\"b"}),
              R"({"device":"fa1b2c3d-0000-4000-8000-000000000002","address":"route:a\"b"})");
}

TEST(PeerRows, Refusals) {
    // The expected columns count from the start of the row, so changing this head or kDevice
    // shifts them. It is 129 characters long; adding the 15 of `"confirmed_at":` and the 22 of the
    // quoted date gives column 166, where the wrong value ends.
    const std::string sync_head = R"({"device":")" + kDevice + R"(","state_hash":")" + kHash + R"(",)";
    const struct {
        std::string text;
        std::string outcome;
        // Selects the parser: true reads the text as a Peer, false as a PeerSync.
        bool peer;
    } cases[] = {
        {R"({"device":")" + kDevice + R"(","address":"a:1","port":2})",
         "unknown field `port`, expected `device` or `address` at line 1 column 71", true},
        {R"({"device":")" + kDevice + R"("})", "missing field `address` at line 1 column 49", true},
        {sync_head + R"("confirmed_at":"2025-12-15T03:04:05Z","confirmed":{"devices":{}}})",
         "invalid type: string \"2025-12-15T03:04:05Z\", expected i64 at line 1 column 166", false},
        {sync_head + R"("confirmed_at":1,"confirmed":{}})", "missing field `devices` at line 1 column 160", false},
        {sync_head + R"("confirmed_at":1,"confirmed":{"devices":{"x":{"sequence":1,"hash":"h"}}}})",
         "UUID parsing failed: invalid character: expected an optional prefix of `urn:uuid:` followed by "
         "[0-9a-fA-F-], found `x` at 1 at line 1 column 173",
         false},
        {sync_head + R"("confirmed_at":1.5,"confirmed":{"devices":{}}})",
         "invalid type: floating point `1.5`, expected i64 at line 1 column 147", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcome([&] {
                      if (c.peer) peer_from_json(c.text);
                      else peer_sync_from_json(c.text);
                  }),
                  c.outcome)
            << c.text;
    }
}

TEST(PeerRows, ADeviceNamedTwiceKeepsTheLaterFrontier) {
    // The same id as kDevice in capitals. Both spellings parse to one Uuid, so the map keeps a
    // single entry and the later frontier, sequence 9, replaces sequence 1.
    const std::string upper = "0A1B2C3D-0000-4000-8000-000000000001";
    const PeerSync sync = peer_sync_from_json(R"({"device":")" + kDevice + R"(","state_hash":"s","confirmed_at":-3,)" +
                                              R"("confirmed":{"devices":{")" + upper + R"(":{"sequence":1,"hash":"a"},")" +
                                              kDevice + R"(":{"hash":"b","sequence":9}}}})");
    ASSERT_EQ(sync.confirmed.devices.size(), 1u);
    EXPECT_EQ(sync.confirmed.devices.begin()->second, (projection::Frontier{9, "b"}));
    EXPECT_EQ(sync.confirmed_at, -3);
}

}  // namespace
}  // namespace vantrel::network
