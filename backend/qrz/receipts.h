#pragma once
// The read side of the QRZ logbook receipts: the fingerprint a receipt is bound to and the
// confirmation marks the receipts give the contacts of the log.
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/uuid.h"
#include "model/qso.h"
#include "store/service_records.h"
#include "store/store.h"

namespace vantrel::qrz {

// SHA-256 (lower-case hex) of the compact array of station, call, start, band, mode, submode
// and frequency, in their normalised letter case. Editing anything else keeps it.
std::string qso_fingerprint(const model::Qso& qso);

// Whether a receipt confirms this live content.
bool receipt_confirms(const store::qrz::Receipt& receipt, const model::Qso& qso);

// Per contact id its marks: "QRZ" for a confirmed receipt whose fingerprint still matches,
// then "Plik" for a current match proof (none are stored yet). `live_content` gives the
// content of a live contact, or nullptr (absent, deleted, in conflict, no content).
using Marks = std::map<Uuid, std::vector<std::string>>;
Marks marks_from_receipts(const std::map<Uuid, store::qrz::Receipt>& receipts, const std::set<Uuid>* ids,
                          const std::function<const model::Qso*(const Uuid&)>& live_content);

// The marks of the whole log (no ids) or of the given contacts, reading each contact's view
// from the store. Fails with the store's text when the receipts row cannot be read.
Marks load_qrz_receipts(store::Store& store, const std::optional<std::set<Uuid>>& ids = std::nullopt);

}  // namespace vantrel::qrz
