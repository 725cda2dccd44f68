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

}  // namespace vantrel::rules
