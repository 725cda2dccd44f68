#pragma once
// The checks the store runs on claims, peer claims, match proofs and signed rule packages that
// arrive in a bundle from another device of the collection.
#include "store/bundle_port.h"

namespace vantrel::claim {

const store::ForeignRecordChecks& record_checks();

}  // namespace vantrel::claim
