#pragma once
// The one revocation a device keeps of another. Key holders may revoke the same device without
// knowing of each other, each up to the last event it had seen; every device must end with the
// same row whatever order the records reach it in, or their state hashes never agree again.
//
// Of two revocations of one device the one with the larger `through_sequence` prevails: each
// key holder revokes through the last event it had seen, so the larger frontier holds what the
// other had seen too (a device's chain does not fork), and what counted on any key holder's
// devices before the two met keeps counting, an erasure among it. Merging can then only let
// more of the device's chain count, never less, so content an erasure took is never asked for
// again. On equal sequences the canonical text that sorts first prevails. Both rules together
// order any two texts, so the merge is the same on every device.
#include <string_view>

#include "store/collection.h"
#include "store/sqlite.h"

namespace vantrel::store {

// Whether `candidate` (its canonical text beside it) takes the place of `held`.
bool revocation_prevails(const Revocation& candidate, std::string_view candidate_text, const Revocation& held,
                         std::string_view held_text);
bool revocation_prevails(const SignedRevocation& candidate, const SignedRevocation& held);

// Stores `revocation` under `id`, the revoked device's id: true when the row was written or
// replaced by it, false when the stored one is the same text or prevails.
bool merge_revocation(Connection& connection, std::string_view id, const SignedRevocation& revocation);

}  // namespace vantrel::store
