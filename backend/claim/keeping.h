#pragma once
// Issuing this logbook's claims and keeping them in `claims`; the trust roster of device keys;
// the check of claims that arrive from the collection's other devices; the claim text given out.
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "claim/records.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "store/view.h"

namespace vantrel::claim {

// Shown in Polish in both languages.
inline constexpr std::string_view kNoSuchClaim = "nie ma takiej deklaracji w tym logu";

// The signing keys of the collection's granted devices that no revocation names. A revoked
// device is cut off whole, also for what it signed before its revocation.
using TrustRoster = std::set<std::string, std::less<>>;
TrustRoster load_trust_roster(store::Connection& connection);

// Every stored claim (all or nothing), in row id order.
std::vector<LocalClaim> load_local_claims(store::Connection& connection);
// The stored claims whose signer is in the roster, in row id order.
std::vector<LocalClaim> list_local_claims(store::Connection& connection);

// A new claim of the contact's live value, with a new salt and id, stored and returned.
LocalClaim issue_claim(store::Store& store, const Uuid& qso_id, const std::optional<std::string>& grid);

// A claim received from another device of the collection.
void check_local_claim_record(const LocalClaim& claim, std::string_view own_identity);

// The text of one listed claim's envelope.
std::string export_claim(store::Connection& connection, const Uuid& claim_id);

struct ClaimableContact {
    Uuid qso_id;
    std::string call;
    std::string start_utc;
    std::string band;
};
// The live contact of a view that is neither in the trash nor in conflict.
std::optional<ClaimableContact> live_qso_identity(const store::QsoView& view);
// The live contact of such a view, or none.
const model::Qso* live_qso(const store::QsoView& view);

// Trimmed, ASCII lower-cased, every space removed: "20 M" and "20m" are one band.
std::string band_key(std::string_view band);
// Now, "%Y-%m-%dT%H:%M:%SZ".
std::string utc_now_text();
// Trimmed, ASCII upper-cased.
std::string claim_callsign(std::string_view call);

}  // namespace vantrel::claim
