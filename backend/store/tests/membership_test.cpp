/*
 * Runs enrolment, joining and revocation against real stores, each in its own temporary directory.
 * A Profile plays one computer: a founded one holds the collection's signing secret, one that is
 * not founded has to receive its context and grants from outside. The usual path is enroll_peer on
 * the host, which returns the signed grant set, then save_join on the joiner with that set and the
 * host's context. revoke_device also needs a ProjectionPort, so FakeProjection supplies the device
 * head and records the rebuild. Results are compared as text through outcome, which gives "ok"
 * when nothing was thrown.
 */
#include "store/membership.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "crypto/hash.h"
#include "crypto/identity.h"
#include "crypto/keys.h"
#include "crypto/memory_storage.h"
#include "crypto/sign.h"
#include "base/error.h"
#include "base/language.h"
#include "base/time.h"
#include "records_fixtures.h"
#include "store/device_keys.h"
#include "store/meta.h"
#include "store/tables.h"
#include "testing/outcome.h"
#include "testing/temp_dir.h"

namespace vantrel::store {
namespace {

namespace fs = std::filesystem;
using testing::outcome;

using vantrel::testing::TempDir;

// Stands in for the projection: a configurable device head and a recorded rebuild.
class FakeProjection : public ProjectionPort {
public:
    // Handed out only for the device it names, so one fake can serve a device that has written
    // events and one that has not.
    std::optional<DeviceHead> head;
    bool fail_rebuild = false;
    int rebuilds = 0;
    // Captured during the call, because the caller has ended its transaction by the time a test
    // can look.
    bool rebuilt_inside_transaction = false;
    std::optional<Context> rebuilt_context;

