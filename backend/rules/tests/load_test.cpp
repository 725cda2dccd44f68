/*
 * Tests how rule sources, plain YAML or a signed package, are loaded, and in which order they are
 * refused. A small YAML text is the base for the packs; Python with PyNaCl and hashlib acts as an
 * independent implementation for signatures and digests. Results pass through load_outcome, which
 * turns success and failure alike into one string to compare.
 */
#include <gtest/gtest.h>

#include <string>

#include "crypto/hash.h"
#include "base/error.h"
#include "rules/load.h"
#include "rules/rule_pack.h"
#include "testing/python.h"

using namespace vantrel;
using namespace vantrel::rules;

namespace {

// Scoring and requirements are present because a pack with just the five identity lines is refused
// as "empty rule pack".
const char kYaml[] =
    "format: corbisk/2\nid: a\nname: A\nversion: 1\nrole: hunter\n"
    "scoring: {points: 1, unique_by: []}\nrequirements: {minimum_score: 0, required_calls: []}\n";

// PyNaCl signs the canonical body (recomputed by Python's json) under the given context.
SignedRulePack sign_with_nacl(const RulePack& pack, const std::string& context) {
    // The signed message is the context, one NUL byte, then the canonical body. The raw string
    // keeps \0 as two characters, which Python turns into the NUL. The fixed seed gives the same
    // key pair on each call, so signatures made under different contexts share one signer.
    const std::string script = R"(
import sys, json, nacl.signing
body = json.loads(sys.stdin.read())
canon = json.dumps(body, sort_keys=True, separators=(",", ":"), ensure_ascii=False).encode()
key = nacl.signing.SigningKey(bytes(range(32)))
sig = key.sign(b")" + context + R"(" + b"\0" + canon).signature
print(key.verify_key.encode().hex())
print(sig.hex())
)";
    const std::string out = vantrel::testing::run_python(script, to_canonical_json(pack));
    const size_t nl = out.find('\n');
    // Python prints the key, a newline and the signature. Taking 128 characters, the hex of 64
    // bytes, leaves the final newline out.
    SignedRulePack s{pack, out.substr(0, nl), out.substr(nl + 1, 128)};
    return s;
}

// Catches Error alone, so an exception of an unrelated type fails the test instead of passing as a
// message.
std::string load_outcome(const RuleSource& source) {
    try {
        const LoadedRulePack l = load_rule_source(source);
        return "trust " + l.trust;
    } catch (const Error& e) {
        return e.what();
    }
}

TEST(LoadRuleSource, YamlLimitsAndErrors) {
    EXPECT_EQ(load_outcome(YamlSource{kYaml}), "trust local definition explicitly selected by operator");
    std::string exact = kYaml;
    // The 2 stands for "#" and the newline. kYaml has 145 bytes, so 65536 - 145 - 2 = 65389
    // letters fill a comment line that reaches the limit without changing the pack.
    exact += "#" + std::string(kRuleSizeLimit - exact.size() - 2, 'x') + "\n";
    ASSERT_EQ(exact.size(), kRuleSizeLimit);
    EXPECT_EQ(load_outcome(YamlSource{exact}), "trust local definition explicitly selected by operator");
    EXPECT_EQ(load_outcome(YamlSource{exact + " "}), "rule source exceeds 64 KiB");
    // rfind with position 0 tests for a prefix; the reader's own wording after it is left open.
    EXPECT_EQ(load_outcome(YamlSource{"- a\n- b\n"}).rfind("invalid Corbisk YAML: ", 0), 0u);
    // The reader's message once, in the text and in the whole chain alike.
    try {
        load_rule_source(YamlSource{std::string(kYaml) + "exports: [{id: a, name: A, format: ADIF, group_by: []}]\n"});
        ADD_FAILURE();
    } catch (const Error& e) {
        const std::string whole =
            "invalid Corbisk YAML: exports[0].format: unknown variant `ADIF`, expected `adif` at line 8 column 36";
        EXPECT_EQ(std::string(e.what()), whole);
        EXPECT_EQ(e.chain(), whole);
    }
    EXPECT_EQ(load_outcome(YamlSource{"format: corbisk/2\nid: a\nname: A\nversion: 1\nrole: hunter\n"}), "empty rule pack");
}

