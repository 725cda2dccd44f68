/*
 * Builds signed logs in memory and checks what verify_bundle makes of them: graph nodes with
 * dependencies first, views of the contacts that still show, and the digests that accepted purges
 * erase. LogBuilder remembers the end of each device's chain, so an added event links to its
 * author's previous one, and the digest it returns serves as a parent for later events. Some tests
 * read the replay in detail; others break a rule and compare the error text. The last two check
 * that spreading the work over threads changes neither the result nor the failure reported.
 */
#include "store/verify_bundle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "crypto/hash.h"
#include "crypto/keys.h"
#include "crypto/sign.h"
#include "base/error.h"
#include "records_fixtures.h"
#include "store/parallel_pass.h"
#include "testing/outcome.h"

namespace vantrel::store {
namespace {

using namespace testing;

// Small numbers padded to digest length; the tests use them where a digest must not match an event
// in the log.
std::string hex(size_t n) {
    char buf[65];
    std::snprintf(buf, sizeof buf, "%064zx", n);
    return buf;
}

// The number goes into the last four bytes, highest first, so 258 ends in 01 02. The first byte
// keeps families of ids apart: events use 0xe0, while the tests pass other values for contacts and
// devices.
Uuid numbered(uint32_t n, uint8_t kind = 0xe0) {
    Uuid id;
    id.bytes[0] = kind;
    // This byte and the next one set the version 4 and variant bits of a random UUID, so the id is
    // well formed.
    id.bytes[6] = 0x40;
    id.bytes[8] = 0x80;
    id.bytes[12] = static_cast<uint8_t>(n >> 24);
    id.bytes[13] = static_cast<uint8_t>(n >> 16);
    id.bytes[14] = static_cast<uint8_t>(n >> 8);
    id.bytes[15] = static_cast<uint8_t>(n);
    return id;
}

const std::string kLaptopSecret(64, '8');
const std::string kStrangerSecret(64, '9');

// Both public keys come from one secret, so two devices made from the same secret clash in their
// keys even when their ids differ.
Device device_of(const Uuid& id, const char* name, const std::string& secret) {
    return Device{id, name, crypto::public_key_of_secret(secret), crypto::x25519_public_key_of_secret(secret)};
}

const Device kShack = test_device();
const Device kLaptop = device_of(Uuid::parse("0b0b0b0b-0000-4000-8000-000000000002"), "Laptop", kLaptopSecret);
// Not granted by LogBuilder, so an event of this device is refused unless the test grants it
// first.
const Device kStranger = device_of(Uuid::parse("0c0c0c0c-0000-4000-8000-000000000003"), "Stranger", kStrangerSecret);

// Builds a collection's log event by event, each on its author's chain.
struct LogBuilder {
    Context context = test_context();
    BundleLog log;
    // Read by next and advanced by push alone. Clearing it makes the next event start again at
    // sequence 1, which is how a fork is made.
    std::map<Uuid, std::pair<uint64_t, std::string>> chain;  // device -> last (sequence, digest)
    // Keeps the events that drop takes out of the log, so their erasure records can still be
    // built.
    std::map<std::string, SignedEvent> by_digest;
    uint32_t next_event = 1;