    void rebuild_projection(Connection& connection, const Context& context) override {
        ++rebuilds;
        rebuilt_inside_transaction = connection.in_transaction();
        rebuilt_context = context;
        // Thrown last, so a failed rebuild is still counted and a test can tell that it was
        // reached.
        if (fail_rebuild) throw Error("rebuild failed");
    }
    // An empty result means that the device has no events, which revoke_device turns into a
    // frontier of 0 without a hash.
    std::optional<DeviceHead> device_head(Connection&, const Uuid& device) override {
        if (head && head->device == device) return head;
        return std::nullopt;
    }
    // Membership needs only the rebuild and the head. The other members throw, so a new dependency
    // on one of them shows up as an error instead of passing on a made-up result.
    IngestOutcome prepare_events(Connection&, const Context&, std::vector<SignedEvent>, bool, bool, const Progress&) override {
        throw Error("not used");
    }
    IngestOutcome ingest_events(Connection&, const Context&, std::vector<PreparedEvent>, bool, bool, const Progress&) override {
        throw Error("not used");
    }
    uint64_t purge_erased_records(Connection&) override { throw Error("not used"); }
    void bump_views_version(Connection&) override { throw Error("not used"); }
};

// Member order matters: members are built from the top down and destroyed in reverse, so the
// directory and the storage exist before create_profile uses them, and the store is gone before
// either of them.
struct Profile {
    TempDir dir;
    // Held here as well as passed to the store, so a test can take a secret out or put it back
    // while the store is open.
    std::shared_ptr<crypto::MemoryStorage> storage = std::make_shared<crypto::MemoryStorage>();
    Store store;
    // With founded true the profile starts with a collection, its context and its authority
    // secret. With false it has a device identity but no context until save_join writes one.
    explicit Profile(bool founded, const char* name = "Host") : store(create_profile(dir.path, name, founded, storage)) {}
    Device device() { return load_identity(store.connection()).device; }
    Connection& c() { return store.connection(); }
    // Follows secret_id from the identity row to the entry in storage and parses the secrets
    // there. The profile must be a founded one, since the authority secret is dereferenced as
    // present.
    std::string authority_secret() {
        const crypto::IdentitySecrets s = crypto::read_identity_secrets_json(storage->get(load_identity(c()).secret_id).view());
        return std::string(s.authority_secret->view());
    }
};

// Only the public halves of the two key pairs are kept; the secrets go out of scope on return, so
// nothing can later be signed as this device. Id and keys are random, so two calls give devices
// that do not collide.
Device new_device(const std::string& name = "Newcomer") {
    const crypto::SecretBuffer signing = crypto::random_secret_hex();
    const crypto::SecretBuffer transport = crypto::random_secret_hex();
    return Device{Uuid::random_v4(), name, crypto::public_key_of_secret(signing.view()),
                  crypto::x25519_public_key_of_secret(transport.view())};
}

// Gives the first column of the first row. A missing row and a NULL have different markers, so an
// invitation that does not exist cannot pass for one that is still unused.
std::string query(Connection& c, const std::string& sql) {
    Statement st = c.prepare(sql);
    if (!st.step()) return "<none>";
    return st.is_null(0) ? "<null>" : st.text(0);
}

// Appending '' turns the number into text, which is why counts are compared with strings such as
// "64". The table name is spliced in, so pass a literal.
std::string count(Connection& c, const char* table) { return query(c, std::string("SELECT count(*) || '' FROM ") + table); }

// The table holds the SHA-256 of a token, not the token. OR REPLACE lets a test write the same
// token again with a new expiry and with used_by back at NULL.
void add_invite(Connection& c, const std::string& token, int64_t expires) {
    Statement st = c.prepare("INSERT OR REPLACE INTO invites(token_hash,expires,used_by) VALUES (?,?,NULL)");
    st.bind_text(1, crypto::sha256_hex(token));
    st.bind_int64(2, expires);
    st.step();
}

std::string used_by(Connection& c, const std::string& token) {
    return query(c, "SELECT used_by FROM invites WHERE token_hash='" + crypto::sha256_hex(token) + "'");
}

TEST(EnrollPeer, CodePairingSignsTheGrantAndReturnsTheWholeSet) {
    Profile host(true);
    // Already expired at 0 and never named in the call: without a token no invitation is
    // consulted, so this one neither blocks the enrolment nor gets marked as used.
    add_invite(host.c(), "unrelated", 0);
    const Device newcomer = new_device();
    const std::vector<SignedGrant> grants = enroll_peer(host.store, newcomer, std::nullopt);
    ASSERT_EQ(grants.size(), 2u);
    // The set is ordered by id. Ids are random, so the newcomer may be either of the two entries,
    // the other being the host's own grant.
    EXPECT_LT(grants[0].body.device.id.str(), grants[1].body.device.id.str());
    const Context context = require_context(host.store);
    for (const SignedGrant& g : grants) EXPECT_EQ(outcome([&] { verify_grant(g, context); }), "ok");
    EXPECT_TRUE(grants[0].body.device == newcomer || grants[1].body.device == newcomer);
    EXPECT_EQ(used_by(host.c(), "unrelated"), "<null>");
    // SQLite does not nest transactions, so one left open here would make the next BEGIN on this
    // connection fail.
    EXPECT_FALSE(host.c().in_transaction());
}

TEST(EnrollPeer, Invitations) {
    Profile host(true);
    const Device first = new_device("First");

    // Valid through the second of `expires`, whatever second the enrolment happens to read.
    std::string at_expiry;
    // If the clock moves on between writing the invitation and redeeming it, a refusal is correct
    // and proves nothing, so the attempt is repeated with a new expiry. With now = 100, a refusal
    // while the clock still reads 100 ends the loop and fails the test; a refusal when it reads
    // 101 leads to another try.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int64_t now = now_unix_seconds();
        add_invite(host.c(), "edge", now);
        at_expiry = outcome([&] { enroll_peer(host.store, first, std::string_view("edge")); });
        if (at_expiry == "ok" || now_unix_seconds() == now) break;
    }
    EXPECT_EQ(at_expiry, "ok");
    // The digest stored here is what later tells a repeat by the same device from an attempt by
    // another one.
    EXPECT_EQ(used_by(host.c(), "edge"), device_digest(first));

    add_invite(host.c(), "late", now_unix_seconds() - 1);
    EXPECT_EQ(outcome([&] { enroll_peer(host.store, new_device(), std::string_view("late")); }), "invitation expired");

