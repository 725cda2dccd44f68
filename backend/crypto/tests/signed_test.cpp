/*
 * Pins how signed envelopes are written and read, using a small body kind, Note, as the payload.
 * Many cases start from sample(), which signs one note with a fixed key; they write it in one of
 * the forms and read it back through note_record(), the schema that supplies the body's rules.
 * Expected texts are assembled around the sample's own signature, so they fix layout, member order
 * and error wording rather than signature bytes. Later cases put envelopes inside lists and larger
 * records, where the same rules have to hold. The tests share constant data only and do not depend
 * on each other's order.
 */
#include "crypto/signed.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "crypto/sign.h"
#include "json/decode.h"
#include "base/error.h"
#include "json/reader.h"
#include "json/writer.h"
#include "testing/outcome.h"

namespace vantrel::crypto::signed_test {

// A small body kind with the two hooks every record kind has: to_value and a record reader.
struct Note {
    std::string name;
    // Left out of the JSON when empty, so a note named x with no count is written as {"name":"x"}.
    std::optional<uint64_t> count;
    bool operator==(const Note&) const = default;
};

// Members are added as name, then count. That is not alphabetical order, which lets the tests tell
// a writer that keeps insertion order from one that sorts.
json::Value to_value(const Note& n) {
    json::Value v = json::Value::object();
    v.add("name", json::Value::string(n.name));
    if (n.count) v.add("count", json::Value::from_u64(*n.count));
    return v;
}

// The record is built on the first call and lives until the program ends, so rules made from the
// reference stay valid. Presence::Absent lets a body omit count, as the short bodies below do; a
// body without name is an error.
const json::Record<Note>& note_record() {
    static const json::Record<Note> rec{
        "Note",
        {json::field("name", &Note::name, json::rule::text()),
         json::field("count", &Note::count, json::rule::optional(json::rule::u64()), json::Presence::Absent)}};
    return rec;
}

namespace {

using vantrel::testing::outcome;

const std::string kSecret = "9d68b2611d09c6f951f6cec145ff2f35cd9047342d34e1508eb9f3485dc22c1f";
// Expected as the signer text of every envelope that sample() makes with kSecret, so the two
// constants must be changed together.
const std::string kPublic = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";

// The name holds both letters outside ASCII and quotation marks, so each round trip covers
// multi-byte UTF-8 and escaping at once.
Signed<Note> sample() { return sign_record(Note{"Zażółć \"1\"", 7}, kSecret, tag::kPreset); }

TEST(SignedWriters, MemberOrderOfEachForm) {
    const Signed<Note> s = sample();
    // The same body in two orders: body_c sorted, as the canonical form needs, and body_d in the
    // order to_value adds the members. The envelope follows suit: canonical puts signature before
    // signer, compact and pretty put signer first.
    const std::string body_c = R"({"count":7,"name":"Zażółć \"1\""})";
    const std::string body_d = R"({"name":"Zażółć \"1\"","count":7})";
    EXPECT_EQ(write_signed_canonical(s),
              "{\"body\":" + body_c + ",\"signature\":\"" + s.signature + "\",\"signer\":\"" + kPublic + "\"}");
    EXPECT_EQ(write_signed_compact(s),
              "{\"body\":" + body_d + ",\"signer\":\"" + kPublic + "\",\"signature\":\"" + s.signature + "\"}");
    EXPECT_EQ(write_signed_pretty(s),
              "{\n  \"body\": {\n    \"name\": \"Zażółć \\\"1\\\"\",\n    \"count\": 7\n  },\n"
              "  \"signer\": \"" +
                  kPublic + "\",\n  \"signature\": \"" + s.signature + "\"\n}");

    // The value form is already in canonical order at both levels, which is why the body's first
    // member is count and why compact, which keeps the order it is given, yields the canonical
    // text.
    const json::Value reply = signed_to_value(s);
    ASSERT_EQ(reply.members.size(), 3u);
    EXPECT_EQ(reply.members[0].key, "body");
    EXPECT_EQ(reply.members[1].key, "signature");
    EXPECT_EQ(reply.members[2].key, "signer");
    EXPECT_EQ(reply.members[0].value.members[0].key, "count");
    EXPECT_EQ(json::compact(reply), write_signed_canonical(s));
    EXPECT_EQ(json::sorted(reply), write_signed_canonical(s));
}

TEST(SignedWriters, NestedEnvelopeTakesTheEnclosingForm) {
    const Signed<Note> s = sample();
    json::Value doc = json::Value::object();
    doc.add("kind", json::Value::string("signed"));
    // to_value leaves the envelope in declaration order, and the writer of the outer document
    // decides the final order. Canonical therefore sorts inside pack too, while compact keeps
    // signer before signature.
    doc.add("pack", to_value(s));
    EXPECT_EQ(json::canonical(doc), "{\"kind\":\"signed\",\"pack\":" + write_signed_canonical(s) + "}");
    EXPECT_EQ(json::compact(doc), "{\"kind\":\"signed\",\"pack\":" + write_signed_compact(s) + "}");
    // One level deeper inside an indented document: member lines of the body start with six spaces.
    EXPECT_NE(json::indented(doc).find("\n  \"pack\": {\n    \"body\": {\n      \"name\""), std::string::npos);
}