    // Every test starts with two devices in good standing; counts of grants must include them.
    LogBuilder() {
        grant(kShack);
        grant(kLaptop);
    }
    // Signs with the authority's key and checks nothing, so tests can also add grants that break a
    // rule.
    void grant(const Device& d) {
        log.grants.push_back(crypto::sign_record(Grant{context.collection, d}, kAuthoritySecret, crypto::tag::kGrant));
    }
    // Any device that is neither of the first two gets the stranger's secret, so a device made
    // from another secret cannot sign through push.
    static const std::string& secret_of(const Device& d) {
        return d.id == kShack.id ? kDeviceSecret : d.id == kLaptop.id ? kLaptopSecret : kStrangerSecret;
    }
    // Prepares an event at the end of the device's chain without recording it, so a test can spoil
    // a field before push signs it. Two calls without a push between them give the same sequence
    // but different event ids.
    Event next(const Device& d, const Uuid& contact, EventType type, Change change, std::vector<std::string> parents) {
        Event e;
        e.event_id = numbered(next_event++);
        e.collection_id = context.collection;
        e.device_id = d.id;
        auto it = chain.find(d.id);
        // A device's first event gets sequence 1 and no predecessor; after (1, h) the next one
        // gets sequence 2 and predecessor h.
        e.sequence = it == chain.end() ? 1 : it->second.first + 1;
        if (it != chain.end()) e.previous_event_hash = it->second.second;
        e.timestamp = "2026-12-15T03:04:06Z";
        e.entity_id = contact;
        e.event_type = type;
        e.payload = std::move(change);
        // Validation refuses unsorted parents, and a caller can't tell how two digests will sort.
        std::sort(parents.begin(), parents.end());
        e.parents = std::move(parents);
        return e;
    }
    // Signs the event as it is given, faults included, and makes it the end of its author's chain.
    // The returned digest is what later events name as their parent.
    std::string push(const Device& d, Event e) {
        SignedEvent s = crypto::sign_record(std::move(e), secret_of(d), crypto::tag::kEvent);
        // Taken before the event is moved into the log below; nothing may read it after that.
        const std::string digest = event_digest(s);
        chain[d.id] = {s.body.sequence, digest};
        by_digest.emplace(digest, s);
        log.events.push_back(std::move(s));
        return digest;
    }
    std::string add(const Device& d, const Uuid& contact, EventType type, Change change, std::vector<std::string> parents = {}) {
        return push(d, next(d, contact, type, std::move(change), std::move(parents)));
    }
    // The contact's contents are the same each time; the event id and chain position still make
    // every creation a different event.
    std::string create(const Device& d, const Uuid& contact) {
        return add(d, contact, EventType::QsoCreated, Change::put(valid_qso()));
    }
    // The comment names the device, so updates of one contact by two devices differ in content.
    std::string update(const Device& d, const Uuid& contact, const std::string& parent) {
        model::Qso q = valid_qso();
        q.comment = "changed on " + d.name;
        return add(d, contact, EventType::QsoUpdated, Change::put(q), {parent});
    }
    std::string remove(const Device& d, const Uuid& contact, const std::string& parent) {
        return add(d, contact, EventType::QsoDeleted, Change::deletion(), {parent});
    }
    std::string restore(const Device& d, const Uuid& contact, const std::string& parent) {
        return add(d, contact, EventType::QsoRestored, Change::restore(valid_qso()), {parent});
    }
    // The digest must belong to an event that was pushed, or the lookup throws, and to one that
    // has an erasure record, since the result is dereferenced unchecked.
    ErasedEvent erased(const std::string& digest) const { return *erased_event_of(by_digest.at(digest), digest); }
    // The deletion is the purge's parent; its own record has to be passed in the list like the
    // others.
    std::string purge(const Device& d, const Uuid& contact, const std::string& deletion, std::vector<ErasedEvent> records) {
        return add(d, contact, EventType::QsoPurged, Change::purge(std::move(records)), {deletion});
    }
    // The sequence is the last one that stays valid and the hash is that event's digest; 0 without
    // a hash revokes the whole chain. The signature is good even for a wrong collection, so such a
    // case is refused for its content.
    void revoke(const Device& d, uint64_t through, std::optional<std::string> hash, const Uuid& collection = kCollection) {
        log.revocations.push_back(crypto::sign_record(Revocation{collection, d.id, through, std::move(hash)}, kAuthoritySecret,
                                                      crypto::tag::kRevocation));
    }
    // Leaves the chain as it was, so later events still name the dropped one as predecessor. Such
    // a log verifies only where a purge's record takes the event's place.
    void drop(const std::string& digest) {
        std::erase_if(log.events, [&](const SignedEvent& e) { return event_digest(e) == digest; });
    }
    // Runs without a progress callback.
    BundleReplay verify() const { return verify_bundle(context, log, {}); }
    std::string outcome_of() const {
        return outcome([&] { verify(); });
    }
};

// The ids rise in this order, and the tests expect the views in the same order.
const Uuid kFirst = numbered(1, 0xc1);
const Uuid kSecond = numbered(2, 0xc1);
const Uuid kThird = numbered(3, 0xc1);

// The text must parse as a digest, since the result is dereferenced unchecked.
EventDigest digest_of(const std::string& text) { return *parse_event_digest(text); }

// Returns a reference into the replay, which must outlive it. The digest has to be among the
// nodes: the search result is dereferenced without a test for the end.
const NodeRow& row_of(const BundleReplay& r, const std::string& digest) {
    const EventDigest d = digest_of(digest);
    return *std::find_if(r.nodes.begin(), r.nodes.end(), [&](const NodeRow& n) { return n.digest == d; });
}

size_t position_of(const BundleReplay& r, const std::string& digest) {
    // Works because row_of returns the element itself; the address of a copy would make this
    // subtraction meaningless.
    return static_cast<size_t>(&row_of(r, digest) - r.nodes.data());
}

// The log holds two grants but no events, and grants alone produce neither nodes nor views.
TEST(VerifyBundle, EmptyLog) {
    LogBuilder b;
    const BundleReplay r = b.verify();
    EXPECT_TRUE(r.views.empty());
    EXPECT_TRUE(r.nodes.empty());
    EXPECT_TRUE(r.erased.empty());
}

// Each event has the one before as its parent, so just one order puts dependencies first and the
// nodes can be checked by index.
TEST(VerifyBundle, HistoryOfOneContact) {
    LogBuilder b;
    const std::string created = b.create(kShack, kFirst);
    const std::string deleted = b.remove(kLaptop, kFirst, created);
    const std::string restored = b.restore(kShack, kFirst, deleted);
    const std::string updated = b.update(kLaptop, kFirst, restored);
    const BundleReplay r = b.verify();

    ASSERT_EQ(r.nodes.size(), 4u);
    EXPECT_EQ(r.nodes[0].digest, digest_of(created));
    EXPECT_EQ(r.nodes[1].digest, digest_of(deleted));
    EXPECT_EQ(r.nodes[2].digest, digest_of(restored));
    EXPECT_EQ(r.nodes[3].digest, digest_of(updated));
    const NodeRow& last = r.nodes[3];
    EXPECT_EQ(last.device_id, kLaptop.id);
    EXPECT_EQ(last.sequence, 2u);
    // The two links differ: the laptop's previous event is its deletion, while the parent in the
    // contact's history is the other device's restoration.
    EXPECT_EQ(last.previous, digest_of(deleted));
    EXPECT_EQ(last.parents, std::vector<EventDigest>{digest_of(restored)});
    EXPECT_EQ(last.kind, ChangeKind::Put);
    // An update and a creation are both of kind Put; this flag tells them apart.
    EXPECT_FALSE(last.creation);
    EXPECT_TRUE(r.nodes[0].creation);
    EXPECT_EQ(r.nodes[1].kind, ChangeKind::Delete);
    EXPECT_EQ(r.nodes[2].kind, ChangeKind::Restore);
    for (const NodeRow& n : r.nodes) {
        EXPECT_TRUE(n.valid);
        EXPECT_FALSE(n.stub);
        EXPECT_FALSE(n.refused);
    }

    ASSERT_EQ(r.views.size(), 1u);
    EXPECT_EQ(r.views[0].id, kFirst);
    EXPECT_FALSE(r.views[0].deleted);
    EXPECT_FALSE(r.views[0].conflict);
    ASSERT_EQ(r.views[0].variants.size(), 1u);
    EXPECT_EQ(r.views[0].variants[0].head, updated);
    EXPECT_EQ(r.views[0].variants[0].author, kLaptop.id);
}

// A log that touches every rule that shapes the result: two devices, a conflict, a deletion,
// an accepted purge, a refused one and a revoked device.
LogBuilder rich_log() {
    // The test below reads events by index, so their order here matters: 0 to 2 belong to the
    // first contact, 3 to 5 to the second with its accepted purge at 5, 6 to 8 to the third with
    // its refused purge at 8, and 9 and 10 to the stranger.
    LogBuilder b;
    // Without this grant the stranger's events would fail the whole log instead of being cut off
    // by the revocation.
    b.grant(kStranger);
    const std::string c1 = b.create(kShack, kFirst);
    // This update and the next share one parent and neither follows the other, which leaves the
    // contact with two heads.
    b.update(kShack, kFirst, c1);
    b.update(kLaptop, kFirst, c1);

    const std::string c2 = b.create(kLaptop, kSecond);
    const std::string d2 = b.remove(kShack, kSecond, c2);
    b.purge(kShack, kSecond, d2, {b.erased(c2), b.erased(d2)});

    const std::string c3 = b.create(kShack, kThird);
    const std::string d3 = b.remove(kLaptop, kThird, c3);
    ErasedEvent wrong = b.erased(c3);
    // The creation is the shack's fifth event and the record now says 6. That disagreement with
    // the stored event is what gets the purge refused.
    wrong.sequence += 1;
    b.purge(kLaptop, kThird, d3, {wrong, b.erased(d3)});

    const std::string s1 = b.create(kStranger, numbered(9, 0xc1));
    b.update(kStranger, numbered(9, 0xc1), s1);
    // The frontier is the creation at sequence 1, so the update at sequence 2 falls outside it.
    b.revoke(kStranger, 1, s1);
    return b;
}

TEST(VerifyBundle, ResultOfARichLog) {
    LogBuilder b = rich_log();
    const BundleReplay r = b.verify();
    ASSERT_EQ(r.views.size(), 3u);

    // Two heads of the first contact: a conflict.
    EXPECT_EQ(r.views[0].id, kFirst);
    EXPECT_TRUE(r.views[0].conflict);
    EXPECT_EQ(r.views[0].variants.size(), 2u);
    // Variants are ordered by head digest, not by the order in which the updates were added.
    EXPECT_LT(r.views[0].variants[0].head, r.views[0].variants[1].head);

    // The accepted purge erased both events of the second contact, which has no view.
    const std::vector<std::string> second = {event_digest(b.log.events[3]), event_digest(b.log.events[4])};
    std::vector<EventDigest> expected = {digest_of(second[0]), digest_of(second[1])};
    // The erased digests are expected in ascending order, while log order depends on how the two
    // happen to hash.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(r.erased, expected);

    // The refused purge shows its contact as deleted.
    EXPECT_EQ(r.views[1].id, kThird);
    EXPECT_TRUE(r.views[1].deleted);
    const NodeRow& refused = row_of(r, event_digest(b.log.events[8]));
    EXPECT_TRUE(refused.refused);
    // Refused and valid are separate: the purge's author is in good standing, but what the purge
    // asks for is not carried out.
    EXPECT_TRUE(refused.valid);
    EXPECT_EQ(refused.kind, ChangeKind::Purge);

    // The revoked device's chain is valid up to its frontier only.
    EXPECT_TRUE(row_of(r, event_digest(b.log.events[9])).valid);
    EXPECT_FALSE(row_of(r, event_digest(b.log.events[10])).valid);
    // The update beyond the frontier doesn't count, so the contact falls back to its creation as
    // head.
    EXPECT_EQ(r.views[2].variants.at(0).head, event_digest(b.log.events[9]));

    // Every node comes after what it depends on.
    for (const NodeRow& n : r.nodes) {
        // A dependency must sit at a smaller index, whether it is a parent in the contact's
        // history or the predecessor in the author's chain.
        const size_t at = position_of(r, event_digest_hex(n.digest));
        for (const EventDigest& p : n.parents) EXPECT_LT(position_of(r, event_digest_hex(p)), at);
        // The first event of a chain has no predecessor.
        if (n.previous) {
            EXPECT_LT(position_of(r, event_digest_hex(*n.previous)), at);
        }
    }
}

// The result must depend on the set of records and not on the order in which they arrived, down to
// the order of nodes and views.
TEST(VerifyBundle, ShuffledLogGivesTheSameResult) {
    const LogBuilder b = rich_log();
    const BundleReplay reference = b.verify();
    // A fixed seed repeats the same shuffles, so a failing round can be run again.
    std::mt19937 random(20261215);
    for (int round = 0; round < 8; ++round) {
        // Each round shuffles a copy of the original log.
        LogBuilder shuffled = b;
        std::shuffle(shuffled.log.events.begin(), shuffled.log.events.end(), random);
        std::shuffle(shuffled.log.grants.begin(), shuffled.log.grants.end(), random);
        const BundleReplay r = shuffled.verify();
        EXPECT_EQ(r.nodes, reference.nodes) << round;
        EXPECT_EQ(r.views, reference.views) << round;
        EXPECT_EQ(r.erased, reference.erased) << round;
    }
}

TEST(VerifyBundle, ErasedEventsBecomeStubs) {
    LogBuilder b;
    const std::string c = b.create(kShack, kFirst);
    const std::string u = b.update(kLaptop, kFirst, c);
    const std::string d = b.remove(kShack, kFirst, u);
    // Two purges listing the same records; the second writes one digest in capitals.
    ErasedEvent shouted = b.erased(d);
    // The cast is needed because toupper is undefined for negative char values. Digits stay as
    // they are, and the text still names the same digest.
    for (char& ch : shouted.digest) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    const std::string p1 = b.purge(kShack, kFirst, d, {b.erased(c), b.erased(u), b.erased(d)});
    const std::string p2 = b.purge(kLaptop, kFirst, d, {b.erased(c), b.erased(u), shouted});
    const std::string other = b.create(kLaptop, kSecond);

    const BundleReplay full = b.verify();
    // Both purges list the same three events and each is reported once; the record in capitals
    // counts as the same digest.
    EXPECT_EQ(full.erased.size(), 3u);
    EXPECT_FALSE(row_of(full, p1).refused);
    EXPECT_FALSE(row_of(full, p2).refused);
    ASSERT_EQ(full.views.size(), 1u);
    EXPECT_EQ(full.views[0].id, kSecond);

    // Once the erased events are gone from the log, the purges' records stand in for them.
    b.drop(c);
    b.drop(u);
    b.drop(d);
    const BundleReplay after = b.verify();
    // The contents are already gone, so there is nothing left to erase, though both purges still
    // stand.
    EXPECT_TRUE(after.erased.empty());
    EXPECT_EQ(after.views, full.views);
    // Three stubs, the two purges and the creation of the second contact.
    ASSERT_EQ(after.nodes.size(), 6u);
    const NodeRow& stub = row_of(after, c);
    EXPECT_TRUE(stub.stub);
    // The stub still counts as the contact's creation, although the purge's record is all that is
    // left of it.
    EXPECT_TRUE(stub.creation);
    EXPECT_TRUE(stub.valid);
    EXPECT_EQ(stub.kind, ChangeKind::Put);
    EXPECT_EQ(row_of(after, d).kind, ChangeKind::Delete);
    // The shack's chain stays linked through the stubs: its deletion at sequence 2 still follows
    // its creation at sequence 1.
    EXPECT_EQ(row_of(after, d).previous, digest_of(c));
}

// A purge made while a restore after the deletion was not valid on its device (its author's
// revocation had come before its frontier event) lists that restore and what followed it too.
// Once they are valid, one of them is a head; it is erased all the same, so it shows neither
// before nor after its content is gone.
TEST(VerifyBundle, AnErasedHeadShowsAsItWillOnceItsContentIsGone) {
    LogBuilder b;
    const std::string c = b.create(kShack, kFirst);
    const std::string d = b.remove(kShack, kFirst, c);
    const std::string r = b.restore(kLaptop, kFirst, d);
    const std::string u = b.update(kLaptop, kFirst, r);
    // The parent is the deletion alone, so the last update is not among the purge's ancestors and
    // remains a head beside it. It is erased because the list names it.
    b.purge(kShack, kFirst, d, {b.erased(c), b.erased(d), b.erased(r), b.erased(u)});
    // Gives the log one contact that must stay visible. It also follows the erased update on the
    // laptop's chain, so after the drops its predecessor is a stub.
    b.create(kLaptop, kSecond);

    const BundleReplay full = b.verify();
    EXPECT_EQ(full.erased.size(), 4u);
    EXPECT_TRUE(row_of(full, u).valid);
    ASSERT_EQ(full.views.size(), 1u);
    EXPECT_EQ(full.views[0].id, kSecond);

    for (const std::string& gone : {c, d, r, u}) b.drop(gone);
    // Erased heads are already hidden while their contents are in the log, so dropping the
    // contents changes no view.
    EXPECT_EQ(b.verify().views, full.views);
}

// A purge at odds with the log is no error: the log verifies, the purge is marked refused, nothing
// is erased and the contact stays in the trash.
TEST(VerifyBundle, PurgesThatDisagreeWithTheLogAreRefused) {
    struct Case {
        const char* name;
        // Receives the digests of the creation and the deletion, which are sequences 1 and 2 of
        // the shack's chain.
        std::function<std::vector<ErasedEvent>(LogBuilder&, const std::string& c, const std::string& d)> records;
    };
    const Case cases[] = {
        {"a field differs from the stored event",
         [](LogBuilder& b, const std::string& c, const std::string& d) {
             ErasedEvent e = b.erased(c);
             // The stored creation has no parents, so this record contradicts it.
             e.parents.push_back(hex(5));
             return std::vector<ErasedEvent>{e, b.erased(d)};
         }},
        {"a record names a taken chain position",
         [](LogBuilder& b, const std::string&, const std::string& d) {
             ErasedEvent e = b.erased(d);
             // A new digest and event id, but still sequence 2 of the shack, which the deletion
             // itself holds.
             e.digest = hex(77);
             e.event_id = numbered(900);
             return std::vector<ErasedEvent>{e, b.erased(d)};
         }},
        {"two new records at one position",
         [](LogBuilder& b, const std::string&, const std::string& d) {
             ErasedEvent x = b.erased(d), y = b.erased(d);
             // Sequence 50 lies far beyond the end of the chain, so the two records collide with
             // each other and not with a stored event.
             x.digest = hex(77), x.event_id = numbered(900), x.sequence = 50;
             y.digest = hex(78), y.event_id = numbered(901), y.sequence = 50;
             return std::vector<ErasedEvent>{x, y, b.erased(d)};
         }},
    };
    for (const Case& c : cases) {
        LogBuilder b;
        const std::string created = b.create(kShack, kFirst);
        const std::string deleted = b.remove(kShack, kFirst, created);
        const std::string purge = b.purge(kLaptop, kFirst, deleted, c.records(b, created, deleted));
        const BundleReplay r = b.verify();
        EXPECT_TRUE(row_of(r, purge).refused) << c.name;
        EXPECT_TRUE(r.erased.empty()) << c.name;
        // The creation, the deletion and the purge: records of a refused purge add no stubs.
        EXPECT_EQ(r.nodes.size(), 3u) << c.name;
        ASSERT_EQ(r.views.size(), 1u) << c.name;
        EXPECT_TRUE(r.views[0].deleted) << c.name;
    }
}

TEST(VerifyBundle, RevocationFrontiers) {
    {
        // The whole chain: every event of the device is invalid; what a device in good standing
        // built on them counts and shows alone, and its chain goes on in its own standing.
        LogBuilder b;
        const std::string c = b.create(kLaptop, kFirst);
        const std::string other = b.create(kShack, kSecond);
        // The parent is an event of the laptop, which the revocation below makes invalid.
        const std::string u = b.update(kShack, kFirst, c);
        const std::string after = b.create(kShack, kThird);  // on a chain that now holds u
        const std::string on_after = b.update(kLaptop, kThird, after);
        b.revoke(kLaptop, 0, std::nullopt);
        const BundleReplay r = b.verify();
        EXPECT_FALSE(row_of(r, c).valid);
        // Validity follows the author's own standing, so an invalid parent doesn't make its child
        // invalid.
        EXPECT_TRUE(row_of(r, u).valid);
        EXPECT_TRUE(row_of(r, other).valid);
        EXPECT_TRUE(row_of(r, after).valid);
        EXPECT_FALSE(row_of(r, on_after).valid);
        ASSERT_EQ(r.views.size(), 3u);
        EXPECT_EQ(r.views[0].id, kFirst);
        ASSERT_EQ(r.views[0].variants.size(), 1u);
        EXPECT_EQ(r.views[0].variants[0].head, u);
        EXPECT_EQ(r.views[1].id, kSecond);
        EXPECT_EQ(r.views[2].id, kThird);
        // The laptop's update of this contact doesn't count, so the shack's creation stays the
        // head.
        EXPECT_EQ(r.views[2].variants.at(0).head, after);
        for (const QsoView& v : r.views) EXPECT_FALSE(v.unshared);

        // On the removed device's own log its later work is shown, marked as shared with no
        // other, where nothing that counts took its place; the graph is the same.
        b.log.keeper = kLaptop.id;
        const BundleReplay own = b.verify();
        EXPECT_FALSE(row_of(own, on_after).valid);
        ASSERT_EQ(own.views.size(), 3u);
        // The shack's update replaced the laptop's creation, so this contact looks the same as in
        // the log without a keeper.
        EXPECT_EQ(own.views[0].variants.at(0).head, u);
        EXPECT_FALSE(own.views[0].unshared);
        EXPECT_FALSE(own.views[1].unshared);
        ASSERT_EQ(own.views[2].variants.size(), 1u);
        // Nothing that counts followed the laptop's update, so its own log shows it as head
        // although the node is still invalid.
        EXPECT_EQ(own.views[2].variants[0].head, on_after);
        EXPECT_TRUE(own.views[2].unshared);
        // Another device's log shows none of it.
        b.log.keeper = kShack.id;
        EXPECT_EQ(b.verify().views, r.views);
    }
    {
        // A hash that no event has: no error, nothing of the device is valid.
        LogBuilder b;
        const std::string c = b.create(kLaptop, kFirst);
        // The laptop does have an event at sequence 1, but its digest is another one, so the
        // frontier doesn't cover it.
        b.revoke(kLaptop, 1, hex(4));
        const BundleReplay r = b.verify();
        EXPECT_FALSE(row_of(r, c).valid);
        EXPECT_TRUE(r.views.empty());
    }
}

// Faults that make verify_bundle throw, unlike a refused purge or an unknown frontier hash.
// Messages are compared whole, because several rules lie close together and a neighbouring one
// could catch the same log.
TEST(VerifyBundle, RulesTheLogMustKeep) {
    struct Case {
        const char* name;
        std::function<void(LogBuilder&)> build;
        std::string expected;
    };
    const Case cases[] = {
        {"too many packs", [](LogBuilder& b) { b.log.packs = 65; }, "prototype collection limit exceeded"},
        {"too many grants",
         [](LogBuilder& b) {
             // With the two grants from the constructor this makes 65. Each device has its own id
             // and secret, so the duplicate checks have nothing to report.
             for (uint32_t i = 0; i < 63; ++i) {
                 const std::string secret = crypto::sha256_hex(std::to_string(i));
                 b.grant(device_of(numbered(i, 0xd0), "D", secret));
             }
         },
         "prototype collection limit exceeded"},
        {"grant signed by another key",
         [](LogBuilder& b) {
             // Added directly, because grant would sign it with the authority's key.
             b.log.grants.push_back(crypto::sign_record(Grant{kCollection, kStranger}, kOtherSecret, crypto::tag::kGrant));
         },
         "unexpected signing key"},
        {"two grants for one id", [](LogBuilder& b) { b.grant(device_of(kLaptop.id, "Laptop", kStrangerSecret)); },
         "duplicate device UUID"},
        {"two devices with one key pair", [](LogBuilder& b) { b.grant(device_of(kStranger.id, "Twin", kLaptopSecret)); },
         "duplicate device keys"},
        {"revocation for another collection", [](LogBuilder& b) { b.revoke(kLaptop, 0, std::nullopt, Uuid::random_v4()); },
         "invalid revocation"},
        {"revocation of an ungranted device", [](LogBuilder& b) { b.revoke(kStranger, 0, std::nullopt); }, "invalid revocation"},
        {"frontier 0 with a hash", [](LogBuilder& b) { b.revoke(kLaptop, 0, hex(1)); }, "invalid revocation frontier"},
        {"frontier without a hash", [](LogBuilder& b) { b.revoke(kLaptop, 3, std::nullopt); }, "invalid revocation frontier"},
        {"two revocations",
         [](LogBuilder& b) {
             b.revoke(kLaptop, 0, std::nullopt);
             // The second revocation has a hash, as a frontier above 0 needs, so the repetition is
             // the fault that remains.
             b.revoke(kLaptop, 1, hex(1));
         },
         "duplicate revocation"},
        {"frontier names another device's event",
         [](LogBuilder& b) {
             const std::string c = b.create(kShack, kFirst);
             // The hash belongs to an event that exists but is not the laptop's. That is an error,
             // while a hash that no event has is accepted.
             b.revoke(kLaptop, 1, c);
         },
         "revocation frontier mismatch"},
        {"event of an ungranted device", [](LogBuilder& b) { b.create(kStranger, kFirst); }, "event author not authorized"},
        {"event signed with another key",
         [](LogBuilder& b) {
             Event e = b.next(kShack, kFirst, EventType::QsoCreated, Change::put(valid_qso()), {});
             // Bypasses push, which would pick the author's own key.
             b.log.events.push_back(crypto::sign_record(e, kLaptopSecret, crypto::tag::kEvent));
         },
         "unexpected signing key"},
        {"an earlier repeat before a later bad event",
         [](LogBuilder& b) {
             Event e = b.next(kShack, kFirst, EventType::QsoCreated, Change::put(valid_qso()), {});
             b.push(kShack, e);
             // The repeat keeps the event id, and the new time gives it different contents. It
             // comes before the ungranted device's event, so it is the one to be reported.
             e.timestamp = "2026-12-15T03:04:07Z";
             b.push(kShack, e);
             b.create(kStranger, kSecond);
         },
         "event UUID equivocation"},
        {"two events at one chain position",
         [](LogBuilder& b) {
             b.create(kShack, kFirst);
             // Forgets the chain, so the next creation is again sequence 1 without a predecessor,
             // but with its own event id.
             b.chain.clear();
             b.create(kShack, kSecond);
         },
         "replica sequence fork"},
        {"first event with a predecessor",
         [](LogBuilder& b) {
             Event e = b.next(kShack, kFirst, EventType::QsoCreated, Change::put(valid_qso()), {});
             // The shack has no events yet, so this is sequence 1, where a predecessor is not
             // allowed.
             e.previous_event_hash = hex(3);
             b.push(kShack, e);
         },
         "first event has predecessor"},
        {"second event without a predecessor",
         [](LogBuilder& b) {
             b.create(kShack, kFirst);
             Event e = b.next(kShack, kSecond, EventType::QsoCreated, Change::put(valid_qso()), {});
             // The sequence stays 2, so the event says that something came before it without
             // naming it.
             e.previous_event_hash.reset();
             b.push(kShack, e);
         },
         "missing previous hash"},
        {"predecessor not in the log",
         [](LogBuilder& b) {
             b.create(kShack, kFirst);
             Event e = b.next(kShack, kSecond, EventType::QsoCreated, Change::put(valid_qso()), {});
             // Well formed, but no event in the log has this digest.
             e.previous_event_hash = hex(3);
             b.push(kShack, e);
         },
         "missing previous event; retry complete sync"},
        {"predecessor of another device",
         [](LogBuilder& b) {
             const std::string other = b.create(kLaptop, kSecond);
             b.create(kShack, kFirst);
             Event e = b.next(kShack, kThird, EventType::QsoCreated, Change::put(valid_qso()), {});
             // The named event exists and has sequence 1, the right number before sequence 2; just
             // its author is wrong.
             e.previous_event_hash = other;
             b.push(kShack, e);
         },
         "invalid author chain"},
        {"two creations of one contact",
         [](LogBuilder& b) {
             b.create(kShack, kFirst);
             b.create(kLaptop, kFirst);
         },
         "invalid or duplicate QSO creation"},
        {"parent not in the log",
         [](LogBuilder& b) { b.add(kShack, kFirst, EventType::QsoUpdated, Change::put(valid_qso()), {hex(8)}); },
         "missing QSO parent; retry complete sync"},
        {"parent of another contact",
         [](LogBuilder& b) {
             const std::string c = b.create(kShack, kFirst);
             // The parent exists but is the creation of the first contact.
             b.update(kShack, kSecond, c);
         },
         "parent belongs to different QSO"},
        {"change after an erasure",
         [](LogBuilder& b) {
             const std::string c = b.create(kShack, kFirst);
             const std::string d = b.remove(kShack, kFirst, c);
             const std::string p = b.purge(kShack, kFirst, d, {b.erased(c), b.erased(d)});
             // The purge is accepted and then named as the parent of an update; even a device in
             // good standing can't change the contact after it.
             b.add(kLaptop, kFirst, EventType::QsoUpdated, Change::put(valid_qso()), {p});
         },
         "an erased QSO cannot change again"},
        {"a put over a deletion",
         [](LogBuilder& b) {
             const std::string c = b.create(kShack, kFirst);
             const std::string d = b.remove(kShack, kFirst, c);
             b.update(kLaptop, kFirst, d);
         },
         "tombstone requires explicit restore"},
        {"a restore without a deletion",
         [](LogBuilder& b) {
             const std::string c = b.create(kShack, kFirst);
             b.restore(kLaptop, kFirst, c);
         },
         "restore without delete parent"},
        {"erasing a contact that is not in the trash",
         [](LogBuilder& b) {
             const std::string c = b.create(kShack, kFirst);
             const std::string d = b.remove(kShack, kFirst, c);
             const std::string u = b.update(kLaptop, kFirst, c);
             // The deletion and the update both follow the creation, so the contact has two heads
             // and one of them is not a deletion. It calls add because purge takes a single
             // parent.
             b.add(kShack, kFirst, EventType::QsoPurged, Change::purge({b.erased(c), b.erased(d), b.erased(u)}), {d, u});
         },
         "only a QSO in the trash can be erased"},
        {"erased event of an ungranted device",
         [](LogBuilder& b) {
             const std::string c = b.create(kShack, kFirst);
             const std::string d = b.remove(kShack, kFirst, c);
             // Describes an event of a device without a grant. The log holds no such event, so the
             // record alone causes the refusal.
             ErasedEvent foreign{hex(60), numbered(700), kStranger.id, 1, kFirst, std::nullopt, {c}, ErasedKind::Put};
             b.purge(kShack, kFirst, d, {b.erased(c), b.erased(d), foreign});
         },
         "erased event author not authorized"},
        {"stubs in a cycle",
         [](LogBuilder& b) {
             // x restores y and y deletes x: each waits for the other.
             const ErasedEvent x{hex(1), numbered(801), kLaptop.id, 1, kFirst, std::nullopt, {hex(2)}, ErasedKind::Restore};
             // On the laptop's chain the two are in order, x at sequence 1 and y at 2. The circle
             // closes because x names y as its parent.
             const ErasedEvent y{hex(2), numbered(802), kLaptop.id, 2, kFirst, hex(1), {hex(1)}, ErasedKind::Delete};
             // Neither x nor y is an event in the log; they enter the graph through the purge's
             // records.
             b.purge(kShack, kFirst, hex(2), {x, y});
         },
         "causal cycle"},
    };
    for (const Case& c : cases) {
        LogBuilder b;
        c.build(b);
        // Each case builds its own log, so one fault can't hide another.
        EXPECT_EQ(b.outcome_of(), c.expected) << c.name;
    }
}

TEST(VerifyBundle, LargeLogsAreCheckedInParallelWithTheSameAnswer) {
    LogBuilder b;
    // Odd numbers go to the shack and even ones to the laptop, which gives two chains of 350
    // events.
    for (uint32_t i = 0; i < 700; ++i) b.create(i % 2 ? kShack : kLaptop, numbered(i, 0xca));
    // Filled without a lock, which holds only as long as the progress callback is not called from
    // two threads at once.
    std::vector<std::tuple<uint8_t, uint64_t, uint64_t>> reports;
    const BundleReplay r = verify_bundle(
        b.context, b.log, [&](uint8_t stage, uint64_t done, uint64_t total) { reports.emplace_back(stage, done, total); });
    EXPECT_EQ(r.nodes.size(), 700u);
    EXPECT_EQ(r.views.size(), 700u);
    ASSERT_FALSE(reports.empty());
    // The final report has to reach the full total.
    EXPECT_EQ(reports.back(), std::make_tuple(uint8_t{1}, uint64_t{700}, uint64_t{700}));

    // Of two bad events, the first in log order is reported, whichever worker met it.
    LogBuilder bad = b;
    bad.log.events[650].signature[0] = bad.log.events[650].signature[0] == '0' ? '1' : '0';
    // Changing the body also spoils this event's signature, but the timestamp is checked first.
    // Event 100 comes before event 650, so its message is the answer even if another worker finds
    // the bad signature sooner.
    bad.log.events[100].body.timestamp = "yesterday";
    EXPECT_EQ(bad.outcome_of(), "invalid event timestamp");
}

TEST(VerifyBundle, OneProcessorAndManyGiveTheSameReplayAndTheSameFirstFailure) {
    LogBuilder b;
    std::vector<std::string> heads;
    // The digest of creation i is kept at index i, so updates can name their parents by contact
    // number.
    for (uint32_t i = 0; i < 1200; ++i) heads.push_back(b.create(i % 2 ? kShack : kLaptop, numbered(i, 0xcb)));
    for (uint32_t i = 0; i < 600; ++i) b.update(i % 3 ? kShack : kLaptop, numbered(i, 0xcb), heads[i]);
    // Chain-rule failures at several places in digest order: each node is checked on its own.
    LogBuilder bad = b;
    // Contacts 600 to 602 get a parent of 64 equal letters, which no event in the log has.
    for (uint32_t i = 0; i < 3; ++i) bad.update(kShack, numbered(600 + i, 0xcb), std::string(64, "abc"[i]));
    // Contacts 700 to 702 name the creations of 800 to 802, parents that exist but belong to other
    // contacts.
    for (uint32_t i = 0; i < 3; ++i) bad.update(kLaptop, numbered(700 + i, 0xcb), heads[800 + i]);

    std::optional<BundleReplay> first;
    std::optional<std::string> first_failure;
    for (const std::optional<unsigned> processors : {std::optional<unsigned>(1), std::optional<unsigned>(8)}) {
        // Holds the processor count for this round, so eight workers are tried even on a smaller
        // machine.
        ForcedProcessorCount forced(processors);
        const BundleReplay r = b.verify();
        // 1200 creations and 600 updates; the updates replace heads, so the views stay at one for
        // each contact.
        EXPECT_EQ(r.nodes.size(), 1800u);
        EXPECT_EQ(r.views.size(), 1200u);
        const std::string failure = bad.outcome_of();
        // The round with one processor sets the reference for the other.
        if (!first) {
            first = r;
            first_failure = failure;
            // Which of the two faults comes first depends on how the events hash, so either
            // message will do here, but the second round must give the same one.
            EXPECT_TRUE(failure == "missing QSO parent; retry complete sync" || failure == "parent belongs to different QSO")
                << failure;
            continue;
        }
        // Compared as a plain truth value, so a mismatch doesn't print 1800 nodes.
        EXPECT_TRUE(r.nodes == first->nodes);
        EXPECT_TRUE(r.views == first->views);
        EXPECT_TRUE(r.erased == first->erased);
        EXPECT_EQ(failure, *first_failure);
    }
}

}  // namespace
}  // namespace vantrel::store