TEST(VerifySignedRulePack, AgainstPyNaCl) {
    const RulePack pack = read_rule_pack_yaml(kYaml);
    const SignedRulePack good = sign_with_nacl(pack, "vantrel/corbisk/2");
    const std::string key = good.signer;
    EXPECT_EQ(load_outcome(SignedSource{good, key}), "trust explicitly trusted publisher: " + key);

    // Same key and body, but another context: a signature must not carry over from one format
    // version to another.
    const SignedRulePack wrong_context = sign_with_nacl(pack, "vantrel/corbisk/1");
    EXPECT_EQ(load_outcome(SignedSource{wrong_context, key}), "signature error: Verification equation was not satisfied");

    std::string upper = key;
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    SignedRulePack capital_signer = good;
    capital_signer.signer = upper;
    // Signer and trusted key agree here, so the refusal is about the form of the key. The next
    // check has them differ in case alone and fails as a mismatch, so the comparison is by exact
    // text.
    EXPECT_EQ(load_outcome(SignedSource{capital_signer, upper}), "public key must be lowercase hex of 32 bytes");
    EXPECT_EQ(load_outcome(SignedSource{good, upper}), "explicit publisher trust does not match pack");

    SignedRulePack capital_signature = good;
    for (char& c : capital_signature.signature) c = char(std::toupper(static_cast<unsigned char>(c)));
    // Unlike the key, the signature may be written in capitals.
    EXPECT_EQ(load_outcome(SignedSource{capital_signature, key}), "trust explicitly trusted publisher: " + key);

    SignedRulePack changed = good;
    changed.body.name = "B";
    EXPECT_EQ(load_outcome(SignedSource{changed, key}), "signature error: Verification equation was not satisfied");

    SignedRulePack short_sig = good;
    // 126 digits decode to 63 bytes, one short of a signature. Growing to 127 appends a NUL
    // character, yet the odd length is what gets reported.
    short_sig.signature.resize(126);
    EXPECT_EQ(load_outcome(SignedSource{short_sig, key}), "signature error");
    short_sig.signature.resize(127);
    EXPECT_EQ(load_outcome(SignedSource{short_sig, key}), "Odd number of digits");
}

TEST(VerifySignedRulePack, EnvelopeSizeComesFirst) {
    RulePack pack = read_rule_pack_yaml(kYaml);
    // Filler with the right number of hex digits. No message below concerns it, so size and
    // content are reported ahead of the signature.
    SignedRulePack s{pack, std::string(64, 'a'), std::string(128, '0')};
    const size_t base = write_signed_rule_pack_canonical(s).size();
    pack.presentation = Presentation{"", "globe", "", {}};
    s.body = pack;
    const size_t with_presentation = write_signed_rule_pack_canonical(s).size();
    // A description long enough to bring the envelope to exactly 65 537 bytes.
    s.body.presentation->description = std::string(kRuleSizeLimit + 1 - with_presentation, 'd');
    ASSERT_EQ(write_signed_rule_pack_canonical(s).size(), kRuleSizeLimit + 1) << base;
    EXPECT_EQ(load_outcome(SignedSource{s, s.signer}), "pack too large");
    s.body.presentation->description.pop_back();
    // One byte less is measured as fine and then refused by content (description > 512 bytes).
    EXPECT_EQ(load_outcome(SignedSource{s, s.signer}), "presentation is too large");
}

TEST(RulePackDigest, EqualsPythonSha256OfCanonicalBody) {
    const RulePack pack = read_rule_pack_yaml(kYaml);
    const std::string py = vantrel::testing::run_python(
        "import sys, json, hashlib\nb = json.loads(sys.stdin.read())\n"
        "print(hashlib.sha256(json.dumps(b, sort_keys=True, separators=(',', ':'), ensure_ascii=False).encode()).hexdigest())\n",
        write_rule_pack_pretty(pack));
    // Python re-sorts the pretty form itself, so the match does not depend on the C++ key order.
    // print adds the newline.
    EXPECT_EQ(rule_pack_digest(pack) + "\n", py);
}

}  // namespace
