// Discovery announcements between two real stores, and the pairing datagrams' readers.
#include "network/discovery.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "crypto/memory_storage.h"
#include "crypto/sign.h"
#include "base/error.h"
#include "json/writer.h"
#include "network/sync.h"
#include "projection/port.h"
#include "store/device_keys.h"
#include "store/membership.h"
#include "store/meta.h"
#include "testing/outcome.h"
#include "testing/python.h"
#include "testing/temp_dir.h"

namespace vantrel::network {
namespace {

using vantrel::testing::outcome;

namespace fs = std::filesystem;
// Passed wherever a call takes the time, so each edge below is exact to the second and no result
// depends on the machine's clock.
constexpr int64_t kNow = 1'800'000'000;

// Two real stores in one collection. A, created with `true`, enrols B's device, and B saves A's
// context together with the grants that came back. Both sides then know each other, so a test
// meets a refusal because of what it changed and not because of a half-made membership.
class Discovery : public ::testing::Test {
protected:
    // The order matters: the directory must exist before the profiles are created in it, and B
    // must exist before A can enrol its device. B joins last, since the grants it stores are the
    // result of that enrolment.
    void SetUp() override {
        folder_.emplace("vantrel-discovery-test");
        root = folder_->path;
        a.emplace(store::create_profile(root / "a", "A", true, storage));
        b.emplace(store::create_profile(root / "b", "B", false, storage));
        const auto grants = store::enroll_peer(*a, store::load_identity(b->connection()).device, std::nullopt);
        store::save_join(*b, store::load_context(a->connection()), grants);
    }
    // The stores are let go before the directory that holds them is removed; the other way round,
    // files would be deleted under open databases.
    void TearDown() override {
        a.reset();
        b.reset();
        folder_.reset();
    }
    Uuid id_of(store::Store& s) { return store::load_identity(s.connection()).device.id; }
    // B's announcement with its body changed by `edit`, signed again with B's key.
    SignedAnnouncement from_b(const std::function<void(Announcement&)>& edit) {
        // The edit is made after building because the builder has checks of its own: a lifetime of
        // 61 seconds, for example, could not be built at all. Signing again keeps the signature
        // true to the edited body, so the receiver's answer is about the edited member and not
        // about a broken signature.
        SignedAnnouncement s = build_announcement(*b, "127.0.0.1:7355", 15, kNow);
        edit(s.body);
        return crypto::sign_record(s.body, store::load_device_keys(*b).signing_secret.view(), crypto::tag::kDiscovery);
    }
    // Optional, since both the directory and the stores are made in SetUp and given up in a chosen
    // order in TearDown.
    std::optional<vantrel::testing::TempDir> folder_;
    fs::path root;
    std::shared_ptr<crypto::MemoryStorage> storage = std::make_shared<crypto::MemoryStorage>();
    std::optional<store::Store> a, b;
};

TEST_F(Discovery, FreshAnnouncementsRememberTheSender) {
    const std::string datagram = write_signed_announcement_json(build_announcement(*b, "127.0.0.1:7355", 15, kNow));
    // An announcement travels as one datagram, so its whole text, signature included, has to stay
    // within the limit.
    EXPECT_LE(datagram.size(), kMaxAnnouncementBytes);
    EXPECT_EQ(receive_announcement(*a, datagram, kNow).address, "127.0.0.1:7355");
    // A later one of the same device replaces the address in the one row.
    receive_announcement(*a, write_signed_announcement_json(build_announcement(*b, "127.0.0.1:9000", 15, kNow)), kNow);
    // The two announcements came from one device, so the listing must hold a single row with the
    // second port, 9000, and not a history of addresses.
    const auto peers = load_peers(a->connection());
    ASSERT_EQ(peers.size(), 1u);
    EXPECT_EQ(peers[0], (Peer{id_of(*b), "127.0.0.1:9000"}));
    // The signature covers the key-sorted body: checked independently with PyNaCl.
    const std::string verdict = vantrel::testing::run_python(R"(
import json, sys, nacl.signing
env = json.loads(sys.stdin.read())
form = json.dumps(env["body"], sort_keys=True, separators=(",", ":"), ensure_ascii=False).encode()
nacl.signing.VerifyKey(bytes.fromhex(env["signer"])).verify(b"vantrel/discovery/1\x00" + form, bytes.fromhex(env["signature"]))
print("verified")
)",
                                                             datagram);
    // The script prints the word after `verify` has returned; a signature that does not match
    // raises and leaves no such output. What it checks is the tag `vantrel/discovery/1`, a zero
    // byte and then the sorted compact body, so a change to any of these three in the signing code
    // shows up here.
    EXPECT_EQ(verdict, "verified\n");
}

// Pins both ends of the allowed window from the receiver's side, then the builder's own lifetime
// bounds.
TEST_F(Discovery, FreshnessAndLifetimeEdges) {
    struct Case {
        int64_t issued, expires;
        const char* outcome;
    };
    const char* stale = "announcement is expired or outside the allowed clock skew";
    // With now as 0: issue times up to +30 pass and +31 does not. An expiry at 0 still passes, at
    // -1 it is over. A lifetime of 60 passes, while 61 is refused although it is neither expired
    // nor issued in the future, and so is a lifetime of 0. All refusals share one text.
    const Case cases[] = {
        {kNow + 30, kNow + 45, "ok"}, {kNow + 31, kNow + 46, stale}, {kNow - 15, kNow, "ok"}, {kNow - 16, kNow - 1, stale},
        {kNow, kNow + 60, "ok"},      {kNow, kNow + 61, stale},      {kNow, kNow, stale},
    };
    for (const Case& c : cases) {
        // The cases go through `from_b`, so each one carries a valid signature by B and the times
        // decide the outcome.
        const auto s = from_b([&](Announcement& x) {
            x.issued_at = c.issued;
            x.expires_at = c.expires;
        });
        // The failure output is the issue time relative to now, for example 31, which names the
        // case better than an absolute time.
        EXPECT_EQ(outcome([&] { accept_announcement(*a, s, kNow); }), c.outcome) << c.issued - kNow;
    }
    // The sender is held to 1..60 seconds before anything is signed, and with another text than
    // the receiver's. The values are the first one outside each end and the upper end itself.
    EXPECT_EQ(outcome([&] { build_announcement(*b, "x:1", 61, kNow); }), "announcement lifetime must be 1..60 seconds");
    EXPECT_EQ(outcome([&] { build_announcement(*b, "x:1", 0, kNow); }), "announcement lifetime must be 1..60 seconds");
    EXPECT_EQ(outcome([&] { build_announcement(*b, "x:1", 60, kNow); }), "ok");
}

TEST_F(Discovery, RefusedAnnouncementsWriteNothing) {
    // A device may hear its own broadcast, so this is answered with a text of its own.
    const std::string own = write_signed_announcement_json(build_announcement(*a, "127.0.0.1:1", 15, kNow));
    EXPECT_EQ(outcome([&] { receive_announcement(*a, own, kNow); }), "ignoring own announcement");
    // Signed by another member (A) for B's device.
    SignedAnnouncement forged = build_announcement(*a, "127.0.0.1:1", 15, kNow);
    // The signature made next is valid for this body, but the key is A's while the body names B.
    // Signer and named device have to belong together; being some member of the collection is not
    // enough.
    forged.body.device = id_of(*b);
    forged = crypto::sign_record(forged.body, store::load_device_keys(*a).signing_secret.view(), crypto::tag::kDiscovery);
    EXPECT_EQ(outcome([&] { accept_announcement(*a, forged, kNow); }), "unexpected signing key");
    EXPECT_EQ(outcome([&] { accept_announcement(*a, from_b([](Announcement& x) { x.protocol = "vantrel/mesh/10"; }), kNow); }),
              "announcement belongs to another protocol or collection");
    EXPECT_EQ(outcome([&] { accept_announcement(*a, from_b([](Announcement& x) { x.device = Uuid::random_v4(); }), kNow); }),
              "announcement device is not an authorized collection member");
    EXPECT_EQ(outcome([&] { accept_announcement(*a, from_b([](Announcement& x) { x.address = "a\tb:1"; }), kNow); }),
              "peer address must be printable and at most 1024 characters");
    // One extra key in the body, or a tampered body under the old signature.
    std::string extra = write_signed_announcement_json(build_announcement(*b, "127.0.0.1:7355", 15, kNow));
    // Replacing zero characters inserts, so the undeclared member lands before `protocol`, the
    // first key of the body. The datagram must go through `receive_announcement`, because the
    // strict reading of the text happens there and a struct could not carry an extra key.
    extra.replace(extra.find("\"protocol\""), 0, "\"x\":1,");
    EXPECT_EQ(outcome([&] { receive_announcement(*a, extra, kNow); }), "malformed announcement");
    SignedAnnouncement tampered = build_announcement(*b, "127.0.0.1:7355", 15, kNow);
    tampered.body.address = "127.0.0.1:7356";
    // The address is changed by one digit and not signed again. Just the refusal is asserted, not
    // its wording.
    EXPECT_NE(outcome([&] { accept_announcement(*a, tampered, kNow); }), "ok");
    projection::Projection projection;
    // Kept for last because it changes A for good: from here on even an unedited, correctly signed
    // announcement of B is refused, and with another text than for a device that was never
    // enrolled.
    store::revoke_device(*a, id_of(*b), projection);
    EXPECT_EQ(outcome([&] { accept_announcement(*a, from_b([](Announcement&) {}), kNow); }), "device revoked");
    EXPECT_TRUE(load_peers(a->connection()).empty());
}

// A fresh announcement of this collection from a device whose grant is not stored here is kept
// only as an address to introduce oneself at, with the device it named; a stale one, another
// collection's, or this device's own name are not.
TEST_F(Discovery, AnUnknownMembersAnnouncementGivesOnlyAnAddressToTry) {
    const Uuid stranger = Uuid::random_v4();
    // Caught by type instead of through `outcome`, because the exception carries the address to
    // try as data and a text comparison would not see it.
    try {
        accept_announcement(*a, from_b([&](Announcement& x) {
            x.device = stranger;
            x.address = "127.0.0.1:7400";
        }),
                            kNow);
        ADD_FAILURE() << "accepted";
    } catch (const UnknownAnnouncer& e) {
        EXPECT_EQ(e.peer, (Peer{stranger, "127.0.0.1:7400"}));
    }
    // The address goes to the caller in the exception alone; storing it would turn an unverified
    // device into a remembered peer.
    EXPECT_TRUE(load_peers(a->connection()).empty());
    // The stranger's id is set first and the change applied after it, so every case has two
    // reasons to be refused. The text that comes back tells which check runs first.
    const auto unknown_and = [&](auto change) {
        return outcome([&] {
            accept_announcement(*a, from_b([&](Announcement& x) {
                x.device = stranger;
                change(x);
            }),
                                kNow);
        });
    };
    // The time, the collection and the address are all judged before the missing grant, so none of
    // these three yields an address to introduce oneself at.
    EXPECT_EQ(unknown_and([](Announcement& x) { x.expires_at = kNow - 1; }),
              "announcement is expired or outside the allowed clock skew");
    EXPECT_EQ(unknown_and([](Announcement& x) { x.collection = Uuid::random_v4(); }),
              "announcement belongs to another protocol or collection");
    EXPECT_EQ(unknown_and([](Announcement& x) { x.address = "a\tb:1"; }),
              "peer address must be printable and at most 1024 characters");
}

TEST(PairingDatagrams, ReadersTakeExactlyTheDeclaredKeys) {
    const PairingOffer offer{"p", Uuid::parse("6f9619ff-8b86-d011-b42d-00c04fc964ff"), "A", 7355};
    const std::string text = write_pairing_offer(offer);
    EXPECT_EQ(text, R"({"vantrel_pairing":"p","device":"6f9619ff-8b86-d011-b42d-00c04fc964ff","name":"A","port":7355})");
    EXPECT_EQ(read_pairing_offer_json(text).port, 7355);
    // One reason each: 65536 is one above the largest port, `name` is left out, and `x` is not
    // declared.
    for (const char* bad :
         {R"({"vantrel_pairing":"p","device":"6f9619ff-8b86-d011-b42d-00c04fc964ff","name":"A","port":65536})",
          R"({"vantrel_pairing":"p","device":"6f9619ff-8b86-d011-b42d-00c04fc964ff","port":1})",
          R"({"vantrel_pairing":"p","device":"6f9619ff-8b86-d011-b42d-00c04fc964ff","name":"A","port":1,"x":0})"})
        EXPECT_NE(outcome([&] { read_pairing_offer_json(bad); }), "ok") << bad;
    EXPECT_EQ(read_pairing_probe_json(write_pairing_probe({"q"})).vantrel_pairing, "q");
    // A repeated key is refused even when both values are equal, so there is no question of which
    // one counts.
    EXPECT_NE(outcome([&] { read_pairing_probe_json(R"({"vantrel_pairing":"q","vantrel_pairing":"q"})"); }), "ok");
}

TEST(DiscoveryDatagrams, WrittenMemberForMember) {
    const Uuid collection = Uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950e");
    const Uuid device = Uuid::parse("6f9619ff-8b86-d011-b42d-00c04fc964ff");
    // Writer and reader deal with the text alone: a signer `s` and a negative issue time pass, as
    // keys, signature and freshness are judged when an announcement is accepted. The datagram
    // keeps the declared member order; the signed form below sorts the keys, so the two texts
    // differ for the same body.
    const SignedAnnouncement announcement{{"vantrel/mesh/11", collection, device, "[::1]:7355", -5, kNow}, "s", "t"};
    const std::string text = write_signed_announcement_json(announcement);
    EXPECT_EQ(text, R"({"body":{"protocol":"vantrel/mesh/11","collection":"0f8fad5b-d9cb-469f-a165-70867728950e",)"
                    R"("device":"6f9619ff-8b86-d011-b42d-00c04fc964ff","address":"[::1]:7355","issued_at":-5,)"
                    R"("expires_at":1800000000},"signer":"s","signature":"t"})");
    EXPECT_EQ(read_announcement_json(text), announcement);
    // What is signed: the body's canonical text.
    EXPECT_EQ(json::canonical(to_value(announcement.body)),
              R"({"address":"[::1]:7355","collection":"0f8fad5b-d9cb-469f-a165-70867728950e",)"
              R"("device":"6f9619ff-8b86-d011-b42d-00c04fc964ff","expires_at":1800000000,"issued_at":-5,)"
              R"("protocol":"vantrel/mesh/11"})");

    EXPECT_EQ(write_pairing_probe({"vantrel/pair/1"}), R"({"vantrel_pairing":"vantrel/pair/1"})");
    EXPECT_EQ(write_pairing_probe({"a\"b"}), R"({"vantrel_pairing":"a\"b"})");
    // Both ends of the port range, an empty name, the nil UUID and a letter outside ASCII, which
    // is written as its UTF-8 bytes and not as an escape.
    const struct {
        PairingOffer offer;
        std::string text;
    } offers[] = {
        {{"p", device, "", 0}, R"({"vantrel_pairing":"p","device":"6f9619ff-8b86-d011-b42d-00c04fc964ff","name":"","port":0})"},
        {{"", Uuid{}, "Shack \xc5\x82", 65535},
         "{\"vantrel_pairing\":\"\",\"device\":\"00000000-0000-0000-0000-000000000000\",\"name\":\"Shack "
         "\xc5\x82\",\"port\":65535}"},
    };
    for (const auto& c : offers) {
        EXPECT_EQ(write_pairing_offer(c.offer), c.text);
        // Comparing the text written again covers each member at once: one lost or altered while
        // reading would change it.
        const PairingOffer back = read_pairing_offer_json(c.text);
        EXPECT_EQ(write_pairing_offer(back), c.text);
    }
}

}  // namespace
}  // namespace vantrel::network
