#pragma once
// The checks the store runs on claims, peer claims and match proofs that arrive in a bundle from
// another device of the collection. Rule packages stay refused until they can be checked.
#include "store/bundle_port.h"

namespace vantrel::claim {

const store::ForeignRecordChecks& record_checks();

}  // namespace vantrel::claim