TEST(SignedWriters, CanonicalTextAndDigestSurviveEveryForm) {
    const Signed<Note> s = sample();
    const std::string stored = write_signed_canonical(s);
    // All four layouts must lead back to one canonical text. The digest is the SHA-256 of that
    // text, so it cannot depend on the layout the envelope arrived in.
    for (const std::string& text :
         {write_signed_compact(s), write_signed_pretty(s), stored, json::indented(signed_to_value(s))}) {
        const Signed<Note> back = read_signed_json(text, note_record());
        EXPECT_EQ(back, s);
        EXPECT_EQ(write_signed_canonical(back), stored);
        EXPECT_EQ(signed_digest(back), sha256_hex(stored));
    }
    // Whatever the envelope holds is written back unchanged, capitals included.
    Signed<Note> odd = s;
    // Neither value could come from signing; reading and writing must pass them through without
    // normalising the case or rejecting the length.
    odd.signer = "ABC";
    odd.signature = "";
    EXPECT_EQ(read_signed_json(write_signed_compact(odd), note_record()), odd);
}

TEST(SignedReader, ObjectAndArrayForms) {
    const Signed<Note> s = sample();
    const std::string body = R"({"name":"Zażółć \"1\"","count":7})";
    const std::string sg = "\"" + s.signer + "\"";
    const std::string sig = "\"" + s.signature + "\"";
    for (const std::string& text : {
             "{\"signature\":" + sig + ",\"body\":" + body + ",\"signer\":" + sg + "}",
             "{\"signature\":" + sig + ",\"signer\":" + sg + ",\"body\":" + body + "}",
             "[" + body + "," + sg + "," + sig + "]",
             "{\"body\":" + body + ",\"sign\\u0065r\":" + sg + ",\"signature\":" + sig + "}",
             " \t\r\n{\"body\":[\"Zażółć \\\"1\\\"\",7],\"signer\":" + sg + ",\"signature\":" + sig + "} \n\n",
         }) {
        EXPECT_EQ(read_signed_json(text, note_record()), s) << text;
    }
    // Neither signer nor signature is checked here.
    for (const char* signer : {"", "ABC", "d75a98"}) {
        // The body also omits count, so this covers an absent optional member along the way.
        const std::string text =
            std::string("{\"body\":{\"name\":\"x\"},\"signer\":\"") + signer + "\",\"signature\":\"not hex\"}";
        const Signed<Note> got = read_signed_json(text, note_record());
        EXPECT_EQ(got.signer, signer);
        EXPECT_EQ(got.signature, "not hex");
    }
}

TEST(SignedReader, Refusals) {
    struct Case {
        std::string text, error;
    };
    // Twelve characters long, which helps in checking the columns below: after {"body": the body
    // fills columns 9 to 20, so a closing brace right behind it is column 21.
    const std::string b = R"({"name":"x"})";
    // Columns count from 1 and point at the last character read when the error was found. A
    // repeated body key is refused at column 27, the closing quote of the second key, before its
    // value is read. A missing member is known only at the closing brace, as at column 17 of
    // {"signature":"g"}. Keys are case-sensitive.
    const Case cases[] = {
        {"null", "invalid type: null, expected struct Signed at line 1 column 4"},
        {"\"x\"", "invalid type: string \"x\", expected struct Signed at line 1 column 3"},
        {"5", "invalid type: integer `5`, expected struct Signed at line 1 column 1"},
        {"[" + b + ",\"s\"]", "invalid length 2, expected struct Signed with 3 elements at line 1 column 18"},
        {"[]", "invalid length 0, expected struct Signed with 3 elements at line 1 column 2"},
        {"[" + b + ",\"s\",\"g\",4]", "trailing characters at line 1 column 23"},
        {"{\"body\":" + b + ",\"signer\":\"s\",\"signature\":\"g\",\"extra\":1}",
         "unknown field `extra`, expected one of `body`, `signer`, `signature` at line 1 column 57"},
        {"{\"Body\":" + b + "}", "unknown field `Body`, expected one of `body`, `signer`, `signature` at line 1 column 7"},
        {"{\"SIGNER\":\"s\"}", "unknown field `SIGNER`, expected one of `body`, `signer`, `signature` at line 1 column 9"},
        {"{\"body\":" + b + ",\"body\":" + b + "}", "duplicate field `body` at line 1 column 27"},
        {"{\"signature\":\"g\"}", "missing field `body` at line 1 column 17"},
        {"{\"body\":" + b + "}", "missing field `signer` at line 1 column 21"},
        {"{\"body\":" + b + ",\"signer\":\"s\"}", "missing field `signature` at line 1 column 34"},
        {"{\"body\":" + b + ",\"signer\":5,\"signature\":\"g\"}",
         "invalid type: integer `5`, expected a string at line 1 column 31"},
        {"{\"body\":{},\"signer\":\"s\",\"signature\":\"g\"}", "missing field `name` at line 1 column 10"},
        {"{\"body\":{\"name\":\"x\",\"colour\":1},\"signer\":\"s\",\"signature\":\"g\"}",
         "unknown field `colour`, expected `name` or `count` at line 1 column 28"},
        {"{\"body\":" + b + ",\"signer\":\"s\",\"signature\":\"g\"} {}", "trailing characters at line 1 column 52"},
        {"", "EOF while parsing a value at line 1 column 0"},
    };
    for (const Case& c : cases) EXPECT_EQ(outcome([&] { read_signed_json(c.text, note_record()); }), c.error) << c.text;
}

