#pragma once
// Turning a rule source into a validated package with the text that says why it is believed,
// and the one gate every signed pack passes: size, content rules, signer key and the strict
// Ed25519 signature over the format's context, a zero byte and the canonical body.
//
// Trust comes only from the caller: `publisher` of a signed source is the key the operator
// typed or recorded when installing, never taken from the pack being checked.
#include <string>

#include "rules/rule_pack.h"
#include "rules/rule_source.h"

namespace vantrel::rules {

inline constexpr size_t kRuleSizeLimit = 65536;

struct LoadedRulePack {
    RulePack pack;
    std::string trust;
};

// Throws Error with the first failing step's message.
LoadedRulePack load_rule_source(const RuleSource& source);
void verify_signed_rule_pack(const SignedRulePack& pack);

// The envelope of a package signed by the author's secret key (64 hex characters, either case)
// under the context of the package's format: the Ed25519 signature over the context, a zero
// byte and the canonical package. Throws the key decoder's message.
SignedRulePack sign_rule_pack(const RulePack& pack, std::string_view secret_hex);

}  // namespace vantrel::rules
