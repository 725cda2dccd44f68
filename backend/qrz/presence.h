#pragma once
// Which QRZ records the log does not hold yet, and the current contacts of chosen ids. The log
// here is its live contacts (no conflict) followed by its trash; nothing is written.
#include <set>
#include <utility>
#include <vector>

#include "base/uuid.h"
#include "model/qso.h"
#include "store/store.h"

namespace vantrel::qrz {

// Drops the candidates whose exact key a log contact or an earlier kept candidate holds.
std::vector<model::Qso> keep_absent_contacts(store::Store& store, std::vector<model::Qso> candidates);
// Drops the candidates with a near, bare or same-day match in the log, or whose exact key an
// earlier kept candidate holds.
std::vector<model::Qso> keep_unmatched_contacts(store::Store& store, std::vector<model::Qso> candidates);
// The current contact of each id, ascending; the first id that is unknown, deleted, in conflict
// or without content fails the call.
std::vector<std::pair<Uuid, model::Qso>> current_contacts_of(store::Store& store, const std::set<Uuid>& ids);

}  // namespace vantrel::qrz
