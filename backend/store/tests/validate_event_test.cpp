/*
 * Checks that validate_event accepts or refuses an event with the expected message, and which
 * message wins when an event breaks several rules at once. The table tests start from a fresh
 * valid creation event, change it, sign it afterwards and compare the outcome text, so a refusal
 * comes from the changed field and not from a stale signature. The cases with two faults fix an
 * order: envelope before limits, timestamp and limits before author, signature before payload,
 * payload before type, and type before parent order.
 */
#include "store/validate_event.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/uuid.h"
#include "records_fixtures.h"
#include "testing/outcome.h"

namespace vantrel::store {
namespace {

using namespace testing;

// The outcome text of a call that threw nothing; the texts below are compared whole, so rewording
// a message in the validator fails these tests.
constexpr const char* kOk = "ok";
constexpr const char* kEnvelope = "invalid event envelope";
constexpr const char* kTimestamp = "invalid event timestamp";
constexpr const char* kUtc = "event timestamp must be UTC and end in Z";
constexpr const char* kLimits = "invalid event limits";
constexpr const char* kAuthor = "event author not authorized";
constexpr const char* kPurge = "invalid purge";
constexpr const char* kMismatch = "event type does not match payload";
constexpr const char* kOrder = "parents must be sorted and unique";
constexpr const char* kCallsigns = "callsigns must be uppercase ASCII, digits or / (1..32 characters)";

// A digest text that sorts by `n`.
std::string digest(size_t n) {
    // 64 digits and the terminating zero.
    char buf[65];
    // Zero padding makes text order follow number order: 2 ends in "02" and 10 in "0a", where
    // unpadded "a" and "10" would sort the other way round.
    std::snprintf(buf, sizeof buf, "%064zx", n);
    return buf;
}

// Counts from 1 upwards, so the list is sorted and unique and a case that uses it can fail on the
// number of parents but not on their order.
std::vector<std::string> parents(size_t count) {
    std::vector<std::string> out;
    for (size_t i = 0; i < count; ++i) out.push_back(digest(i + 1));
    return out;
}

// A record that passes the purge checks as it stands: it names the test contact and has sequence
// 1, no predecessor and no parents. Cases spoil one part of a copy.
ErasedEvent erased_entry() {
    return ErasedEvent{
        digest(99),     Uuid::parse("e0000000-0000-4000-8000-0000000000ee"), kDeviceId, 1, kContact, std::nullopt, {},
        ErasedKind::Put};
}

// Gives the purge one parent, which the type rule needs, so that a refusal comes from the record
// list.
void make_purge(Event& e, std::vector<ErasedEvent> list) {
    e.event_type = EventType::QsoPurged;
    e.payload = Change::purge(std::move(list));
    e.parents = parents(1);
}

// Replaces type, payload and parents together, since the type rule judges the three as a set; the
// other fields keep their valid values.
void make(Event& e, EventType type, Change change, size_t parent_count) {
    e.event_type = type;
    e.payload = std::move(change);
    e.parents = parents(parent_count);
}

// The change is applied before signing, and the expected text is the whole message.
struct Case {
    const char* name;
    std::function<void(Event&)> change;
    std::string expected;
};

// Each case's event is signed by the test device after its change and validated with the
// signature checked.
void run(const std::vector<Case>& cases) {
    // The map holds a single device, so an event with another device id has an unknown author.
    const DeviceMap devices{{kDeviceId, test_device()}};
    const Context context = test_context();
    for (const Case& c : cases) {
        // Built anew for each case, so no change carries over to the next.
        Event e = created_event();
        c.change(e);
        const SignedEvent s = sign_event(e);
        EXPECT_EQ(outcome([&] { validate_event(s, devices, context, true); }), c.expected) << c.name;
    }
}

// A nil device id is not an envelope fault: it passes that check and is refused later, because the
// device map has no such author.
TEST(ValidateEvent, Envelope) {
    run({
        {"valid", [](Event&) {}, kOk},
        {"format with a space", [](Event& e) { e.format = "vantrel/event/1 "; }, kEnvelope},
        {"other collection", [](Event& e) { e.collection_id = Uuid::parse("99999999-2222-4333-8444-555555555555"); }, kEnvelope},
        {"nil event id", [](Event& e) { e.event_id = Uuid{}; }, kEnvelope},
        {"nil contact", [](Event& e) { e.entity_id = Uuid{}; }, kEnvelope},
        {"envelope before limits",
         [](Event& e) {
             // Both faults are refused when alone, so the envelope message shows which check comes
             // first.
             e.format = "";
             e.sequence = 0;
         },
         kEnvelope},
        {"nil device", [](Event& e) { e.device_id = Uuid{}; }, kAuthor},
    });
}

// Two messages are told apart: a text that does not read as a time, and one that reads well but
// does not end in a capital Z. "+00:00" names the same instant as "Z" and is still refused.
TEST(ValidateEvent, Timestamp) {
    // The text is captured by value because the returned function runs after this call has ended.
    auto at = [](std::string t) { return [t](Event& e) { e.timestamp = t; }; };
    run({
        {"upper T", at("2026-12-15T03:04:06Z"), kOk},
        {"lower t", at("2026-12-15t03:04:06Z"), kOk},
        {"space", at("2026-12-15 03:04:06Z"), kOk},
        {"fraction", at("2026-12-15T03:04:06.250Z"), kOk},
        {"leap second", at("2016-12-31T23:59:60Z"), kOk},
        {"zero offset", at("2026-12-15T03:04:06+00:00"), kUtc},
        {"lower z", at("2026-12-15T03:04:06z"), kUtc},
        {"other offset", at("2026-12-15T04:04:06+01:00"), kUtc},
        {"month 13", at("2026-13-15T03:04:06Z"), kTimestamp},
        {"no seconds", at("2026-12-15T03:04Z"), kTimestamp},
        {"empty", at(""), kTimestamp},
        {"29 February 2026", at("2026-02-29T03:04:06Z"), kTimestamp},
        {"before the author",
         [](Event& e) {
             // The author is unknown too, yet the timestamp is what gets reported.
             e.timestamp = "x";
             e.device_id = Uuid::random_v4();
         },
         kTimestamp},
    });
}

TEST(ValidateEvent, TimestampFailureCarriesTheReadersReason) {
    Event e = created_event();
    e.timestamp = "2026-13-15T03:04:06Z";
    try {
        // With the signature check off, the timestamp is still read.
        validate_event(sign_event(e), {{kDeviceId, test_device()}}, test_context(), false);
        FAIL() << "accepted";
    } catch (const Error& err) {
        EXPECT_STREQ(err.what(), kTimestamp);
        // An assertion that ends the test, because the next line dereferences the cause.
        ASSERT_NE(err.cause(), nullptr);
        EXPECT_STREQ(err.cause()->what(), "input is out of range");
    }
}

// Both bounds are inclusive: sequence 2000000 and 64 parents pass, one more of either fails. The
// 64 parents go on a conflict resolution, since a creation may have none. The 65 stay on a
// creation, which shows that the limit is checked before the type.
TEST(ValidateEvent, Limits) {
    run({
        {"sequence 0", [](Event& e) { e.sequence = 0; }, kLimits},
        {"sequence 2000001", [](Event& e) { e.sequence = 2'000'001; }, kLimits},
        {"sequence 2000000", [](Event& e) { e.sequence = 2'000'000; }, kOk},
        {"64 parents", [](Event& e) { make(e, EventType::ConflictResolved, Change::put(valid_qso()), 64); }, kOk},
        {"65 parents of a wrong type", [](Event& e) { e.parents = parents(65); }, kLimits},
        {"limits before the author",
         [](Event& e) {
             // The sequence is reported although the author is unknown as well.
             e.sequence = 0;
             e.device_id = Uuid::random_v4();
         },
         kLimits},
        {"unknown device", [](Event& e) { e.device_id = Uuid::random_v4(); }, kAuthor},
    });
}

TEST(ValidateEvent, Signature) {
    const DeviceMap devices{{kDeviceId, test_device()}};
    const Context context = test_context();
    SignedEvent forged = sign_event(created_event());
    // Always changes the digit: '0' becomes '1' and any other digit becomes '0'. The signature
    // stays well-formed hex and fails in verification, not in parsing.
    forged.signature[0] = forged.signature[0] == '0' ? '1' : '0';
    // The flag alone decides: the same forged event passes unchecked and fails when checked.
    EXPECT_EQ(outcome([&] { validate_event(forged, devices, context, false); }), kOk);
    EXPECT_EQ(outcome([&] { validate_event(forged, devices, context, true); }),
              "signature error: Verification equation was not satisfied");

    // Signed by another key: refused before the signature is looked at.
    const SignedEvent stranger = sign_event(created_event(), kOtherSecret);
    EXPECT_EQ(outcome([&] { validate_event(stranger, devices, context, true); }), "unexpected signing key");

    // The signature comes before the payload rules.
    Event bad_contact = created_event();
    // Lower case breaks the callsign rule, so this event has a payload fault besides the signature
    // spoiled below.
    bad_contact.payload.qso.call = "dl1xyz";
    SignedEvent bad = sign_event(bad_contact);
    bad.signature[0] = bad.signature[0] == '0' ? '1' : '0';
    EXPECT_EQ(outcome([&] { validate_event(bad, devices, context, true); }),
              "signature error: Verification equation was not satisfied");
    // Without the signature check the same event gets as far as its payload.
    EXPECT_EQ(outcome([&] { validate_event(bad, devices, context, false); }), kCallsigns);
}

TEST(ValidateEvent, Payload) {
    // Puts the altered record second, after a good one, so a check that looked at the first record
    // alone would miss it.
    auto erased_with = [](std::function<void(ErasedEvent&)> f) {
        return [f](Event& e) {
            ErasedEvent x = erased_entry();
            f(x);
            make_purge(e, {erased_entry(), x});
        };
    };
    run({
        {"bad contact of a wrong type",
         [](Event& e) {
             // Three parents do not fit a creation either; the payload rule is reported first.
             e.payload.qso.call = "dl1xyz";
             e.parents = parents(3);
         },
         kCallsigns},
        {"bad restored contact",
         [](Event& e) {
             model::Qso q = valid_qso();
             // An empty callsign falls under the same message as a lower-case one.
             q.station_callsign = "";
             make(e, EventType::QsoRestored, Change::restore(q), 1);
         },
         kCallsigns},
        {"empty purge", [](Event& e) { make_purge(e, {}); }, kPurge},
        {"1024 erased", [](Event& e) { make_purge(e, std::vector<ErasedEvent>(1024, erased_entry())); }, kOk},
        {"1025 erased", [](Event& e) { make_purge(e, std::vector<ErasedEvent>(1025, erased_entry())); }, kPurge},
        {"other contact", erased_with([](ErasedEvent& x) { x.entity_id = Uuid::random_v4(); }), kPurge},
        {"nil device", erased_with([](ErasedEvent& x) { x.device_id = Uuid{}; }), kPurge},
        {"sequence 0", erased_with([](ErasedEvent& x) { x.sequence = 0; }), kPurge},
        {"sequence 2000001", erased_with([](ErasedEvent& x) { x.sequence = 2'000'001; }), kPurge},
        {"sequence 2000000", erased_with([](ErasedEvent& x) { x.sequence = 2'000'000; }), kOk},
        {"64 parents", erased_with([](ErasedEvent& x) { x.parents = parents(64); }), kOk},
        {"65 parents", erased_with([](ErasedEvent& x) { x.parents = parents(65); }), kPurge},
        {"63 digits", erased_with([](ErasedEvent& x) { x.digest.pop_back(); }), kPurge},
        {"not hex", erased_with([](ErasedEvent& x) { x.digest[10] = 'g'; }), kPurge},
        {"upper-case digest", erased_with([](ErasedEvent& x) { x.digest = std::string(32, 'A') + std::string(32, 'f'); }), kOk},
        {"unread parts untested", erased_with([](ErasedEvent& x) {
             // Of a record's parents just the count is tested here: these are unsorted and not
             // digests, and pass, while 65 well-formed ones are refused.
             x.event_id = Uuid{};
             x.previous_event_hash = "?";
             x.parents = {"b", "a"};
         }),
         kOk},
        {"purge before type",
         [](Event& e) {
             // A purge without parents also breaks the type rule, so this shows that the list is
             // checked first.
             make_purge(e, {});
             e.parents.clear();
         },
         kPurge},
    });
}

TEST(ValidateEvent, TypeAndPayload) {
    const Change put = Change::put(valid_qso());
    const Change restore = Change::restore(valid_qso());
    const Change del = Change::deletion();
    const Change purge = Change::purge({erased_entry()});
    struct Row {
        EventType type;
        // A reference, so the changes declared above the table must outlive it.
        const Change& change;
        size_t parents;
        const char* expected;
    };
    // The rows tie each type to a payload and a parent count: a creation has none, an update,
    // deletion or restoration has one, a conflict resolution two or more, and a purge one or more.
    const std::vector<Row> rows{
        {EventType::QsoCreated, put, 0, kOk},
        {EventType::QsoCreated, put, 1, kMismatch},
        {EventType::QsoCreated, restore, 0, kMismatch},
        {EventType::QsoUpdated, put, 1, kOk},
        {EventType::QsoUpdated, put, 0, kMismatch},
        {EventType::QsoUpdated, put, 2, kMismatch},
        {EventType::QsoDeleted, del, 1, kOk},
        {EventType::QsoDeleted, put, 1, kMismatch},
        {EventType::QsoDeleted, del, 2, kMismatch},
        {EventType::QsoRestored, restore, 1, kOk},
        {EventType::QsoRestored, put, 1, kMismatch},
        {EventType::ConflictResolved, put, 2, kOk},
        {EventType::ConflictResolved, del, 2, kOk},
        {EventType::ConflictResolved, restore, 5, kOk},
        {EventType::ConflictResolved, del, 1, kMismatch},
        {EventType::ConflictResolved, purge, 2, kMismatch},
        {EventType::QsoPurged, purge, 0, kMismatch},
        {EventType::QsoPurged, purge, 1, kOk},
        {EventType::QsoPurged, purge, 3, kOk},
        {EventType::QsoPurged, del, 1, kMismatch},
    };
    std::vector<Case> cases;
    for (const Row& r : rows) {
        // The lambda refers into the rows, which must stay unmoved until run returns. Rows of one
        // type share a name, so a failure names the type and not the row.
        cases.push_back({event_type_name(r.type).data(), [&r](Event& e) { make(e, r.type, r.change, r.parents); }, r.expected});
    }
    run(cases);
}

// Parents are compared as byte strings and their form is not checked. A shorter text sorts before
// a longer one that it begins, and bytes count as unsigned: 0xC3 follows 'a', whereas as a signed
// char it would come first.
TEST(ValidateEvent, ParentOrder) {
    auto with_parents = [](std::vector<std::string> p) {
        return [p](Event& e) {
            // A conflict resolution takes two or more parents, so the type rule lets these lists
            // through to the order check.
            make(e, EventType::ConflictResolved, Change::deletion(), 0);
            e.parents = p;
        };
    };
    run({
        {"ascending", with_parents({digest(1), digest(2), digest(3)}), kOk},
        {"equal", with_parents({digest(1), digest(1)}), kOrder},
        {"descending", with_parents({digest(2), digest(1)}), kOrder},
        {"prefix first", with_parents({"ab", "abc"}), kOk},
        {"bytes unsigned", with_parents({"a", "\xC3\xA9"}), kOk},
        {"a single parent is never ordered",
         [](Event& e) {
             e.event_type = EventType::QsoUpdated;
             e.parents = {"zz-not-a-digest"};
         },
         kOk},
        {"type before order",
         [](Event& e) {
             // The event is still a creation, which may have no parents, so it breaks the type
             // rule as well as the order.
             e.parents = {digest(2), digest(1)};
         },
         kMismatch},
    });
}

}  // namespace
}  // namespace vantrel::store
