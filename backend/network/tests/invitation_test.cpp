// Invitations between real stores over loopback TCP: the ticket's text, issuing and its limits,
// the joiner's checks in their order (nothing dialled and nothing stored when one fails), a
// redeemed ticket, and the peers a synchronisation is run with.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <future>
#include <string>

#include "crypto/hash.h"
#include "crypto/keys.h"
#include "crypto/memory_storage.h"
#include "base/error.h"
#include "base/language.h"
#include "network/invitation.h"
#include "network/server.h"
#include "network/sync_peers.h"
#include "network/tests/two_profiles.h"
#include "projection/port.h"
#include "store/device_keys.h"
#include "store/membership.h"
#include "store/meta.h"
#include "store/tables.h"
#include "testing/outcome.h"

namespace vantrel::network {
namespace {

using vantrel::testing::outcome_chain;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Handed to issuing and joining as the current time, so that a ticket of 300 seconds ends exactly
// at kNow + 300.
constexpr int64_t kNow = 1'800'000'000;

// Dials for real but counts the attempts, which lets a test prove that a refusal came before any
// connection was tried.
class CountingDialer final : public Dialer {
public:
    std::unique_ptr<Transport> dial(std::string_view address) override {
        // Counted before the dial, so an attempt that fails is included.
        ++dials;
        return dial_direct_tcp(address);
    }
    // This word appears in the text of a failed dial, as `direct-tcp route to ...`.
    std::string_view kind() const override { return "direct-tcp"; }
    int dials = 0;
};

class Invitations : public TwoProfiles {
protected:
    Invitations() : TwoProfiles("vantrel-invitation-test-") {}

    // Serves one session on A's folder that refuses pairing; its failure text, or "".
    std::future<std::string> serve_a(Listener& l) { return TwoProfiles::serve_a(l, refusing); }
    // A stored context is the mark of a finished join; a join that failed must leave none.
    bool joined(store::Store& s) { return store::get_context(s.connection()).has_value(); }