TEST(SignedReader, InvalidUtf8InAStringIsRefused) {
    // The byte 0xff cannot occur in UTF-8. Only the error type is checked here, not its wording.
    const std::string text = "{\"body\":{\"name\":\"\xff\"},\"signer\":\"s\",\"signature\":\"g\"}";
    EXPECT_THROW(read_signed_json(text, note_record()), Error);
}

TEST(SignedReader, BufferedContentAndLists) {
    const Signed<Note> s = sample();
    // Reading from a parsed value instead of text: there is no position left to report, so the
    // messages below end without a line and column, and null is called a unit value.
    const json::Value one = json::parse_value(write_signed_compact(s));
    EXPECT_EQ(read_signed_content(one, note_record()), s);
    EXPECT_EQ(outcome([] { read_signed_content(json::Value::null(), note_record()); }),
              "invalid type: unit value, expected struct Signed");

    json::Value list = json::Value::array();
    list.push(one);
    list.push(json::parse_value(write_signed_canonical(s)));
    EXPECT_EQ(read_signed_list_content(list, note_record()), (std::vector<Signed<Note>>{s, s}));
    EXPECT_TRUE(read_signed_list_content(json::Value::array(), note_record()).empty());

    // The third of four elements lacks its signer. One bad element fails the whole list, even with
    // good ones before and after it.
    list.push(json::parse_value(R"({"body":{"name":"x"},"signature":"s"})"));
    list.push(one);
    EXPECT_EQ(outcome([&] { read_signed_list_content(list, note_record()); }), "missing field `signer`");
    EXPECT_EQ(outcome([&] { read_signed_list_content(one, note_record()); }), "invalid type: map, expected a sequence");
}

// A record holding envelopes, as a claim envelope holds its claim and grant.
struct Pair {
    Signed<Note> first;
    std::vector<Signed<Note>> rest;
};

TEST(SignedReader, EnvelopesAsFieldsOfALargerRecord) {
    // Static so that the lambda further down can use it without a capture.
    static const json::Record<Pair> pair{"Pair",
                                         {json::field("first", &Pair::first, signed_rule(note_record())),
                                          json::field("rest", &Pair::rest, json::rule::list(signed_rule(note_record())))}};
    const Signed<Note> s = sample();
    const std::string text = "{\"first\":" + write_signed_compact(s) + ",\"rest\":[" + write_signed_canonical(s) + "]}";
    const Pair got = json::parse_record_text(text, pair);
    EXPECT_EQ(got.first, s);
    EXPECT_EQ(got.rest, std::vector<Signed<Note>>{s});
    // Column 30 is the closing brace of the inner envelope. The error comes from there, before the
    // outer record can notice that rest is missing as well.
    EXPECT_EQ(outcome([] { json::parse_record_text(R"({"first":{"body":{"name":"x"}}})", pair); }),
              "missing field `signer` at line 1 column 30");
}

TEST(SignedReader, GenericBodyAsValue) {
    // json::Value stands in for record kinds without a type of their own yet.
    const Signed<json::Value> s =
        read_signed_json(R"({"body":{"b":1,"a":[{"d":1,"c":2}]},"signer":"k","signature":"g"})", json::rule::any());
    // Sorting reaches objects inside arrays, so c moves ahead of d, while the compact form returns
    // the members in the order they were read.
    EXPECT_EQ(write_signed_canonical(s), R"({"body":{"a":[{"c":2,"d":1}],"b":1},"signature":"g","signer":"k"})");
    EXPECT_EQ(write_signed_compact(s), R"({"body":{"b":1,"a":[{"d":1,"c":2}]},"signer":"k","signature":"g"})");
}

}  // namespace
}  // namespace vantrel::crypto::signed_test
