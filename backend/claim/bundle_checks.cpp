#include "claim/bundle_checks.h"

#include "claim/keeping.h"
#include "claim/links.h"
#include "claim/proofs.h"
#include "json/error.h"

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
    void verify_rule_pack(const store::ForeignSigned&) const override {
        throw Error(std::string(store::kUncheckedPackMessage));
    }
};

}  // namespace

const store::ForeignRecordChecks& record_checks() {
    static const ClaimRecordChecks checks;
    return checks;
}

}  // namespace vantrel::claim
