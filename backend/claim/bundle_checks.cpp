#include "claim/bundle_checks.h"

#include "claim/keeping.h"
#include "claim/links.h"
#include "claim/proofs.h"
#include "base/error.h"
#include "rules/load.h"
#include "rules/rule_pack.h"

namespace vantrel::claim {
namespace {

class ClaimRecordChecks final : public store::ForeignRecordChecks {
public:
    std::string check_local_claim(const json::Value& value, const store::Context& context) const override {
        const LocalClaim claim = read_local_claim_content(value);
        claim::check_local_claim_record(claim, context.authority);
        return canonical_text(claim);
    }
    std::string check_peer_claim(const json::Value& value, const store::Context& context) const override {
        const ClaimEnvelope envelope = read_claim_envelope_content(value);
        check_peer_claim_record(envelope, context.authority);
        return canonical_text(envelope);
    }
    void check_proof(const store::ForeignSigned& proof, const store::Context& context) const override {
        const SignedProof typed{json::read_record(json::Decoder::buffered(), proof.body, proof_record()), proof.signer,
                                proof.signature};
        check_proof_record(typed, context.authority);
    }
    // A program installed on another device reaches this one as its signed pack: the body is
    // read by the package's own rules, then passes the gate every signed pack passes.
    void verify_rule_pack(const store::ForeignSigned& pack) const override {
        rules::verify_signed_rule_pack({rules::read_rule_pack_content(pack.body), pack.signer, pack.signature});
    }
};

}  // namespace

const store::ForeignRecordChecks& record_checks() {
    static const ClaimRecordChecks checks;
    return checks;
}

}  // namespace vantrel::claim
