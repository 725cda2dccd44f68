/*
 * Turns a rule source into a validated pack with a text on why it is believed, and signs and
 * checks signed packs. YAML text is parsed and validated here, while a signed pack goes through
 * the verification gate before its signer is compared with the caller's publisher. Signing and
 * verifying both take the canonical JSON under a tag chosen by the pack's format, so neither side
 * can change alone.
 */
#include "rules/load.h"

#include "crypto/hex.h"
#include "crypto/keys.h"
#include "crypto/sign.h"
#include "base/error.h"
#include "rules/validate.h"

namespace vantrel::rules {

void verify_signed_rule_pack(const SignedRulePack& pack) {
    // Measured before anything else is looked at: the limit bounds the work.
    if (write_signed_rule_pack_canonical(pack).size() > kRuleSizeLimit) throw Error("pack too large");
    validate_rule_pack(pack.body);
    const std::string_view tag = crypto::rule_pack_tag(pack.body.format);
    const crypto::PublicKey key = crypto::parse_public_key(pack.signer);
    crypto::check_curve_point(key);
    const crypto::Signature signature = crypto::read_signature(pack.signature);
    crypto::verify_strict(key, signature, tag, to_canonical_json(pack.body));
}

SignedRulePack sign_rule_pack(const RulePack& pack, std::string_view secret_hex) {
    const crypto::PreparedSigner signer = crypto::PreparedSigner::from_secret_hex(secret_hex);
    const std::string input = crypto::signing_input(crypto::rule_pack_tag(pack.format), to_canonical_json(pack));
    const crypto::Signature signature = signer.sign(input);
    SignedRulePack out;
    out.body = pack;
    out.signer = signer.signer();
    out.signature = crypto::to_hex(signature.data(), signature.size());
    return out;
}

LoadedRulePack load_rule_source(const RuleSource& source) {
    if (const auto* yaml = std::get_if<YamlSource>(&source)) {
        if (yaml->text.size() > kRuleSizeLimit) throw Error("rule source exceeds 64 KiB");
        RulePack pack;
        try {
            pack = read_rule_pack_yaml(yaml->text);
        } catch (const Error& e) {
            // The operator must see which line is wrong: the reader's message is part of the text
            // itself, once, whether a caller shows the outer text or the whole chain.
            throw Error("invalid Corbisk YAML: " + e.chain());
        }
        validate_rule_pack(pack);
        // The first limit bounds the YAML text, not this one: the canonical form also writes keys
        // the source may omit, such as a null `reference_program`.
        if (to_canonical_json(pack).size() > kRuleSizeLimit) throw Error("rule pack exceeds 64 KiB");
        return {std::move(pack), "local definition explicitly selected by operator"};
    }
    const auto& signed_source = std::get<SignedSource>(source);
    verify_signed_rule_pack(signed_source.pack);
    // The signature shows only that the pack's own signer key made it. This exact text comparison
    // ties that key to the operator's choice, so a different letter case in `publisher` is already
    // a mismatch.
    if (signed_source.pack.signer != signed_source.publisher) throw Error("explicit publisher trust does not match pack");
    return {signed_source.pack.body, "explicitly trusted publisher: " + signed_source.publisher};
}

}  // namespace vantrel::rules
