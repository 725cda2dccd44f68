/*
 * Pins down the JSON forms of devices, grants, contexts and revocations, the exact messages their
 * readers give, and the signing of grants and revocations. The form tests compare the compact,
 * canonical, sorted and indented texts of one value and read some of them back. The reader tests
 * are tables of input and expected outcome, run through one helper that turns an exception into
 * its message. The signed tests send envelopes through writing, reading and verifying, with Python
 * as an independent check of digest and signature. Expected columns are mostly computed from the
 * input text, so a changed input moves them along.
 */
#include "store/collection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/sign.h"
#include "json/reader.h"
#include "json/writer.h"
#include "records_fixtures.h"
#include "testing/outcome.h"

namespace vantrel::store {
namespace {

using namespace testing;

const std::string kKey(64, 'a');
const std::string kKey2(64, 'b');

Device plain_device() { return Device{kDeviceId, "Shack PC", kKey, kKey2}; }

// Compact text keeps the declared order and canonical text sorts the names. They agree here
// because id, name, signing_key, transport_key and collection, device are declared alphabetically;
// a new member declared out of that order would break the equality.
TEST(CollectionForms, DeviceAndGrantAreAlreadyCanonical) {
    const Grant grant{kCollection, plain_device()};
    const std::string compact = json::compact(to_value(grant));
    EXPECT_EQ(compact,
              "{\"collection\":\"11111111-2222-4333-8444-555555555555\",\"device\":{\"id\":\"0f0e0d0c-0b0a-"
              "4908-8706-050403020100\",\"name\":\"Shack PC\",\"signing_key\":\"" +
                  kKey + "\",\"transport_key\":\"" + kKey2 + "\"}}");
    EXPECT_EQ(json::canonical(to_value(grant)), compact);
    EXPECT_EQ(json::canonical(to_value(grant.device)), json::compact(to_value(grant.device)));
}

TEST(CollectionForms, NameEscapesInEveryForm) {
    Device d = plain_device();
    // The name holds a quote and a tab, which must be escaped, and a non-ASCII letter, which must
    // stay as its UTF-8 bytes.
    d.name = "Ja\"n\tł";
    const std::string expected = "\"name\":\"Ja\\\"n\\tł\"";
    for (const std::string& text :
         {json::compact(to_value(d)), json::canonical(to_value(d)), json::sorted(to_value(d)), json::indented(to_value(d))}) {
        // The first 7 characters are the quoted member name and its colon. Name and value are
        // searched for apart because the indented form puts a space between them.
        EXPECT_NE(text.find(expected.substr(0, 7)), std::string::npos) << text;
        EXPECT_NE(text.find("Ja\\\"n\\tł\""), std::string::npos) << text;
    }
    EXPECT_EQ(parse_device(json::compact(to_value(d))), d);
}

TEST(CollectionForms, ContextOrders) {
    // A context is declared with collection before authority, against the alphabet, so here the
    // declared and the sorted order can be told apart.
    const Context c{kCollection, kKey};
    const std::string compact = json::compact(to_value(c));
    EXPECT_EQ(compact, "{\"collection\":\"11111111-2222-4333-8444-555555555555\",\"authority\":\"" + kKey + "\"}");
    EXPECT_EQ(json::canonical(to_value(c)),
              "{\"authority\":\"" + kKey + "\",\"collection\":\"11111111-2222-4333-8444-555555555555\"}");
    // rfind with position 0 can match only at the start, so this tests the prefix: authority has
    // to come first.
    EXPECT_EQ(json::sorted(to_value(c)).rfind("{\"authority\":", 0), 0u);
    EXPECT_EQ(json::indented(to_value(c)),
              "{\n  \"collection\": \"11111111-2222-4333-8444-555555555555\",\n  \"authority\": \"" + kKey + "\"\n}");
}

TEST(CollectionForms, RevocationAtSequenceZero) {
    // With no hash the member is still written, as null. Canonical order also swaps the last two
    // members, since through_hash sorts before through_sequence.
    const Revocation r{kCollection, kDeviceId, 0, std::nullopt};
    const std::string ids =
        "\"collection\":\"11111111-2222-4333-8444-555555555555\",\"device\":\"0f0e0d0c-0b0a-4908-"
        "8706-050403020100\"";
    EXPECT_EQ(json::compact(to_value(r)), "{" + ids + ",\"through_sequence\":0,\"through_hash\":null}");
    EXPECT_EQ(json::canonical(to_value(r)), "{" + ids + ",\"through_hash\":null,\"through_sequence\":0}");
    EXPECT_EQ(parse_revocation(json::compact(to_value(r))), r);
}

TEST(CollectionForms, EveryMemberInDeclaredOrder) {
    const std::string ids =
        "\"collection\":\"11111111-2222-4333-8444-555555555555\",\"device\":\"0f0e0d0c-0b0a-4908-8706-050403020100\"";
    EXPECT_EQ(json::compact(to_value(Revocation{kCollection, kDeviceId, 7, ""})),
              "{" + ids + ",\"through_sequence\":7,\"through_hash\":\"\"}");
    EXPECT_EQ(json::compact(to_value(Device{Uuid{}, "", "", ""})),
              R"({"id":"00000000-0000-0000-0000-000000000000","name":"","signing_key":"","transport_key":""})");
    EXPECT_EQ(json::compact(to_value(Context{Uuid{}, ""})),
              R"({"collection":"00000000-0000-0000-0000-000000000000","authority":""})");
    // The envelope of a grant as it is signed and as it is sent.
    const SignedGrant grant{Grant{kCollection, plain_device()}, "c", "s"};
    const std::string body = json::compact(to_value(grant.body));
    // Compact keeps signer before signature, while canonical turns them round because signa sorts
    // before signe. The body text is the same in both, as a grant is already in canonical order.
    EXPECT_EQ(crypto::write_signed_compact(grant), "{\"body\":" + body + ",\"signer\":\"c\",\"signature\":\"s\"}");
    EXPECT_EQ(crypto::write_signed_canonical(grant), "{\"body\":" + body + ",\"signature\":\"s\",\"signer\":\"c\"}");
}

TEST(CollectionForms, LargestSequenceRoundTrips) {
    const Revocation r{kCollection, kDeviceId, UINT64_MAX, kKey};
    const std::string text = json::compact(to_value(r));
    // This number needs all 64 bits, and a reader or writer going through a double would round it.
    // The comma in the pattern makes sure no digit follows.
    EXPECT_NE(text.find("\"through_sequence\":18446744073709551615,"), std::string::npos);
    EXPECT_EQ(parse_revocation(text), r);
}

TEST(CollectionForms, DeviceDigestIsSha256OfCanonicalText) {
    const Device d = plain_device();
    const std::string text = json::canonical(to_value(d));
    // Python hashes the raw bytes from its standard input, so the expected value shares no code
    // with device_digest. The empty end keeps a newline out of the output, which is compared
    // whole.
    const std::string expected =
        run_python("import hashlib,sys; print(hashlib.sha256(sys.stdin.buffer.read()).hexdigest(), end='')", text);
    EXPECT_EQ(device_digest(d), expected);
}

// One row of a reader table. Messages are compared whole, position included, so any change of
// wording or column shows up.
struct ReadCase {
    const char* name;
    std::string text;
    std::string expected;  // "ok" or the message
};

// Columns count from 1. The line is fixed at 1, so table inputs that use this helper must not
// contain a newline before the failure.
std::string at(size_t column) { return " at line 1 column " + std::to_string(column); }

// Uses EXPECT, so one failing row does not hide the others; the name tells which row it was.
template <class Parse>
void run(const std::vector<ReadCase>& cases, Parse parse) {
    for (const ReadCase& c : cases) EXPECT_EQ(outcome([&] { parse(c.text); }), c.expected) << c.name;
}

const std::string kId = "\"0f0e0d0c-0b0a-4908-8706-050403020100\"";
const std::string kCol = "\"11111111-2222-4333-8444-555555555555\"";
// Built from kKey at start-up. Objects in one source file are initialized in the order they are
// defined, so kKey has to stay above this line.
const std::string kQKey = "\"" + kKey + "\"";

TEST(CollectionReaders, Device) {
    const std::string obj =
        "{\"id\":" + kId + ",\"name\":\"Shack PC\",\"signing_key\":" + kQKey + ",\"transport_key\":\"" + kKey2 + "\"}";
    // The array form carries the same members by position, in declared order and without names.
    const std::string arr = "[" + kId + ",\"Shack PC\"," + kQKey + ",\"" + kKey2 + "\"]";
    EXPECT_EQ(parse_device(obj), plain_device());
    EXPECT_EQ(parse_device(arr), plain_device());
    EXPECT_EQ(parse_device(" \n" + arr + "\t\r\n "), plain_device());
    // The fifth element is reported where it begins: the text ends in 1 and a bracket, so size - 1
    // is the column of the 1.
    const std::string five = "[" + kId + ",\"n\",\"k\",\"t\",1]";
    const std::string three = "[" + kId + ",\"n\",\"k\"]";
    // Member names are matched with their case. The column is that of the name's closing quote:
    // the name starts at index 45, and adding its 6 characters gives column 51.
    const std::string other_case = "{\"id\":" + kId + ",\"Name\":\"x\"}";
    // Two members are absent, but only the first in declared order, signing_key, is named, and the
    // column is that of the closing brace.
    const std::string missing = "{\"id\":" + kId + ",\"name\":\"a\"}";
    // The last group has 11 digits instead of 12. Groups are counted from 0 in the message, which
    // makes it group 4.
    const std::string short_id = "{\"id\":\"0f0e0d0c-0b0a-4908-8706-05040302010\"}";
    run(
        {
            {"five elements", five, "trailing characters" + at(five.size() - 1)},
            {"three elements", three, "invalid length 3, expected struct Device with 4 elements" + at(three.size())},
            {"key in other case", other_case,
             "unknown field `Name`, expected one of `id`, `name`, `signing_key`, `transport_key`" +
                 at(other_case.find("\"Name\"") + 6)},
            {"twice", "{\"name\":\"a\",\"name\":\"b\"}", "duplicate field `name` at line 1 column 18"},
            {"missing keys", missing, "missing field `signing_key`" + at(missing.size())},
            {"name null", "{\"name\":null}", "invalid type: null, expected a string at line 1 column 12"},
            {"not a record", "\"x\"", "invalid type: string \"x\", expected struct Device at line 1 column 3"},
            {"uuid of 35", short_id,
             "UUID parsing failed: invalid group length in group 4: expected 12, found 11" + at(short_id.size() - 1)},
            {"trailing value", obj + " 1", "trailing characters" + at(obj.size() + 2)},
            {"keys in capitals are read", "[" + kId + ",\"\",\"ABC\",\"\"]", "ok"},
        },
        parse_device);
}

TEST(CollectionReaders, UuidFormsAreWrittenBackCanonically) {
    for (const std::string id : {"0F0E0D0C-0B0A-4908-8706-050403020100", "0f0e0d0c0b0a49088706050403020100",
                                 "{0f0e0d0c-0b0a-4908-8706-050403020100}", "urn:uuid:0f0e0d0c-0b0a-4908-8706-050403020100"}) {
        const Device d = parse_device("[\"" + id + "\",\"Shack PC\"," + kQKey + ",\"" + kKey2 + "\"]");
        // Capitals, no hyphens, braces and the urn prefix all read as the same id. It is written
        // back in lower case with hyphens, so the canonical text does not depend on the spelling
        // received.
        EXPECT_EQ(d, plain_device()) << id;
        EXPECT_NE(json::canonical(to_value(d)).find("\"id\":" + kId), std::string::npos) << id;
    }
}

TEST(CollectionReaders, Grant) {
    const std::string device_arr = "[" + kId + ",\"Shack PC\"," + kQKey + ",\"" + kKey2 + "\"]";
    const Grant expected{kCollection, plain_device()};
    // The two forms can be mixed: here an object holds its device as an array.
    EXPECT_EQ(parse_grant("{\"collection\":" + kCol + ",\"device\":" + device_arr + "}"), expected);
    EXPECT_EQ(parse_grant("[" + kCol + "," + device_arr + "]"), expected);
    const std::string third = "{\"collection\":" + kCol + ",\"device\":" + device_arr + ",\"x\":1}";
    // This text also lacks the collection and most of the device, but reading stops at the unknown
    // name, so the missing members are not reported.
    const std::string extra = "{\"device\":{\"id\":" + kId + ",\"extra\":1}}";
    const std::string no_transport = "{\"device\":{\"id\":" + kId + ",\"name\":\"a\",\"signing_key\":\"k\"}}";
    const std::string one = "[" + kCol + "]";
    run(
        {
            {"third key", third, "unknown field `x`, expected `collection` or `device`" + at(third.find("\"x\"") + 3)},
            {"device extra key", extra,
             "unknown field `extra`, expected one of `id`, `name`, `signing_key`, `transport_key`" +
                 at(extra.find("\"extra\"") + 7)},
            {"device missing key", no_transport, "missing field `transport_key`" + at(no_transport.size() - 1)},
            {"device a string", "{\"device\":\"x\"}", "invalid type: string \"x\", expected struct Device at line 1 column 13"},
            {"one element", one, "invalid length 1, expected struct Grant with 2 elements" + at(one.size())},
        },
        parse_grant);
}

TEST(CollectionReaders, ContextAndRevocation) {
    EXPECT_EQ(parse_context("{\"authority\":" + kQKey + ",\"collection\":" + kCol + "}"), (Context{kCollection, kKey}));
    const Revocation none{kCollection, kDeviceId, 0, std::nullopt};
    // A missing through_hash reads as no hash, just like null. That holds for the object form
    // only: an array of three elements is refused for its length, and a missing through_sequence
    // is an error.
    EXPECT_EQ(parse_revocation("{\"through_sequence\":0,\"device\":" + kId + ",\"collection\":" + kCol + "}"), none);
    EXPECT_EQ(parse_revocation("[" + kCol + "," + kId + ",0,null]"), none);
    run(
        {
            {"null authority", "{\"authority\":null}", "invalid type: null, expected a string at line 1 column 17"},
            {"a number", "7", "invalid type: integer `7`, expected struct Context at line 1 column 1"},
        },
        parse_context);
    // The sequence is the last member, so only the closing brace follows it and the column can be
    // counted back from the end of the text whatever the number's length.
    auto with_sequence = [&](const std::string& n) {
        return "{\"collection\":" + kCol + ",\"device\":" + kId + ",\"through_sequence\":" + n + "}";
    };
    // Integer messages are reported just after the number.
    auto after = [&](const std::string& n) { return at(with_sequence(n).size() - 1); };
    const std::string three = "[" + kCol + "," + kId + ",0]";
    const std::string no_sequence = "{\"collection\":" + kCol + ",\"device\":" + kId + "}";
    // Only a plain integer from 0 to UINT64_MAX is taken. 1e3 is refused although it equals 1000,
    // because an exponent makes it floating point, and 18446744073709551616, one above the
    // maximum, is read as floating point instead of wrapping to 0.
    run(
        {
            {"three elements", three, "invalid length 3, expected struct Revocation with 4 elements" + at(three.size())},
            {"negative", with_sequence("-1"), "invalid value: integer `-1`, expected u64" + after("-1")},
            {"fraction", with_sequence("1.5"), "invalid type: floating point `1.5`, expected u64" + after("1.5")},
            {"exponent", with_sequence("1e3"), "invalid type: floating point `1000.0`, expected u64" + after("1e3")},
            {"quoted", with_sequence("\"3\""), "invalid type: string \"3\", expected u64" + after("\"3\"")},
            {"too large", with_sequence("18446744073709551616"),
             "invalid type: floating point `1.8446744073709552e19`, expected u64" + after("18446744073709551616")},
            {"missing sequence", no_sequence, "missing field `through_sequence`" + at(no_sequence.size())},
        },
        parse_revocation);
}

TEST(CollectionSigned, GrantRoundTripsAndVerifies) {
    const Grant grant{kCollection, test_device()};
    const SignedGrant signed_grant = crypto::sign_record(grant, kAuthoritySecret, crypto::tag::kGrant);
    const std::string canonical = crypto::write_signed_canonical(signed_grant);
    const std::string compact = crypto::write_signed_compact(signed_grant);
    EXPECT_EQ(canonical.rfind("{\"body\":{\"collection\":", 0), 0u);
    // The two texts differ in the order of signer and signature, yet both must give the same
    // envelope, as must the reader that works on an already parsed value.
    EXPECT_EQ(read_signed_grant_json(canonical), signed_grant);
    EXPECT_EQ(read_signed_grant_json(compact), signed_grant);
    EXPECT_EQ(read_signed_grant_content(json::parse_value(compact)), signed_grant);
    // The envelope verified is the one read back from text, so the check covers writing and
    // reading as well as signing.
    EXPECT_EQ(
        outcome([&] { crypto::verify_record(read_signed_grant_json(canonical), test_context().authority, crypto::tag::kGrant); }),
        "ok");

    // An independent Ed25519: the signature covers the tag, one zero byte and the canonical body.
    const std::string script = R"(
import sys, json, nacl.signing
env = json.loads(sys.stdin.read())
body = json.dumps(env["body"], sort_keys=True, separators=(",", ":"), ensure_ascii=False).encode()
key = nacl.signing.VerifyKey(bytes.fromhex(env["signer"]))
key.verify(b"vantrel/grant/1\x00" + body, bytes.fromhex(env["signature"]))
print("verified", end="")
)";
    // Python gets the compact text and builds the canonical body itself by sorting names, dropping
    // spaces and keeping non-ASCII characters. Its verify raises on a bad signature, so the word
    // is printed only after success.
    EXPECT_EQ(run_python(script, compact), "verified");
}

TEST(CollectionSigned, RevocationRoundTrips) {
    const Revocation revocation{kCollection, kDeviceId, 0, std::nullopt};
    const SignedRevocation signed_rev = crypto::sign_record(revocation, kAuthoritySecret, crypto::tag::kRevocation);
    const std::string canonical = crypto::write_signed_canonical(signed_rev);
    // The closing brace in the pattern shows that through_sequence ends the body, with the absent
    // hash written as null before it.
    EXPECT_NE(canonical.find("\"through_hash\":null,\"through_sequence\":0}"), std::string::npos);
    EXPECT_EQ(read_signed_revocation_json(canonical), signed_rev);
    EXPECT_EQ(read_signed_revocation_content(json::parse_value(crypto::write_signed_compact(signed_rev))), signed_rev);
    EXPECT_EQ(outcome([&] { crypto::verify_record(signed_rev, test_context().authority, crypto::tag::kRevocation); }), "ok");
    // Signed as a grant, it does not verify as a revocation.
    const SignedRevocation wrong_tag = crypto::sign_record(revocation, kAuthoritySecret, crypto::tag::kGrant);
    // Body and key are the same as before and only the tag differs. As the tag is part of the
    // signed bytes, a signature made for one kind of record cannot pass for another.
    EXPECT_EQ(outcome([&] { crypto::verify_record(wrong_tag, test_context().authority, crypto::tag::kRevocation); }),
              "signature error: Verification equation was not satisfied");
}

TEST(CollectionSigned, BodyFailureIsTheEnvelopeFailure) {
    // The body's message comes through unwrapped, and its column counts from the start of the
    // whole envelope: the 7 is the 23rd character.
    EXPECT_EQ(outcome([] { read_signed_grant_json("{\"body\":{\"collection\":7},\"signer\":\"\",\"signature\":\"\"}"); }),
              "invalid type: integer `7`, expected a formatted UUID string at line 1 column 23");
    // Buffered content carries no position; null reads as a unit value there.
    EXPECT_EQ(outcome([] { read_signed_revocation_content(json::parse_value("{\"body\":null}")); }),
              "invalid type: unit value, expected struct Revocation");
}

}  // namespace
}  // namespace vantrel::store
