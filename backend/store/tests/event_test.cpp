/*
 * Fixes the JSON forms of store events to the byte, since an event's digest is taken over its
 * text. The writer tests hold the compact text, which keeps declared member order, and the
 * canonical text, which sorts keys, against literal texts and Python's output. The reader tests
 * feed parse_event and parse_change good, odd and broken input and compare whole error messages,
 * columns included. The last tests sign an event, read it back from both forms and check the
 * digests. Cases start from fixture events that the tests copy and change.
 */
#include "store/event.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "json/reader.h"
#include "json/writer.h"
#include "records_fixtures.h"
#include "testing/outcome.h"

namespace vantrel::store {
namespace {

using namespace testing;

// The fixture contact in compact form. It is pasted into many inputs below, and its size enters
// into their expected error columns.
const std::string kQso = model::compact_text(valid_qso());
// The parentheses matter: with braces the string would be the two characters '@' and 'a', as 64 is
// the code of '@'.
const std::string kDigestA(64, 'a');
const std::string kDigestB(64, 'b');

// Takes the second place in a chain: sequence 2, with one digest as both predecessor and only
// parent. The digest is made up, so no test may rely on it being the first event's real hash.
Event deletion_event() {
    Event e = created_event();
    e.sequence = 2;
    e.event_type = EventType::QsoDeleted;
    e.payload = Change::deletion();
    e.previous_event_hash = kDigestA;
    e.parents = {kDigestA};
    return e;
}

// A first event as a purge lists it: sequence 1, no predecessor, no parents, kind put. Callers
// change the kind and the links where they need another.
ErasedEvent erased(const std::string& digest) {
    return ErasedEvent{digest, kEventId, kDeviceId, 1, kContact, std::nullopt, {}, ErasedKind::Put};
}

TEST(EventForms, FirstEventInEveryForm) {
    const Event e = created_event();
    const std::string canonical = canonical_text(e);
    const std::string compact = compact_text(e);
    const std::string sorted = json::sorted(to_value(e));
    // rfind with position 0 can match only at the start, so this tests a prefix. Sorted keys begin
    // with collection_id and end with timestamp; declared order begins with format and ends with
    // parents.
    EXPECT_EQ(canonical.rfind("{\"collection_id\":", 0), 0u) << canonical;
    EXPECT_TRUE(canonical.ends_with(",\"timestamp\":\"2026-12-15T03:04:06Z\"}")) << canonical;
    EXPECT_EQ(compact.rfind("{\"format\":\"vantrel/event/1\",", 0), 0u) << compact;
    EXPECT_TRUE(compact.ends_with(",\"previous_event_hash\":null,\"parents\":[]}")) << compact;
    EXPECT_EQ(sorted, canonical);  // the reply form orders keys as the canonical text does
    // Null and the empty list are written out in all three forms. Leaving them out would change
    // the bytes that the digest is taken from.
    for (const std::string& text : {canonical, compact, sorted}) {
        EXPECT_NE(text.find("\"previous_event_hash\":null"), std::string::npos) << text;
        EXPECT_NE(text.find("\"parents\":[]"), std::string::npos) << text;
    }
}

TEST(EventForms, DeletePayloadHoldsKindAlone) {
    const Event e = deletion_event();
    // The brace and comma right after "delete" show that no qso member follows, not even a null
    // one.
    EXPECT_NE(canonical_text(e).find("\"payload\":{\"kind\":\"delete\"},"), std::string::npos);
    EXPECT_NE(compact_text(e).find("\"payload\":{\"kind\":\"delete\"},"), std::string::npos);
}

TEST(EventForms, PurgePayloadAndErasedEventOrders) {
    Event e = created_event();
    e.event_type = EventType::QsoPurged;
    e.payload = Change::purge({erased(kDigestA)});
    // An erased event has a member order of its own: digest first and kind last when compact,
    // device_id first and sequence last when sorted.
    const std::string compact = compact_text(e);
    EXPECT_NE(compact.find("\"payload\":{\"kind\":\"purge\",\"qso\":[{\"digest\":\"" + kDigestA +
                           "\",\"event_id\":\"e0000000-0000-4000-8000-000000000001\",\"device_id\":"),
              std::string::npos)
        << compact;
    // The ending }]} closes the erased event, the list and the payload in turn.
    EXPECT_NE(compact.find("\"previous_event_hash\":null,\"parents\":[],\"kind\":\"put\"}]}"), std::string::npos);
    const std::string canonical = canonical_text(e);
    EXPECT_NE(canonical.find("\"qso\":[{\"device_id\":"), std::string::npos) << canonical;
    EXPECT_NE(canonical.find("\"kind\":\"put\",\"parents\":[],\"previous_event_hash\":null,\"sequence\":1}]"), std::string::npos)
        << canonical;
}

// Every event type and erased kind with the members that may be null or empty both ways: the
// compact texts are fixed and read back as the events they were written from.
TEST(EventForms, EveryTypeIsWrittenInDeclaredOrder) {
    // This one purge gathers the edge values: all three erased kinds, parents out of order, and
    // empty strings where a digest would stand.
    Event purge = created_event();
    // The largest unsigned 64-bit value. A reader that went through a double would round it to
    // 18446744073709551616 and fail the comparison.
    purge.sequence = 18446744073709551615ull;
    purge.event_type = EventType::QsoPurged;
    ErasedEvent deleted = erased(kDigestB);
    deleted.kind = ErasedKind::Delete;
    deleted.previous_event_hash = kDigestA;
    deleted.parents = {kDigestA, kDigestB};
    ErasedEvent restored = erased("");
    restored.kind = ErasedKind::Restore;
    purge.payload = Change::purge({erased(kDigestA), deleted, restored});
    // An empty string is not null: it must be written as "" and read back as "", not as an absent
    // hash.
    purge.previous_event_hash = "";
    // Given as B before A and expected so in the text: parents are written in list order, not
    // sorted.
    purge.parents = {kDigestB, kDigestA};
    Event resolved = created_event();
    // The created event already carries a put, so only the type changes. The payload kind
    // therefore does not tell a resolved conflict from a creation or an update; event_type does.
    resolved.event_type = EventType::ConflictResolved;
    Event updated = deletion_event();
    updated.event_type = EventType::QsoUpdated;
    updated.payload = Change::put(valid_qso());
    Event restore = deletion_event();
    restore.event_type = EventType::QsoRestored;
    restore.payload = Change::restore(valid_qso());
    // %Q stands for the contact's compact text, %A and %B for the two digests.
    const auto fill = [](std::string text) {
        // Each mark is replaced until none is left. A value holding its own mark would keep the
        // inner loop running for ever, so the contact's text must not contain %Q. It must not
        // contain %A or %B either, as those are filled in after it.
        for (const auto& [mark, value] : {std::pair<std::string, std::string>{"%Q", kQso}, {"%A", kDigestA}, {"%B", kDigestB}})
            for (size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, mark.size(), value);
        return text;
    };
    // Neighbouring raw literals join into one string, so the line breaks and indentation here are
    // not part of the expected texts.
    const std::vector<std::pair<Event, std::string>> cases = {
        {purge, R"({"format":"vantrel/event/1","event_id":"e0000000-0000-4000-8000-000000000001",)"
                R"("collection_id":"11111111-2222-4333-8444-555555555555",)"
                R"("device_id":"0f0e0d0c-0b0a-4908-8706-050403020100","sequence":18446744073709551615,)"
                R"("timestamp":"2026-12-15T03:04:06Z","entity_id":"c0ffee00-0000-4000-8000-000000000001",)"
                R"("event_type":"qso.purged","payload":{"kind":"purge","qso":[{"digest":"%A",)"
                R"("event_id":"e0000000-0000-4000-8000-000000000001",)"
                R"("device_id":"0f0e0d0c-0b0a-4908-8706-050403020100","sequence":1,)"
                R"("entity_id":"c0ffee00-0000-4000-8000-000000000001","previous_event_hash":null,"parents":[],)"
                R"("kind":"put"},{"digest":"%B","event_id":"e0000000-0000-4000-8000-000000000001",)"
                R"("device_id":"0f0e0d0c-0b0a-4908-8706-050403020100","sequence":1,)"
                R"("entity_id":"c0ffee00-0000-4000-8000-000000000001","previous_event_hash":"%A","parents":["%A",)"
                R"("%B"],"kind":"delete"},{"digest":"","event_id":"e0000000-0000-4000-8000-000000000001",)"
                R"("device_id":"0f0e0d0c-0b0a-4908-8706-050403020100","sequence":1,)"
                R"("entity_id":"c0ffee00-0000-4000-8000-000000000001","previous_event_hash":null,"parents":[],)"
                R"("kind":"restore"}]},"previous_event_hash":"","parents":["%B","%A"]})"},
        {resolved, R"({"format":"vantrel/event/1","event_id":"e0000000-0000-4000-8000-000000000001",)"
                   R"("collection_id":"11111111-2222-4333-8444-555555555555",)"
                   R"("device_id":"0f0e0d0c-0b0a-4908-8706-050403020100","sequence":1,)"
                   R"("timestamp":"2026-12-15T03:04:06Z","entity_id":"c0ffee00-0000-4000-8000-000000000001",)"
                   R"("event_type":"conflict.resolved","payload":{"kind":"put","qso":%Q},"previous_event_hash":null,)"
                   R"("parents":[]})"},
        {updated, R"({"format":"vantrel/event/1","event_id":"e0000000-0000-4000-8000-000000000001",)"
                  R"("collection_id":"11111111-2222-4333-8444-555555555555",)"
                  R"("device_id":"0f0e0d0c-0b0a-4908-8706-050403020100","sequence":2,)"
                  R"("timestamp":"2026-12-15T03:04:06Z","entity_id":"c0ffee00-0000-4000-8000-000000000001",)"
                  R"("event_type":"qso.updated","payload":{"kind":"put","qso":%Q},"previous_event_hash":"%A",)"
                  R"("parents":["%A"]})"},
        {restore, R"({"format":"vantrel/event/1","event_id":"e0000000-0000-4000-8000-000000000001",)"
                  R"("collection_id":"11111111-2222-4333-8444-555555555555",)"
                  R"("device_id":"0f0e0d0c-0b0a-4908-8706-050403020100","sequence":2,)"
                  R"("timestamp":"2026-12-15T03:04:06Z","entity_id":"c0ffee00-0000-4000-8000-000000000001",)"
                  R"("event_type":"qso.restored","payload":{"kind":"restore","qso":%Q},"previous_event_hash":"%A",)"
                  R"("parents":["%A"]})"},
        {deletion_event(), R"({"format":"vantrel/event/1","event_id":"e0000000-0000-4000-8000-000000000001",)"
                           R"("collection_id":"11111111-2222-4333-8444-555555555555",)"
                           R"("device_id":"0f0e0d0c-0b0a-4908-8706-050403020100","sequence":2,)"
                           R"("timestamp":"2026-12-15T03:04:06Z","entity_id":"c0ffee00-0000-4000-8000-000000000001",)"
                           R"("event_type":"qso.deleted","payload":{"kind":"delete"},"previous_event_hash":"%A",)"
                           R"("parents":["%A"]})"},
    };
    for (const auto& [event, golden] : cases) {
        // Both checks are needed: this one catches a changed text, the next a member that is
        // written but not read back.
        EXPECT_EQ(compact_text(event), fill(golden));
        EXPECT_EQ(parse_event(compact_text(event)), event);
    }
}

// The canonical text is what an independent writer makes of the compact text with sorted keys.
TEST(EventForms, CanonicalMatchesIndependentWriter) {
    Event e = deletion_event();
    e.event_type = EventType::ConflictResolved;
    model::Qso q = valid_qso();
    // Quotes and the tab need escapes while the Polish letters must stay as they are; these are
    // places where two JSON writers can easily differ.
    q.comment = "zażółć \"quoted\"\ttab";
    q.fields = {{"Z_FIELD", "1"}, {"A_FIELD", "2"}};
    e.payload = Change::put(q);
    e.parents = {kDigestA, kDigestB};
    const std::string script = R"(
import sys, json
print(json.dumps(json.loads(sys.stdin.read()), sort_keys=True, separators=(",", ":"), ensure_ascii=False), end="")
)";
    EXPECT_EQ(run_python(script, compact_text(e)), canonical_text(e));
    // Reading the compact text and writing it canonically gives the maker's bytes.
    EXPECT_EQ(canonical_text(parse_event(compact_text(e))), canonical_text(e));
}

// Columns count from 1 and name the last character read. A zero-based find result plus the length
// of the found text is therefore the column of that text's last character; for the input true it
// is 4.
std::string at(size_t column) { return " at line 1 column " + std::to_string(column); }

struct ReadCase {
    const char* name;
    std::string text;
    std::string expected;
};

TEST(EventReaders, Event) {
    const Event e = created_event();
    std::string compact = compact_text(e);
    EXPECT_EQ(parse_event(compact), e);
    // Members in another order, previous_event_hash left out.
    const std::string without_previous = json::compact([&] {
        json::Value v = to_value(e);
        json::Value out = json::Value::object();
        // Walks backwards, so parents comes first and format last: members are matched by key, not
        // by place.
        for (auto it = v.members.rbegin(); it != v.members.rend(); ++it)
            if (it->key != "previous_event_hash") out.add(it->key, it->value);
        return out;
    }());
    EXPECT_EQ(parse_event(without_previous), e);
    EXPECT_NE(compact_text(parse_event(without_previous)).find("\"previous_event_hash\":null"), std::string::npos);

    // The array form: the values in declared order.
    json::Value arr = json::Value::array();
    // Without keys only the place tells the values apart, so all eleven must be there, the null
    // hash included.
    for (const auto& m : to_value(e).members) arr.push(m.value);
    EXPECT_EQ(parse_event(json::compact(arr)), e);

    // Changes the first occurrence only. The text looked for must occur, otherwise find gives npos
    // and replace throws std::out_of_range.
    auto replace = [&](const std::string& from, const std::string& to) {
        std::string t = compact;
        t.replace(t.find(from), from.size(), to);
        return t;
    };
    json::Value ten = arr;
    // Drops parents, the last value. The reader learns of the gap at the closing bracket, hence an
    // expected column equal to the length of the whole text.
    ten.items.pop_back();
    const std::string ten_text = json::compact(ten);
    const std::string made = replace("\"qso.created\"", "\"qso.made\"");
    // A type may also be written as an object with a single key and a null value. In
    // {"qso.created":1} the faulty 1 is the 16th character, which gives the offset used in the
    // table.
    const std::string with_one = replace("\"qso.created\"", "{\"qso.created\":1}");
    // Its error is expected at the plain find offset. As columns count from 1, that is the colon
    // ahead of the object, not its opening brace.
    const std::string two_keys = replace("\"qso.created\"", "{\"qso.created\":null,\"x\":null}");
    auto sequence = [&](const std::string& n) { return replace("\"sequence\":1", "\"sequence\":" + n); };
    // 11 is the length of "sequence": with quotes and colon, so the sum is the column of the
    // number's last character.
    auto after_sequence = [&](const std::string& n) {
        const std::string t = sequence(n);
        return at(t.find("\"sequence\":") + 11 + n.size());
    };
    const std::string parents_null = replace("\"parents\":[]", "\"parents\":null");
    const std::string parent_number = replace("\"parents\":[]", "\"parents\":[1]");
    // Unlike previous_event_hash, parents has no default: leaving it out is an error, reported at
    // the event's closing brace.
    const std::string no_parents = replace(",\"parents\":[]", "");
    // Reading checks form and type, not meaning: another format, sequence 0 and unsorted, repeated
    // or non-hex parents all pass. The sequence must be written as an integer, so 1e3 is refused
    // although it equals 1000. For the bad UUID, column 49 is the closing quote of "e0000000": 39
    // characters up to the colon after event_id, then 10 for the quoted value.
    const std::vector<ReadCase> cases{
        {"ten elements", ten_text, "invalid length 10, expected struct Event with 11 elements" + at(ten_text.size())},
        {"twelfth member", replace("{\"format\"", "{\"signature\":\"\",\"format\""),
         "unknown field `signature`, expected one of `format`, `event_id`, `collection_id`, `device_id`, `sequence`, "
         "`timestamp`, `entity_id`, `event_type`, `payload`, `previous_event_hash`, `parents` at line 1 column 12"},
        {"unknown type", made,
         "unknown variant `qso.made`, expected one of `qso.created`, `qso.updated`, `qso.deleted`, `qso.restored`, "
         "`conflict.resolved`, `qso.purged`" +
             at(made.find("\"qso.made\"") + 10)},
        {"type as object", replace("\"qso.created\"", "{\"qso.created\":null}"), "ok"},
        {"type object with value", with_one,
         "invalid type: integer `1`, expected unit" + at(with_one.find("{\"qso.created\":1}") + 16)},
        {"type object with two keys", two_keys,
         "invalid value: map, expected map with a single key" + at(two_keys.find("{\"qso.created\""))},
        {"other format reads", replace("vantrel/event/1", "vantrel/event/2"), "ok"},
        {"sequence zero", sequence("0"), "ok"},
        {"sequence max", sequence("18446744073709551615"), "ok"},
        {"sequence negative", sequence("-1"), "invalid value: integer `-1`, expected u64" + after_sequence("-1")},
        {"sequence fraction", sequence("1.5"), "invalid type: floating point `1.5`, expected u64" + after_sequence("1.5")},
        {"sequence exponent", sequence("1e3"), "invalid type: floating point `1000.0`, expected u64" + after_sequence("1e3")},
        {"odd parents read", replace("\"parents\":[]", "\"parents\":[\"zz\",\"b\",\"a\",\"a\"]"), "ok"},
        {"parents null", parents_null,
         "invalid type: null, expected a sequence" + at(parents_null.find("\"parents\":null") + 14)},
        {"parent a number", parent_number,
         "invalid type: integer `1`, expected a string" + at(parent_number.find("\"parents\":[1]") + 12)},
        {"bad uuid", replace("\"e0000000-0000-4000-8000-000000000001\"", "\"e0000000\""),
         "UUID parsing failed: invalid length: expected length 32 for simple format, found 8 at line 1 column 49"},
        {"not a record", "true", "invalid type: boolean `true`, expected struct Event at line 1 column 4"},
        {"missing parents", no_parents, "missing field `parents`" + at(no_parents.size())},
    };
    for (const ReadCase& c : cases) EXPECT_EQ(outcome([&] { parse_event(c.text); }), c.expected) << c.name;
}

TEST(EventReaders, ErasedEvent) {
    const Change purge = Change::purge({erased(kDigestA)});
    const std::string text = json::compact(to_value(purge));
    EXPECT_EQ(parse_change(text), purge);
    std::string bad = text;
    // The search text includes the closing brace, but only the 12 characters before it are
    // replaced, so the object stays closed.
    bad.replace(bad.find("\"kind\":\"put\"}"), 12, "\"kind\":\"purge\"");
    // Searches from the end, because the payload's own kind is also "purge" and stands earlier in
    // the text.
    EXPECT_EQ(outcome([&] { parse_change(bad); }),
              "unknown variant `purge`, expected one of `put`, `delete`, `restore`" + at(bad.rfind("\"kind\":\"purge\"") + 14));
    // The array form applies to erased events too, but needs all eight values. Column 28 is the
    // inner closing bracket, where the list turns out too short.
    EXPECT_EQ(outcome([] { parse_change("{\"kind\":\"purge\",\"qso\":[[\"d\"]]}"); }),
              "invalid length 1, expected struct ErasedEvent with 8 elements at line 1 column 28");
    EXPECT_EQ(outcome([] { parse_change("{\"kind\":\"purge\",\"qso\":[1]}"); }),
              "invalid type: integer `1`, expected struct ErasedEvent at line 1 column 24");
}

TEST(EventReaders, ChangeTable) {
    const Change put = Change::put(valid_qso());
    // In an object, an absent qso and a null one both read as this value, and other content is
    // refused. In the array form the null must be written out.
    const Change deletion = Change::deletion();
    // Some expected columns are sums. {"qso": has 7 characters, and 8 counts the closing brace as
    // well; {"kind":"put","qso": has 20, to which a comma and the repeated quoted key add 7 for
    // kind or 6 for qso.
    struct Case {
        const char* name;
        std::string text;
        std::string expected;  // "put", "delete", "purge" or the message
    };
    // With kind first, the content is read at once and a wrong type is reported on the spot. In
    // {"kind":"delete","qso":{}} that is column 23, the colon, as the brace is not yet consumed;
    // for the string "x" it is 26, the closing quote. With qso first, the content must wait until
    // kind is known, so {"qso":{},"kind":"delete"} fails at 26, its final brace.
    const std::vector<Case> cases{
        {"delete", "{\"kind\":\"delete\"}", "delete"},
        {"delete with null", "{\"kind\":\"delete\",\"qso\":null}", "delete"},
        {"null first", "{\"qso\":null,\"kind\":\"delete\"}", "delete"},
        {"delete as array", "[\"delete\",null]", "delete"},
        {"kind as object", "{\"kind\":{\"put\":null},\"qso\":" + kQso + "}", "put"},
        {"put", "{\"kind\":\"put\",\"qso\":" + kQso + "}", "put"},
        {"content first", "{\"qso\":" + kQso + ",\"kind\":\"put\"}", "put"},
        {"put as array", "[\"put\"," + kQso + "]", "put"},
        {"empty purge", "{\"kind\":\"purge\",\"qso\":[]}", "purge"},
        {"white space", " { \"kind\" : \"delete\" , \"qso\" : null } ", "delete"},
        {"delete with object", "{\"kind\":\"delete\",\"qso\":{}}",
         "invalid type: map, expected unit variant Change::Delete at line 1 column 23"},
        {"delete with array", "{\"kind\":\"delete\",\"qso\":[]}",
         "invalid type: sequence, expected unit variant Change::Delete at line 1 column 23"},
        {"delete with string", "{\"kind\":\"delete\",\"qso\":\"x\"}",
         "invalid type: string \"x\", expected unit variant Change::Delete at line 1 column 26"},
        {"delete with number", "{\"kind\":\"delete\",\"qso\":0}",
         "invalid type: integer `0`, expected unit variant Change::Delete at line 1 column 24"},
        {"delete with boolean", "{\"kind\":\"delete\",\"qso\":false}",
         "invalid type: boolean `false`, expected unit variant Change::Delete at line 1 column 28"},
        // Held content is read by the buffered rules, reported where the object ended.
        {"object first for delete", "{\"qso\":{},\"kind\":\"delete\"}",
         "invalid type: map, expected unit variant Change::Delete at line 1 column 26"},
        {"null first for put", "{\"qso\":null,\"kind\":\"put\"}",
         "invalid type: unit value, expected struct Qso at line 1 column 25"},
        {"delete array without content", "[\"delete\"]",
         "invalid length 1, expected adjacently tagged enum Change at line 1 column 10"},
        {"empty array", "[]", "invalid length 0, expected adjacently tagged enum Change at line 1 column 2"},
        {"surplus element", "[\"put\"," + kQso + ",1]", "trailing characters" + at(8 + kQso.size() + 1)},
        {"object kind in array", "[{\"put\":null}," + kQso + "]",
         "invalid type: map, expected variant identifier at line 1 column 1"},
        {"put without content", "{\"kind\":\"put\"}", "missing field `qso` at line 1 column 14"},
        {"content without kind", "{\"qso\":" + kQso + "}", "missing field `kind`" + at(8 + kQso.size())},
        {"empty object", "{}", "missing field `kind` at line 1 column 2"},
        {"kind twice", "{\"kind\":\"put\",\"kind\":\"put\"}", "duplicate field `kind` at line 1 column 20"},
        {"kind after content", "{\"kind\":\"put\",\"qso\":" + kQso + ",\"kind\":\"put\"}",
         "duplicate field `kind`" + at(20 + kQso.size() + 7)},
        {"qso twice", "{\"kind\":\"put\",\"qso\":" + kQso + ",\"qso\":" + kQso + "}",
         "duplicate field `qso`" + at(20 + kQso.size() + 6)},
        {"held qso twice", "{\"qso\":null,\"qso\":null}", "duplicate field `qso` at line 1 column 17"},
        {"third after held", "{\"qso\":null,\"kind\":\"delete\",\"qso\":null}", "duplicate field `qso` at line 1 column 33"},
        {"other key", "{\"kind\":\"put\",\"extra\":1}",
         "invalid value: string \"extra\", expected \"kind\" or \"qso\" at line 1 column 21"},
        {"unknown kind", "{\"kind\":\"erase\"}",
         "unknown variant `erase`, expected one of `put`, `delete`, `restore`, `purge` at line 1 column 15"},
        {"kind in other case", "{\"kind\":\"Put\"}",
         "unknown variant `Put`, expected one of `put`, `delete`, `restore`, `purge` at line 1 column 13"},
        {"not a change", "\"delete\"",
         "invalid type: string \"delete\", expected adjacently tagged enum Change at line 1 column 8"},
        {"broken after kind", "{\"kind\":\"delete\",", "EOF while parsing a value at line 1 column 17"},
        {"broken held content", "{\"qso\":[1,", "EOF while parsing a value at line 1 column 10"},
    };
    for (const Case& c : cases) {
        std::string got;
        // Success and failure end in one string, the kind's name or the message, so one comparison
        // serves the whole table. Only Error is caught; another exception type would fail the
        // test.
        try {
            const Change change = parse_change(c.text);
            got = std::string(change_kind_name(change.kind));
            // A name alone would not show lost or altered content, so put and delete are also
            // compared as whole values, whichever way the input was written. The empty purge is
            // checked by its kind only.
            if (change.kind == ChangeKind::Put) {
                EXPECT_EQ(change, put) << c.name;
            } else if (change.kind == ChangeKind::Delete) {
                EXPECT_EQ(change, deletion) << c.name;
            }
        } catch (const Error& e) {
            got = e.what();
        }
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

TEST(EventReaders, HeldContentInsideAnEvent) {
    // Inside an event the held content's message names where the payload object ended.
    std::string text = compact_text(created_event());
    // Must match the compact writer's output exactly, since the replacement below looks for it
    // literally.
    const std::string from = "\"payload\":{\"kind\":\"put\",\"qso\":" + kQso + "}";
    // With qso ahead of kind, the wrong call is noticed only once kind says put. The expected
    // column is that of the last brace here, although the faulty 1 stands earlier and the event's
    // text goes on afterwards.
    const std::string to = "\"payload\":{\"qso\":{\"call\":1},\"kind\":\"put\"}";
    text.replace(text.find(from), from.size(), to);
    EXPECT_EQ(outcome([&] { parse_event(text); }),
              "invalid type: integer `1`, expected a string" + at(text.find(to) + to.size()));
}

TEST(EventReaders, BufferedContentHasNoPositions) {
    // A value that is already parsed has no text to point into, so the messages known from the
    // table come without line and column.
    EXPECT_EQ(outcome([] { read_change_content(json::parse_value("{\"kind\":\"delete\",\"qso\":{}}")); }),
              "invalid type: map, expected unit variant Change::Delete");
    EXPECT_EQ(outcome([] { read_change_content(json::parse_value("[\"delete\"]")); }),
              "invalid length 1, expected adjacently tagged enum Change");
    // Member order and null content are treated as in the text reader, so both ways of reading
    // must agree on what they accept here.
    EXPECT_EQ(read_change_content(json::parse_value("{\"qso\":null,\"kind\":\"delete\"}")), Change::deletion());
    EXPECT_EQ(read_event_content(json::parse_value(compact_text(created_event()))), created_event());
}

TEST(EventSigned, RoundTripsAndDigest) {
    const SignedEvent signed_event = sign_event(deletion_event());
    const std::string canonical = crypto::write_signed_canonical(signed_event);
    const std::string compact = crypto::write_signed_compact(signed_event);
    // Both forms put body first; they differ inside it, where the canonical text sorts the keys
    // and the compact text keeps declared order.
    EXPECT_EQ(canonical.rfind("{\"body\":{\"collection_id\":", 0), 0u);
    EXPECT_EQ(compact.rfind("{\"body\":{\"format\":\"vantrel/event/1\",", 0), 0u);
    EXPECT_EQ(read_signed_event_json(canonical), signed_event);
    EXPECT_EQ(read_signed_event_json(compact), signed_event);
    EXPECT_EQ(read_signed_event_content(json::parse_value(compact)), signed_event);
    // An event read from compact text must give back the same canonical bytes, because its digest
    // is computed from those.
    EXPECT_EQ(crypto::write_signed_canonical(read_signed_event_json(compact)), canonical);

    // The digest is SHA-256 over the canonical text of the whole signed record, not of the body
    // alone. Python hashes the same bytes as an independent check, and the last comparison shows
    // that the compact text gives another value, so the two forms cannot stand in for each other.
    const std::string digest = event_digest(signed_event);
    EXPECT_EQ(digest,
              run_python("import hashlib,sys; print(hashlib.sha256(sys.stdin.buffer.read()).hexdigest(), end='')", canonical));
    EXPECT_NE(digest,
              run_python("import hashlib,sys; print(hashlib.sha256(sys.stdin.buffer.read()).hexdigest(), end='')", compact));
}

// Capital and small hex digits spell the same digest, so erased_digest_key must give one key for
// both. The folding stays in the key: reading leaves capitals alone, since changing them would
// alter the canonical text and with it the event's own digest.
TEST(EventDigests, ErasedDigestsFoldToLowerCase) {
    const std::string upper = "ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789";
    EXPECT_EQ(erased_digest_key(erased(upper)), "abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789");
    EXPECT_EQ(erased_digest_key(erased(kDigestA)), kDigestA);
    // The record itself keeps the text as signed.
    EXPECT_EQ(parse_change(json::compact(to_value(Change::purge({erased(upper)})))).erased[0].digest, upper);
}

}  // namespace
}  // namespace vantrel::store