    // A member and not a local of `serve_a`, so that it is still there while the session behind
    // the returned future runs.
    RefusingPairingHost refusing;
};

TEST_F(Invitations, TicketTextLayoutAndReader) {
    const Ticket t = issue_invitation(*a, "127.0.0.1:7355", 300, kNow);
    const std::string text = ticket_to_text(t);
    const store::Device& s = t.server;
    // Put together from the ticket's own values, because ids, keys and the token differ on each
    // run. What is pinned is the member order, the two-space indentation and the missing newline
    // at the end.
    const std::string expected =
        "{\n  \"protocol\": \"vantrel/mesh/11\",\n  \"address\": \"127.0.0.1:7355\",\n"
        "  \"context\": {\n    \"collection\": \"" +
        t.context.collection.str() + "\",\n    \"authority\": \"" + t.context.authority +
        "\"\n  },\n  \"server\": {\n"
        "    \"id\": \"" +
        s.id.str() + "\",\n    \"name\": \"A\",\n    \"signing_key\": \"" + s.signing_key + "\",\n    \"transport_key\": \"" +
        s.transport_key +
        "\"\n  },\n"
        "  \"token\": \"" +
        t.token + "\",\n  \"expires\": " + std::to_string(kNow + 300) + "\n}";
    EXPECT_EQ(text, expected);
    EXPECT_EQ(ticket_from_text(text), t);
    // The same ticket without line breaks and spaces, and with tabs for spaces: text that was
    // reflowed on its way by copy and paste must still read as the same ticket.
    std::string one_line, tabbed;
    for (char c : text) {
        if (c != '\n' && c != ' ') one_line += c;
        tabbed += c == ' ' ? '\t' : c;
    }
    // Spaces inside strings would be lost above; none of this ticket's strings holds one.
    EXPECT_EQ(ticket_from_text(one_line), t);
    EXPECT_EQ(ticket_from_text(tabbed), t);
    const std::string expires = "\"expires\": " + std::to_string(kNow + 300);
    // `expires` is the last member, which makes it easy to cut. The three bad texts have an extra
    // member after it, lack it, or hold it as a string. For the second, `at - 4` also drops the
    // comma, the newline and the two spaces before the key, so that the rest is still proper JSON.
    const size_t at = text.find(expires);
    for (const std::string& bad : {text.substr(0, at) + expires + ",\n  \"extra\": 1\n}", text.substr(0, at - 4) + "\n}",
                                   text.substr(0, at) + "\"expires\": \"" + std::to_string(kNow) + "\"\n}"})
        EXPECT_THROW(ticket_from_text(bad), Error) << bad;
}

TEST_F(Invitations, IssuingKeepsOnlyTheTokensDigest) {
    // B is no administrator and 0 is no valid lifetime either; the text shows that the right to
    // issue is checked first.
    EXPECT_EQ(outcome_chain([&] { issue_invitation(*b, "127.0.0.1:7355", 0, kNow); }),
              "only collection administrator can issue invitations");
    for (uint32_t lifetime : {0u, 3601u})
        EXPECT_EQ(outcome_chain([&] { issue_invitation(*a, "127.0.0.1:7355", lifetime, kNow); }),
                  "invitation lifetime must be 1..3600 seconds");
    // The two ends of the allowed range, both accepted. Their different expiry times also give the
    // rows an order for the query below.
    const Ticket first = issue_invitation(*a, "127.0.0.1:7355", 1, kNow);
    const Ticket last = issue_invitation(*a, "127.0.0.1:7355", 3600, kNow);
    EXPECT_EQ(first.expires, kNow + 1);
    EXPECT_EQ(last.expires, kNow + 3600);
    EXPECT_EQ(first.token.size(), 64u);
    EXPECT_NE(first.token, last.token);
    // Sorted by expiry, the one-second ticket comes first. The third column is 1 as long as no
    // device has redeemed the invitation.
    store::Statement st = a->connection().prepare("SELECT token_hash, expires, used_by IS NULL FROM invites ORDER BY expires");
    ASSERT_TRUE(st.step());
    // The digest is taken over the token's text as it stands in the ticket, so a presented token
    // can be looked up without the table holding the token itself.
    EXPECT_EQ(st.text(0), crypto::sha256_hex(first.token));
    EXPECT_EQ(st.integer(1), kNow + 1);
    EXPECT_EQ(st.integer(2), 1);
}

TEST_F(Invitations, JoinerChecksBeforeItDials) {
    // No listener is started for this address, so the one join that gets as far as dialling fails
    // there.
    const Ticket t = issue_invitation(*a, "127.0.0.1:9", 300, kNow);
    const std::string fp = crypto::key_fingerprint(t.context.authority);
    std::string upper = fp;
    for (char& c : upper) c = static_cast<char>(std::toupper(c));
    // Tickets spoilt in one place each. Paired with a bad address, time or fingerprint in the
    // cases, they show which check speaks first.
    Ticket other_protocol = t;
    other_protocol.protocol = "vantrel/mesh/12";
    Ticket nameless = t;
    nameless.server.name.clear();
    Ticket shouting = t;
    for (char& c : shouting.server.signing_key) c = static_cast<char>(std::toupper(c));
    struct Case {
        Ticket ticket;
        std::string fingerprint;
        std::optional<std::string> own;
        int64_t now;
        std::string failure;
    };
    const std::string address_text = "peer address must be printable and at most 1024 characters";
    // The order is own address, then protocol and expiry, then fingerprint, then the server's
    // device. An address of 1025 characters hides the wrong protocol; with 1024, the limit itself,
    // the protocol is reported. At kNow + 301 the ticket is over, but at kNow + 300 the check
    // passes on to the fingerprint. That one is compared exactly, neither folding case nor
    // trimming a space. The bytes c2 85 are the control character U+0085, which is not printable
    // although it is no ASCII control.
    const std::vector<Case> cases{
        {other_protocol, fp, std::string(1025, 'a'), kNow, address_text},  // the address is looked at first
        {t, fp, std::string("a\tb:1"), kNow, address_text},
        {t, fp, std::string("\xc2\x85"), kNow, address_text},
        {other_protocol, fp, std::string(1024, 'a'), kNow, "invalid or expired ticket"},
        {t, fp, std::nullopt, kNow + 301, "invalid or expired ticket"},
        {t, upper, std::nullopt, kNow + 300, "authority fingerprint mismatch"},
        {t, " " + fp, std::nullopt, kNow, "authority fingerprint mismatch"},
        {nameless, fp, std::nullopt, kNow, "invalid device"},
        {shouting, fp, std::nullopt, kNow, "public key must be lowercase hex of 32 bytes"},
    };
    CountingDialer dialer;
    for (const Case& c : cases)
        EXPECT_EQ(outcome_chain([&] { join_with_ticket(*b, c.ticket, c.fingerprint, dialer, c.own, c.now); }), c.failure);
    // One dialer served all the cases, so a single zero covers them together.
    EXPECT_EQ(dialer.dials, 0);

    // A device of another collection is refused before any connection is made.
    store::Store other = store::create_profile(root / "other", "O", true, storage);
    EXPECT_EQ(outcome_chain([&] { join_with_ticket(other, t, fp, dialer, std::nullopt, kNow); }),
              "device already belongs to another collection");
    EXPECT_EQ(dialer.dials, 0);
    // A failed dial names the dialer and the address.
    EXPECT_EQ(outcome_chain([&] {
                  // `rfind` with position 0 tests for a prefix. The cause after the colon comes
                  // from the system and is left open.
                  join_with_ticket(*b, t, fp, dialer, std::nullopt, kNow);
              }).rfind("direct-tcp route to 127.0.0.1:9 failed: ", 0),
              0u);
    EXPECT_FALSE(joined(*b));
}

TEST_F(Invitations, RedeemedInTheExpirySecondThenOnlyByTheSameDevice) {
    // The listener has to exist before the ticket, which carries its port.
    Listener l;
    const Ticket t = issue_invitation(*a, l.address(), 300, kNow);
    const std::string fp = crypto::key_fingerprint(t.context.authority);

    // A host whose key differs from the ticket's server ends the join in the handshake.
    Ticket impostor = t;
    // A well-formed public key, but not the one A holds. The ticket's key is what the joiner
    // expects of the host, so this cannot be settled before the connection is made.
    impostor.server.transport_key = crypto::x25519_public_key_of_secret(std::string(64, '7'));
    DirectTcpDialer dialer;
    auto refused = serve_a(l);
    EXPECT_NE(outcome_chain([&] { join_with_ticket(*b, impostor, fp, dialer, std::nullopt, kNow); }), "ok");
    // Waits for A's session to end, so that the next one does not compete for connections on the
    // same listener. Its text is of no interest here.
    refused.get();
    EXPECT_FALSE(joined(*b));

    // The server renamed since the ticket: its grant no longer names the ticket's device.
    Ticket renamed = t;
    // Changing the ticket's copy has the same effect as renaming A. A's session ends without an
    // error, so it is the joiner's own look at the received grants that stops the join, before
    // anything is stored.
    renamed.server.name = "A2";
    auto served = serve_a(l);
    EXPECT_EQ(outcome_chain([&] { join_with_ticket(*b, renamed, fp, dialer, std::nullopt, kNow); }), "missing server grant");
    EXPECT_EQ(served.get(), "");
    EXPECT_FALSE(joined(*b));

    // Accepted in the expiry second itself; the host keeps the joiner's digest.
    served = serve_a(l);
    // The joiner's clock is set to the ticket's last valid second. B's own address is handed along
    // and must not be mistaken for the server's, which the peer row below shows.
    join_with_ticket(*b, t, fp, dialer, std::string("127.0.0.1:7355"), t.expires);
    EXPECT_EQ(served.get(), "");
    EXPECT_EQ(store::load_context(b->connection()), t.context);
    const std::vector<Peer> peers = load_peers(b->connection());
    ASSERT_EQ(peers.size(), 1u);
    // The row holds the server's id with the address that was dialled.
    EXPECT_EQ(peers[0], (Peer{t.server.id, l.address()}));
    const store::Device joiner = store::load_identity(b->connection()).device;
    store::Statement st = a->connection().prepare("SELECT used_by FROM invites");
    ASSERT_TRUE(st.step());
    // The digest is made from the whole device record and not just from its id, which ties the
    // invitation to the keys that redeemed it.
    EXPECT_EQ(st.text(0), store::device_digest(joiner));

    // The same device may redeem it again; another one is refused with the fixed text.
    served = serve_a(l);
    join_with_ticket(*b, t, fp, dialer, std::nullopt, kNow);
    EXPECT_EQ(served.get(), "");
    store::Store c = store::create_profile(root / "c", "C", false, storage);
    served = serve_a(l);
    // The joiner is told no more than the general refusal, while the exact reason stays with A's
    // session and is compared just below.
    EXPECT_EQ(outcome_chain([&] { join_with_ticket(c, t, fp, dialer, std::nullopt, kNow); }),
              "peer: request rejected; check peer authorization, protocol and event history");
    EXPECT_EQ(served.get(), "invitation already used by another device");
    EXPECT_FALSE(joined(c));
}

TEST_F(Invitations, SyncPeersInGrantOrderWithoutTheOwnRevokedOrUnreachable) {
    // Four enrolled devices for four situations: B1 and B2 have an address, B3 is revoked and B4
    // is never given one.
    std::vector<store::Store> others;
    std::vector<Uuid> ids;
    for (const char* name : {"B1", "B2", "B3", "B4"}) {
        others.push_back(store::create_profile(root / name, name, false, storage));
        const store::Device d = store::load_identity(others.back().connection()).device;
        store::enroll_peer(*a, d, std::nullopt);
        ids.push_back(d.id);
    }
    const Uuid own = store::load_identity(a->connection()).device.id;
    // A route address counts as much as a host and port. B4, with index 3, is left out on purpose.
    for (const auto& [i, address] :
         std::vector<std::pair<size_t, std::string>>{{0, "127.0.0.1:1001"}, {1, "route:abc"}, {2, "127.0.0.1:1003"}})
        remember_peer(*a, Peer{ids[i], address});
    store::revoke_device(*a, ids[2], projection);  // forgets its address too
    // A remembered row for the own device or a revoked one never makes it a peer.
    store::Statement st = a->connection().prepare("INSERT INTO peers(id,json) VALUES (?,?)");
    st.bind_text(1, own.str());
    st.bind_text(2, peer_to_json(Peer{own, "127.0.0.1:1000"}));
    st.step();
    // Works whether or not a row of that device is left, so the test does not depend on how
    // revoking removes it.
    store::Statement again = a->connection().prepare("INSERT OR REPLACE INTO peers(id,json) VALUES (?,?)");
    again.bind_text(1, ids[2].str());
    again.bind_text(2, peer_to_json(Peer{ids[2], "127.0.0.1:1003"}));
    again.step();

    std::vector<SyncPeer> expected{{ids[0], {"127.0.0.1:1001"}}, {ids[1], {"route:abc"}}};
    // Ids are made anew with each profile, so creation order says nothing about their order.
    // Sorting gives the order the listing must have.
    std::sort(expected.begin(), expected.end(), [](const SyncPeer& x, const SyncPeer& y) { return x.device < y.device; });
    const std::vector<SyncPeer> listed = list_sync_peers(*a);
    // An assertion that ends the test, because the loop reads two elements.
    ASSERT_EQ(listed.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(listed[i].device, expected[i].device);
        EXPECT_EQ(listed[i].addresses, expected[i].addresses);
    }
}

}  // namespace
}  // namespace vantrel::network