    // The same device may redeem its invitation again; another may not.
    add_invite(host.c(), "token", now_unix_seconds() + 600);
    EXPECT_EQ(outcome([&] { enroll_peer(host.store, first, std::string_view("token")); }), "ok");
    EXPECT_EQ(outcome([&] { enroll_peer(host.store, first, std::string_view("token")); }), "ok");
    // Taken after the first device got its grant, so the refused second device must leave the
    // number as it is.
    const std::string grants_before = count(host.c(), "grants");
    const Device second = new_device("Second");
    EXPECT_EQ(outcome([&] { enroll_peer(host.store, second, std::string_view("token")); }),
              "invitation already used by another device");
    EXPECT_EQ(count(host.c(), "grants"), grants_before);
    EXPECT_FALSE(get_grant(host.c(), second.id).has_value());
    // The failed attempt must not hand the token over to the second device.
    EXPECT_EQ(used_by(host.c(), "token"), device_digest(first));

    EXPECT_EQ(outcome([&] { enroll_peer(host.store, second, std::string_view("never issued")); }), "invalid invitation");

    // A failing query is reported as what it is.
    host.c().exec("DROP TABLE invites");
    // SQLite's own message has to come through: "invalid invitation" would blame the token for a
    // damaged database. The error must also end the transaction on its way out.
    EXPECT_EQ(outcome([&] { enroll_peer(host.store, second, std::string_view("token")); }), "no such table: invites");
    EXPECT_FALSE(host.c().in_transaction());
}

TEST(EnrollPeer, Refusals) {
    Profile host(true);
    const Device enrolled = new_device("Enrolled");
    enroll_peer(host.store, enrolled, std::nullopt);

    // Each case edits a fresh valid device and names the expected result; "ok" marks a change that
    // must be admitted.
    struct Case {
        const char* name;
        // A std::function and not a plain function pointer, because some of the cases capture the
        // enrolled device.
        std::function<void(Device&)> change;
        std::string expected;
    };
    // The capital letter keeps the key at 64 characters, so only its case is wrong, while pop_back
    // leaves 63. Renaming keeps the id and both keys, which makes it a different grant under an id
    // already stored. Two devices may share one key, but not the whole pair, as the last two cases
    // show.
    const Case cases[] = {
        {"nil id", [](Device& d) { d.id = Uuid{}; }, "invalid device"},
        {"empty name", [](Device& d) { d.name.clear(); }, "invalid device"},
        {"name of 65 bytes", [](Device& d) { d.name = std::string(65, 'n'); }, "invalid device"},
        {"signing key in capitals", [](Device& d) { d.signing_key[0] = 'A'; }, "public key must be lowercase hex of 32 bytes"},
        {"short transport key", [](Device& d) { d.transport_key.pop_back(); }, "public key must be lowercase hex of 32 bytes"},
        {"id granted with another name", [&](Device& d) { d = enrolled, d.name = "Renamed"; },
         "immutable object collision in grants"},
        {"key pair of another device",
         [&](Device& d) { d.signing_key = enrolled.signing_key, d.transport_key = enrolled.transport_key; },
         "duplicate device keys"},
        {"one key shared", [&](Device& d) { d.signing_key = enrolled.signing_key; }, "ok"},
    };
    for (const Case& c : cases) {
        Device d = new_device();
        c.change(d);
        // Counted anew for each case, since a case that ends in "ok" adds a grant.
        const std::string before = count(host.c(), "grants");
        const std::string result = outcome([&] { enroll_peer(host.store, d, std::nullopt); });
        EXPECT_EQ(result, c.expected) << c.name;
        if (result != "ok") {
            EXPECT_EQ(count(host.c(), "grants"), before) << c.name;
        }
    }

    // A revoked device is not admitted again.
    FakeProjection projection;
    revoke_device(host.store, enrolled.id, projection);
    // The grant row outlives a revocation, so this refusal has to come from the stored revocation,
    // not from a missing grant.
    EXPECT_EQ(outcome([&] { enroll_peer(host.store, enrolled, std::nullopt); }), "device revoked");

    // Neither founded nor joined, so it has no authority secret to sign a grant with.
    Profile member(false, "Member");
    EXPECT_EQ(outcome([&] { enroll_peer(member.store, new_device(), std::nullopt); }), "this device cannot enroll peers");
}

TEST(EnrollPeer, GrantSetStaysWithinWhatARebuildAccepts) {
    Profile host(true);
    // Starts at 1 because the founder's own grant is already stored: 1 + 63 = 64. A host that went
    // further would hand out a set that save_join turns down for its size.
    for (int i = 1; i < 64; ++i) enroll_peer(host.store, new_device("D" + std::to_string(i)), std::nullopt);
    EXPECT_EQ(count(host.c(), "grants"), "64");
    EXPECT_EQ(outcome([&] { enroll_peer(host.store, new_device(), std::nullopt); }), "prototype collection limit exceeded");
    // A device already granted may still redeem again.
    const SignedGrant some = load_grants(host.c()).back();
    // A repeat adds no row, so a full set does not stand in its way.
    EXPECT_EQ(outcome([&] { enroll_peer(host.store, some.body.device, std::nullopt); }), "ok");
}

// The joiner's device goes to the host; the host's context and grant set come back. After
// save_join both stores hold the same context and the same grants in the same order.
TEST(SaveJoin, JoinsWithTheHostsGrantSet) {
    Profile host(true);
    Profile joiner(false, "Joiner");
    const Context context = require_context(host.store);
    const std::vector<SignedGrant> grants = enroll_peer(host.store, joiner.device(), std::nullopt);

    save_join(joiner.store, context, grants);
    EXPECT_EQ(require_context(joiner.store), context);
    EXPECT_EQ(load_grants(joiner.c()), grants);
    // Picks the one grant in the set that describes the joiner itself, which must then pass with
    // the transport key the joiner really has.
    const SignedGrant own = load_own_grant(joiner.store);
    EXPECT_EQ(outcome([&] { check_device_standing(joiner.store, own, joiner.device().transport_key); }), "ok");

    // Joining the same collection again stores what was missing.
    const std::vector<SignedGrant> more = enroll_peer(host.store, new_device(), std::nullopt);
    // The set now has three grants, two of which the joiner already holds. Those must pass as
    // repeats while the third is added.
    save_join(joiner.store, context, more);
    EXPECT_EQ(load_grants(joiner.c()).size(), 3u);
}

TEST(SaveJoin, Refusals) {
    Profile host(true);
    Profile joiner(false, "Joiner");
    const Context context = require_context(host.store);
    const std::vector<SignedGrant> grants = enroll_peer(host.store, joiner.device(), std::nullopt);

    // A refused join must leave neither part behind: a context without grants, or grants without a
    // context, would be half a membership.
    auto nothing_written = [&] {
        EXPECT_EQ(count(joiner.c(), "grants"), "0");
        EXPECT_FALSE(get_context(joiner.c()).has_value());
    };

    // The size is checked before the device keys are read.
    {
        // With its secrets taken out, the joiner could not read its device keys, so getting the
        // size error shows that the size came first. The entry is put back for the cases below.
        const Uuid secret = load_identity(joiner.c()).secret_id;
        crypto::SecretBuffer entry = joiner.storage->get(secret);
        joiner.storage->remove(secret);
        EXPECT_EQ(outcome([&] { save_join(joiner.store, context, {}); }), "invalid grant set size");
        // 65 copies of one grant, one over the limit of 64: the count alone decides, before
        // repeated entries matter.
        EXPECT_EQ(outcome([&] { save_join(joiner.store, context, std::vector<SignedGrant>(65, grants[0])); }),
                  "invalid grant set size");
        joiner.storage->put(secret, entry.view());
    }

    // Only a grant that describes this device exactly counts as its own.
    std::vector<SignedGrant> renamed;
    // Copied by value, because the original set is needed again further down.
    for (SignedGrant g : grants) {
        if (g.body.device.id == joiner.device().id) {
            Grant body = g.body;
            body.device.name = "Other name";
            // Signed again with the real authority secret, so the signature is valid and the name
            // is the only thing wrong. With the old signature the refusal could come from the
            // signature check instead.
            g = crypto::sign_record(body, host.authority_secret(), crypto::tag::kGrant);
        }
        renamed.push_back(g);
    }
    EXPECT_EQ(outcome([&] { save_join(joiner.store, context, renamed); }), "missing own grant");
    nothing_written();

    // Every grant is checked against the received context.
    std::vector<SignedGrant> forged = grants;
    // Well formed but signed with a key that is not the context's authority. It stands last, so
    // the good grants before it must not have been stored either.
    forged.push_back(crypto::sign_record(Grant{context.collection, new_device()}, testing::kOtherSecret, crypto::tag::kGrant));
    EXPECT_EQ(outcome([&] { save_join(joiner.store, context, forged); }), "unexpected signing key");
    nothing_written();

    // Another collection's context.
    save_join(joiner.store, context, grants);
    // Only the collection id differs. The clash with the stored context is what gets reported,
    // although the grants name the first collection and do not fit the changed context either.
    Context other = context;
    other.collection = Uuid::random_v4();
    EXPECT_EQ(outcome([&] { save_join(joiner.store, other, grants); }), "already belongs to another collection");
}

TEST(RevokeDevice, SignsStoresForgetsAndRebuilds) {
    Profile host(true);
    const Device peer = new_device("Peer");
    const Device quiet = new_device("Quiet");
    enroll_peer(host.store, peer, std::nullopt);
    enroll_peer(host.store, quiet, std::nullopt);
    // Written by hand so that there is something to forget; its JSON does not matter here, since
    // the row is only counted.
    host.c().exec("INSERT INTO peers(id,json) VALUES ('" + peer.id.str() + "','{}')");
    const Context context = require_context(host.store);

    FakeProjection projection;
    // The head carries the raw digest while the revocation holds the same hash as hex, hence
    // sha256 here and sha256_hex in the expected record.
    projection.head = DeviceHead{peer.id, 7, crypto::sha256("seventh"), std::nullopt};
    const SignedRevocation revocation = revoke_device(host.store, peer.id, projection);
    EXPECT_EQ(revocation.body, (Revocation{context.collection, peer.id, 7, crypto::sha256_hex("seventh")}));
    EXPECT_EQ(outcome([&] { crypto::verify_record(revocation, context.authority, crypto::tag::kRevocation); }), "ok");
    EXPECT_EQ(get_revocation(host.c(), peer.id), revocation);
    EXPECT_EQ(count(host.c(), "peers"), "0");
    EXPECT_EQ(projection.rebuilds, 1);
    // The rebuild has to run before the commit, or its failure could no longer undo the
    // revocation.
    EXPECT_TRUE(projection.rebuilt_inside_transaction);
    EXPECT_EQ(projection.rebuilt_context, context);
    // Revoking adds a record beside the grant and does not delete the grant.
    EXPECT_TRUE(get_grant(host.c(), peer.id).has_value());

    // The same revocation again changes nothing; an earlier frontier gives way to the stored
    // one, a later one takes its place.
    EXPECT_EQ(revoke_device(host.store, peer.id, projection), revocation);
    // With 7 stored, a head at 6 returns the record for 7 untouched, and a head at 8 signs a new
    // one. The stored frontier moves only forward.
    projection.head->sequence = 6;
    projection.head->digest = crypto::sha256("sixth");
    EXPECT_EQ(revoke_device(host.store, peer.id, projection), revocation);
    EXPECT_EQ(get_revocation(host.c(), peer.id), revocation);
    projection.head->sequence = 8;
    projection.head->digest = crypto::sha256("eighth");
    const SignedRevocation later = revoke_device(host.store, peer.id, projection);
    EXPECT_EQ(later.body.through_sequence, 8u);
    EXPECT_EQ(get_revocation(host.c(), peer.id), later);
    // The later record replaced the earlier one; two revocations of one device do not stand side
    // by side.
    EXPECT_EQ(count(host.c(), "revocations"), "1");

    // A device that never wrote revokes its whole chain.
    const SignedRevocation whole = revoke_device(host.store, quiet.id, projection);
    // The fake's head still names the other peer, so this device has none: the frontier is 0 and
    // there is no event whose hash could go with it.
    EXPECT_EQ(whole.body.through_sequence, 0u);
    EXPECT_FALSE(whole.body.through_hash.has_value());
}

TEST(RevokeDevice, Refusals) {
    Profile host(true);
    const Device peer = new_device("Peer");
    enroll_peer(host.store, peer, std::nullopt);
    host.c().exec("INSERT INTO peers(id,json) VALUES ('" + peer.id.str() + "','{}')");
    FakeProjection projection;

    EXPECT_EQ(outcome([&] { revoke_device(host.store, host.device().id, projection); }), "cannot revoke current administrator");
    EXPECT_EQ(outcome([&] { revoke_device(host.store, Uuid::random_v4(), projection); }), "unknown device");

    // A failing rebuild takes the revocation back.
    projection.fail_rebuild = true;
    EXPECT_EQ(outcome([&] { revoke_device(host.store, peer.id, projection); }), "rebuild failed");
    // No revocation and the peers row still in place: both changes went back together with the
    // transaction.
    EXPECT_EQ(count(host.c(), "revocations"), "0");
    EXPECT_EQ(count(host.c(), "peers"), "1");
    EXPECT_FALSE(host.c().in_transaction());

    Profile member(false, "Member");
    // The text speaks of the administrator, yet a plain member naming its own device gets it too,
    // because the device's own id is compared before its right to revoke is checked.
    EXPECT_EQ(outcome([&] { revoke_device(member.store, member.device().id, projection); }),
              "cannot revoke current administrator");
    // This store has never heard of the peer either, but the missing authority is reported first.
    EXPECT_EQ(outcome([&] { revoke_device(member.store, peer.id, projection); }), "only collection administrator can revoke");
    // The one rebuild is the failing one above; none of the refusals got as far as the projection.
    EXPECT_EQ(projection.rebuilds, 1);
}

// A computer holding the collection's key (as one restored from a recovery kit does), revoked
// by another key holder: once it holds its own revocation it neither revokes nor enrolls.
TEST(RevokeDevice, AKeyHolderThatKnowsItIsRevokedRefuses) {
    Profile founder(true);
    TempDir restored_dir;
    auto storage = std::make_shared<crypto::MemoryStorage>();
    // Takes the founder's collection id and authority secret but gets a device identity of its
    // own, so two computers can sign for one collection.
    Store restored = create_store(
        restored_dir.path, "Restored",
        CollectionSeed{require_context(founder.store).collection, crypto::SecretBuffer::from(founder.authority_secret())},
        storage);
    const Device holder = load_identity(restored.connection()).device;
    const Device peer = new_device("Peer");
    enroll_peer(founder.store, holder, std::nullopt);
    enroll_peer(founder.store, peer, std::nullopt);
    FakeProjection projection;
    // Stored at the founder only; the restored computer gets it further down, through
    // put_revocation.
    const SignedRevocation own = revoke_device(founder.store, holder.id, projection);

    // Before it hears of its revocation it still speaks for the collection.
    save_join(restored, require_context(founder.store), load_grants(founder.c()));
    // The grant set carries no revocations, so after the join it holds its own grant and knows
    // nothing against it.
    EXPECT_EQ(outcome([&] { enroll_peer(restored, new_device("Early"), std::nullopt); }), "ok");

    // Puts the founder's signed record straight into the table, as if it had just been received.
    in_transaction(restored.connection(), Transaction::Begin::Immediate,
                   [&](Connection& c) { put_revocation(c, holder.id.str(), own); });
    // Counted after "Early" was enrolled, so the refused "Late" must not change it.
    const auto rows = count(restored.connection(), "grants");
    // The refusal follows the interface language, so both wordings are compared, for revoking and
    // for enrolling.
    for (bool english : {true, false}) {
        set_interface_language(english ? Language::English : Language::Polish);
        const std::string refusal = english ? "this computer was removed from the logbook's devices; only a computer still in it "
                                              "can do this"
                                            : "ten komputer został usunięty z urządzeń dziennika; zrobić to może tylko komputer, "
                                              "który nadal do nich należy";
        EXPECT_EQ(outcome([&] { revoke_device(restored, peer.id, projection); }), refusal);
        EXPECT_EQ(outcome([&] { enroll_peer(restored, new_device("Late"), std::nullopt); }), refusal);
    }
    // The setting belongs to no store or profile, so it has to be put back for tests that run
    // later in the same process.
    set_interface_language(Language::English);
    EXPECT_EQ(count(restored.connection(), "grants"), rows);
    EXPECT_FALSE(get_revocation(restored.connection(), peer.id).has_value());
}

}  // namespace
}  // namespace vantrel::store
