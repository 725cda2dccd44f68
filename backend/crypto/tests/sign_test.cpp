/*
 * Signs JSON bodies with Ed25519 and checks the results against fixed values, against Python with
 * PyNaCl, and against damaged envelopes whose exact error texts are compared. A body is built as a
 * json::Value, written as canonical text, put behind a tag and a zero byte, and signed;
 * verification takes the envelope of body, signer and signature and rebuilds the same bytes. Many
 * tests share one key pair and one grant body, which can be built in two member orders, so one
 * known signature covers both signing and sorting. The curve point checks are also tested apart
 * from signatures, partly against Python arithmetic.
 */
#include "crypto/sign.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "crypto/hash.h"
#include "crypto/hex.h"
#include "crypto/signed.h"
#include "json/decode.h"
#include "base/error.h"
#include "json/reader.h"
#include "json/writer.h"
#include "python_support.h"
#include "testing/outcome.h"

namespace vantrel::crypto {
namespace {

using vantrel::testing::outcome;

using json::Value;
using testing::run_python;

const std::string kSecret = "9d68b2611d09c6f951f6cec145ff2f35cd9047342d34e1508eb9f3485dc22c1f";
const std::string kPublic = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
// The signature of grant_body() under the secret above and tag::kGrant. It no longer matches if
// the canonical text, the tag or the separator changes by a single byte.
const std::string kGrantSignature =
    "56eb096f0462831ba222a6595bfd650aa45fdc080ad5e2b76ab1d22486184a35"
    "9d4ef513fad8623a89e2b6f837ddec48be5510436c188d4e75f486ad5486d208";
// The little-endian encoding of y = 1, the neutral element of the curve; used below both as a key
// and as the R half of a signature.
const std::string kIdentity = "01" + std::string(62, '0');

std::string upper(std::string s) {
    // The cast to unsigned char matters: toupper is undefined for a negative char.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

Value str(std::string s) { return Value::string(std::move(s)); }

Value grant_body(bool device_first = false) {
    Value device = Value::object();
    device.add("id", str("00000000-0000-4000-8000-000000000002"));
    device.add("name", str("A"));
    device.add("signing_key", str(kPublic));
    device.add("transport_key", str(kPublic));
    Value body = Value::object();
    if (device_first) {
        Value reversed = Value::object();
        // Turns the inner member order round as well, from transport_key back to id, so both
        // levels depend on the sorting of the canonical text.
        for (auto it = device.members.rbegin(); it != device.members.rend(); ++it) reversed.add(it->key, it->value);
        body.add("device", reversed);
        body.add("collection", str("00000000-0000-4000-8000-000000000001"));
    } else {
        body.add("collection", str("00000000-0000-4000-8000-000000000001"));
        body.add("device", device);
    }
    return body;
}

Signed<Value> read_any(std::string_view text) { return read_signed_json(text, json::rule::any()); }

TEST(Sign, GrantBodyHasKnownSignature) {
    const Signed<Value> grant = sign_record(grant_body(), kSecret, tag::kGrant);
    EXPECT_EQ(grant.signer, kPublic);
    EXPECT_EQ(grant.signature, kGrantSignature);
    EXPECT_EQ(grant.body, grant_body());
    EXPECT_NO_THROW(verify_record(grant, kPublic, tag::kGrant));
    // Upper-case secret, members in another order: the same signature.
    EXPECT_EQ(sign_record(grant_body(true), upper(kSecret), tag::kGrant).signature, kGrantSignature);
}

TEST(Sign, SigningInputIsTagZeroAndCanonicalBody) {
    const std::string input = signing_input(tag::kGrant, json::canonical(grant_body(true)));
    // The tag is 15 characters, so the first 16 bytes include the zero separator; the length is
    // given because a C string would stop before it. The body was built device first, yet the text
    // after the separator opens with collection.
    EXPECT_EQ(input.substr(0, 16), std::string("vantrel/grant/1\0", 16));
    EXPECT_EQ(input.substr(16, 15), "{\"collection\":\"");
    // RFC 8032 test 1 signs the empty message with this key; an empty tag and body is not that
    // message (the zero byte is always there), which shows the separator is really signed.
    const PreparedSigner key = PreparedSigner::from_secret_hex(kSecret);
    EXPECT_EQ(to_hex(key.sign("")),
              "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5"
              "f0595bbe24655141438e7a100b");
    EXPECT_NE(key.sign_body("", ""), to_hex(key.sign("")));
}

TEST(Sign, DeterministicAndBoundToTagAndBody) {
    const auto a = sign_record(grant_body(), kSecret, tag::kGrant);
    const auto b = sign_record(grant_body(), kSecret, tag::kGrant);
    EXPECT_EQ(a, b);
    EXPECT_NE(sign_record(grant_body(), kSecret, "vantrel/grant/2").signature, a.signature);
    Value changed = grant_body();
    changed.find("device")->find("name")->str = "B";
    EXPECT_NE(sign_record(changed, kSecret, tag::kGrant).signature, a.signature);

    const std::string zero(64, '0');
    const auto z = sign_record(grant_body(), zero, tag::kGrant);
    EXPECT_EQ(z.signer, public_key_of_secret(zero));
    EXPECT_NO_THROW(verify_record(z, z.signer, tag::kGrant));
}

TEST(Sign, SecretErrorsComeFirst) {
    EXPECT_EQ(outcome([] { sign_record(grant_body(), kSecret.substr(1), tag::kGrant); }), "Odd number of digits");
    // With 62 digits the count is even, so the hex check passes and the length check answers; the
    // 63 digits above fail already as odd. The next case keeps 64 digits, so only the bad
    // character can be refused.
    EXPECT_EQ(outcome([] { sign_record(grant_body(), kSecret.substr(2), tag::kGrant); }), "Invalid string length");
    EXPECT_EQ(outcome([] { sign_record(grant_body(), "zz" + kSecret.substr(2), tag::kGrant); }),
              "Invalid character 'z' at position 0");
    EXPECT_EQ(outcome([] { prepare_event_signer(kSecret.substr(2)); }), "Invalid string length");
}

// The signature with S replaced by S + L: the same signature in a non-canonical form.
std::string with_s_plus_l(const std::string& signature_hex) {
    // The order of the base point, little-endian. Adding it to S leaves S times the base point
    // unchanged, so the verification equation would still hold and only a range check on S can
    // refuse the result.
    static const uint8_t L[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
                                  0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
    std::vector<uint8_t> sig = decode_hex(signature_hex);
    unsigned carry = 0;
    for (int i = 0; i < 32; ++i) {
        // Adds byte by byte from the low end: 0xff + 0xed is 0x1ec, so 0xec is stored and 1 is
        // carried. No carry is lost at the end, since S is below L and the sum stays under 2^254.
        carry += sig[32 + i] + L[i];
        sig[32 + i] = static_cast<uint8_t>(carry);
        carry >>= 8;
    }
    return to_hex(sig);
}

TEST(Verify, FailuresInTheirOrder) {
    const Signed<Value> good = sign_record(grant_body(), kSecret, tag::kGrant);
    std::string g_at_10 = kPublic;
    g_at_10[10] = 'g';
    const std::string other_key = public_key_of_secret(std::string(64, '0'));
    const std::string not_a_point = "02" + std::string(62, '0');  // y = 2 has no x on the curve

    struct Case {
        const char* what;
        std::string signer, signature, expected;
        std::string_view tag;
        std::string error;
    };
    const std::string lowercase = "public key must be lowercase hex of 32 bytes";
    const std::string equation = "signature error: Verification equation was not satisfied";
    const std::string sig = good.signature;
    // Several cases carry two faults at once to fix the order of the checks: the form of the
    // expected key, then the signer, then whether the key is a point, then the signature's hex,
    // and the equation last. For example, another signer with the signature zz is reported as an
    // unexpected key, not as bad digits.
    const Case cases[] = {
        {"good", kPublic, sig, kPublic, tag::kGrant, ""},
        {"signature in capitals", kPublic, upper(sig), kPublic, tag::kGrant, ""},
        {"capital expected", kPublic, sig, upper(kPublic), tag::kGrant, lowercase},
        {"capital expected, other signer", other_key, "", upper(kPublic), tag::kGrant, lowercase},
        {"expected too short", kPublic, sig, kPublic.substr(2), tag::kGrant, lowercase},
        {"bad digit in expected", g_at_10, sig, g_at_10, tag::kGrant, "Invalid character 'g' at position 10"},
        {"signer in capitals", upper(kPublic), sig, kPublic, tag::kGrant, "unexpected signing key"},
        {"other signer", other_key, "zz", kPublic, tag::kGrant, "unexpected signing key"},
        {"empty signer", "", sig, kPublic, tag::kGrant, "unexpected signing key"},
        {"key not a point", not_a_point, "zz", not_a_point, tag::kGrant, "signature error: Cannot decompress Edwards point"},
        {"odd digits", kPublic, sig.substr(1), kPublic, tag::kGrant, "Odd number of digits"},
        {"bad digit in signature", kPublic, sig.substr(0, 5) + "z" + sig.substr(6), kPublic, tag::kGrant,
         "Invalid character 'z' at position 5"},
        {"126 digits", kPublic, sig.substr(2), kPublic, tag::kGrant, "signature error"},
        {"130 digits", kPublic, sig + "00", kPublic, tag::kGrant, "signature error"},
        {"empty signature", kPublic, "", kPublic, tag::kGrant, "signature error"},
        {"S + L", kPublic, with_s_plus_l(sig), kPublic, tag::kGrant, "signature error: Cannot use scalar with high-bit set"},
        {"S with top bit", kPublic, sig.substr(0, 126) + "80", kPublic, tag::kGrant,
         "signature error: Cannot use scalar with high-bit set"},
        {"wrong key", other_key, sig, other_key, tag::kGrant, equation},
        {"wrong tag", kPublic, sig, kPublic, tag::kRevocation, equation},
        {"tag one byte off", kPublic, sig, kPublic, "vantrel/grant/2", equation},
        {"small-order key", kIdentity, sig, kIdentity, tag::kGrant, equation},
        {"small-order R", kPublic, kIdentity + sig.substr(64), kPublic, tag::kGrant, equation},
    };
    for (const Case& c : cases) {
        Signed<Value> envelope{good.body, c.signer, c.signature};
        const std::string got = outcome([&] {
            verify_record(envelope, c.expected, c.tag);
            // outcome() gives the text of the error thrown, so an accepted signature is turned
            // into the empty text that the first two cases expect.
            throw Error("");
        });
        EXPECT_EQ(got, c.error) << c.what;
        EXPECT_EQ(envelope.body, good.body);  // verification changes nothing
    }

    Signed<Value> tampered = good;
    tampered.body.find("device")->find("name")->str = "B";
    EXPECT_EQ(outcome([&] { verify_record(tampered, kPublic, tag::kGrant); }), equation);
}

TEST(Verify, SmallOrderKeysReachTheEquationWhateverTheSignature) {
    // Encodings of points of order 1, 2 and 4 (y = 1, -1, 0) decode as points.
    const std::string minus_one = "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f";
    for (const std::string& key : {kIdentity, minus_one, std::string(64, '0')}) {
        const PublicKey bytes = parse_public_key(key);
        EXPECT_TRUE(is_curve_point(bytes)) << key;
        // With the neutral point as key and as R, and S zero, the bare equation 0 = R + kA holds
        // whatever the message is. It must be refused all the same, so evaluating the equation
        // alone would not pass this test.
        for (const std::string& sig : {std::string(128, '0'), kIdentity + std::string(64, '0'),
                                       sign_record(grant_body(), kSecret, tag::kGrant).signature}) {
            Signed<Value> envelope{grant_body(), key, sig};
            EXPECT_EQ(outcome([&] { verify_record(envelope, key, tag::kGrant); }),
                      "signature error: Verification equation was not satisfied");
        }
    }
}

TEST(Verify, PointDecodingAgreesWithIndependentArithmetic) {
    std::vector<std::string> keys = {kPublic,
                                     kIdentity,
                                     std::string(64, 'f'),
                                     "02" + std::string(62, '0'),
                                     "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
                                     "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"};
    // About half of all y values belong to a point, so 300 hashes give plenty of both answers; the
    // bounds at the end would catch a check that says the same for nearly everything.
    for (int i = 0; i < 300; ++i) keys.push_back(sha256_hex("point " + std::to_string(i)));
    std::string input;
    for (const auto& k : keys) input += k + "\n";
    // Computes x^2 = (y^2 - 1) / (d*y^2 + 1) modulo p, with the division done as a power of p - 2,
    // and asks by Euler's criterion whether a square root exists. The sign bit is masked off and y
    // reduced modulo p, so encodings of y at or above p are judged too. For y = 1 the numerator is
    // 0, hence x = 0 and the answer is a point.
    const std::string out = run_python(R"(
import sys
p = 2**255 - 19
d = -121665 * pow(121666, p - 2, p) % p
for line in sys.stdin.read().split():
    y = int.from_bytes(bytes.fromhex(line), "little") & (2**255 - 1)
    y %= p
    u, v = (y * y - 1) % p, (d * y * y + 1) % p
    x2 = u * pow(v, p - 2, p) % p
    print(1 if x2 == 0 or pow(x2, (p - 1) // 2, p) == 1 else 0)
)",
                                       input);
    std::istringstream lines(out);
    int points = 0;
    for (const auto& k : keys) {
        // Stays -1 if Python printed too few lines, which matches neither answer.
        int expected = -1;
        lines >> expected;
        const PublicKey bytes = parse_public_key(k);
        EXPECT_EQ(is_curve_point(bytes) ? 1 : 0, expected) << k;
        points += expected;
    }
    EXPECT_GT(points, 100);
    EXPECT_LT(points, 250);
}

TEST(Verify, RememberedPointChecksGiveTheSameAnswers) {
    // Twice per key, from several threads at once, and past the cache's bound: the cached answer
    // is always the computed one, and a key that is no point is refused every time.
    std::vector<PublicKey> keys;
    for (size_t i = 0; i < kCurvePointCacheLimit + 600; ++i)
        keys.push_back(parse_public_key(sha256_hex("cached point " + std::to_string(i))));
    std::vector<char> expected(keys.size());
    for (size_t i = 0; i < keys.size(); ++i) expected[i] = is_curve_point(keys[i]);
    std::atomic<size_t> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 2; ++round)
                for (size_t i = static_cast<size_t>(t); i < keys.size(); i += 2) {
                    if (is_curve_point_cached(keys[i]) != static_cast<bool>(expected[i])) ++mismatches;
                    const std::string error = outcome([&] {
                        // Refusal is by exception; a key that passes reaches the empty Error
                        // below, which stands for no message.
                        check_curve_point(keys[i]);
                        throw Error("");
                    });
                    if (error != (expected[i] ? "" : "signature error: Cannot decompress Edwards point")) ++mismatches;
                }
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(mismatches.load(), 0u);
    const size_t points = static_cast<size_t>(std::count(expected.begin(), expected.end(), 1));
    EXPECT_GT(points, keys.size() / 4);
    EXPECT_LT(points, keys.size() * 3 / 4);
}

// Bodies that exercise the canonical text: nesting, arrays, escapes, non-ASCII, big integers.
std::vector<Value> sample_bodies() {
    std::vector<Value> bodies = {grant_body(), grant_body(true)};
    Value v = Value::object();
    // The largest 64-bit unsigned integer: it does not fit a signed one, and a double would round
    // it, so its digits survive only if numbers are kept as integers.
    v.add("zeta", Value::from_u64(18446744073709551615ull));
    v.add("alpha", Value::from_i64(-42));
    v.add("text", str("Zażółć gęślą jaźń / \"q\" \\ \t\n\x01\x1b\x7f \xf0\x9f\x93\xbb"));
    Value list = Value::array();
    Value inner = Value::object();
    // Added out of order, with keys that are prefixes of each other: the canonical text must have
    // a, ab, abc, b.
    inner.add("b", Value::from_bool(true));
    inner.add("a", Value::null());
    inner.add("ab", Value::array());
    inner.add("abc", Value::object());
    list.push(inner);
    list.push(Value::from_u64(0));
    list.push(str(""));
    v.add("list", list);
    v.add("\xc5\xbc", str("non-ASCII key"));
    v.add("B_UPPER", str("capitals sort first"));
    bodies.push_back(v);
    bodies.push_back(Value::object());
    return bodies;
}

TEST(Verify, SignaturesVerifyWithPyNaClOverIndependentCanonicalText) {
    // Python sorts and writes the body again itself, so agreement covers the canonical text as
    // well as the signature. Tabs and line ends can separate the fields because inside JSON
    // strings they are escaped.
    const std::string script = R"(
import sys, json, nacl.signing, nacl.exceptions
for line in sys.stdin.read().splitlines():
    tag, signer, sig, body = line.split("\t", 3)
    canon = json.dumps(json.loads(body), sort_keys=True, separators=(",", ":"), ensure_ascii=False)
    message = tag.encode() + b"\0" + canon.encode("utf-8")
    try:
        nacl.signing.VerifyKey(bytes.fromhex(signer)).verify(message, bytes.fromhex(sig))
        print("ok")
    except nacl.exceptions.BadSignatureError:
        print("bad")
)";
    std::string input;
    size_t n = 0;
    // A new random secret on each run, so the check does not rest on the one fixed key.
    const SecretBuffer secret = random_secret_hex();
    for (const Value& body : sample_bodies()) {
        for (std::string_view t : {tag::kEvent, tag::kPreset}) {
            const Signed<Value> s = sign_record(body, secret.view(), t);
            // The body goes over in its compact form (declared order), not the signed bytes.
            input += std::string(t) + "\t" + s.signer + "\t" + s.signature + "\t" + json::compact(s.body) + "\n";
            ++n;
        }
    }
    const std::string out = run_python(script, input);
    // Four bodies under two tags make eight lines of ok; a bad, missing or extra line fails the
    // comparison.
    EXPECT_EQ(out, [&] {
        std::string all;
        for (size_t i = 0; i < n; ++i) all += "ok\n";
        return all;
    }());
}

TEST(Verify, AcceptsSignaturesMadeByPyNaCl) {
    // Python signs its own canonical text of each body; we read the envelope back from compact
    // text and verify over our canonical text.
    std::string input;
    for (const Value& body : sample_bodies()) input += json::compact(body) + "\n";
    const std::string out = run_python(R"(
import sys, json, nacl.signing
key = nacl.signing.SigningKey(bytes.fromhex(")" +
                                           kSecret + R"("))
for line in sys.stdin.read().splitlines():
    body = json.loads(line)
    canon = json.dumps(body, sort_keys=True, separators=(",", ":"), ensure_ascii=False)
    sig = key.sign(b"vantrel/setting/1\0" + canon.encode("utf-8")).signature.hex()
    print(json.dumps({"signature": sig, "body": body, "signer": key.verify_key.encode().hex()}, indent=1))
    print("\x1e")
)",
                                       input);
    std::istringstream parts(out);
    std::string chunk;
    size_t count = 0;
    while (std::getline(parts, chunk, '\x1e')) {
        if (chunk.find('{') == std::string::npos) continue;
        const Signed<Value> envelope = read_any(chunk);
        EXPECT_NO_THROW(verify_record(envelope, kPublic, tag::kSetting)) << chunk;
        EXPECT_EQ(outcome([&] { verify_record(envelope, kPublic, tag::kRoute); }),
                  "signature error: Verification equation was not satisfied");
        ++count;
    }
    // Without this count, a script that printed nothing would pass.
    EXPECT_EQ(count, sample_bodies().size());
}

TEST(Verify, BodyReceivedInAnotherOrderStillVerifies) {
    const Signed<Value> s = sign_record(grant_body(), kSecret, tag::kGrant);
    const std::string received = " {\n \"signature\" : \"" + s.signature + "\", \"body\" : " + json::indented(grant_body(true)) +
                                 ", \"signer\":\"" + s.signer + "\"}\n";
    const Signed<Value> envelope = read_any(received);
    EXPECT_NO_THROW(verify_record(envelope, kPublic, tag::kGrant));
    EXPECT_EQ(write_signed_canonical(envelope), write_signed_canonical(s));
}

TEST(SignEventJson, StoredTextIsTheCanonicalEnvelope) {
    const PreparedSigner signer = prepare_event_signer(upper(kSecret));
    EXPECT_EQ(signer.signer(), kPublic);
    for (const Value& body : sample_bodies()) {
        const SignedText<Value> out = sign_event_json(signer, body, tag::kEvent);
        EXPECT_EQ(out.text, write_signed_canonical(out.envelope));
        EXPECT_EQ(out.text, json::canonical(to_value(out.envelope)));
        // body sorts first and signer last, so the text opens with the body object and closes with
        // the signer's quote and the brace.
        EXPECT_EQ(out.text.rfind("{\"body\":{", 0), 0u);
        EXPECT_EQ(out.text.substr(out.text.size() - 2), "\"}");
        EXPECT_EQ(out.envelope.signer, kPublic);
        EXPECT_EQ(out.envelope.signature, sign_record(body, kSecret, tag::kEvent).signature);
        EXPECT_EQ(sha256_hex(out.text), signed_digest(out.envelope));
        EXPECT_NO_THROW(verify_record(out.envelope, kPublic, tag::kEvent));
    }
}

TEST(Sign, RulePackTagFollowsFormat) {
    EXPECT_EQ(rule_pack_tag("corbisk/3"), "vantrel/corbisk/3");
    EXPECT_EQ(rule_pack_tag("corbisk/2"), "vantrel/corbisk/2");
    // The match is exact: a capital, a trailing space, an unknown version or an empty format all
    // fall back to the first tag.
    for (const char* other : {"corbisk/1", "", "corbisk/4", "Corbisk/2", "corbisk/2 "})
        EXPECT_EQ(rule_pack_tag(other), "vantrel/corbisk/1") << other;
}

}  // namespace
}  // namespace vantrel::crypto
