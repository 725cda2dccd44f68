#pragma once
// A station's signed statement of one contact (`QsoClaim`), the envelope that carries it with
// the grant of the device that signed it, the copy a logbook keeps of its own claims, and the
// checks every claim passes where it is made or taken in.
//
// Claims are never changed once signed. Every written form carries all thirteen members (an
// absent frequency or grid is null). Readers accept members in any order or an array of the
// values in declared order, and refuse undefined or repeated members; reading applies no rule
// of content, `check_qso_claim` and `verify_claim_envelope` do.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "crypto/signed.h"
#include "json/decode.h"
#include "base/time.h"
#include "base/uuid.h"
#include "json/value.h"
#include "model/qso.h"
#include "store/collection.h"

namespace vantrel::claim {

inline constexpr std::string_view kClaimFormat = "vantrel.qso-claim/1";
inline constexpr std::string_view kCommitmentTag = "vantrel/qso-commitment/1";

// The claim's own grouping of modes; not the contact model's.
enum class ModeGroup : uint8_t { CW, PHONE, DATA, IMAGE, OTHER };
// Trimmed, ASCII upper-cased, looked up in the claim's table; anything else is OTHER.
ModeGroup mode_group_of(std::string_view mode);

struct StationContext {
    std::optional<std::string> grid;
    bool operator==(const StationContext&) const = default;
};

struct QsoClaim {
    std::string format;
    Uuid claim_id;
    std::string issuer_identity;
    std::string issuer_callsign;
    std::string counterparty_callsign;
    std::string start_utc;
    std::optional<uint64_t> frequency_hz;
    std::string band;
    std::string mode;
    ModeGroup mode_group = ModeGroup::OTHER;
    StationContext station_context;
    std::string issued_at;
    std::string source_qso_commitment;
    bool operator==(const QsoClaim&) const = default;
};

using SignedClaim = crypto::Signed<QsoClaim>;

struct ClaimEnvelope {
    SignedClaim claim;
    store::SignedGrant grant;
    bool operator==(const ClaimEnvelope&) const = default;
};

// A claim of this logbook, kept with its contact and the salt of its commitment.
struct LocalClaim {
    ClaimEnvelope envelope;
    Uuid qso_id;
    std::string salt;
    bool operator==(const LocalClaim&) const = default;
};

// ---- Writers: values in declared order -----------------------------------------------------
// json::compact gives the compact form, json::canonical the canonical form, json::indented
// the text form; a reply writes the value with its members ordered by key.
json::Value to_value(const QsoClaim& claim);
json::Value to_value(const ClaimEnvelope& envelope);
json::Value to_value(const LocalClaim& claim);

std::string canonical_text(const ClaimEnvelope& envelope);
std::string canonical_text(const LocalClaim& claim);
// The claim text given out to the other station: one member per line, two spaces a level, no
// final line feed.
std::string claim_text(const ClaimEnvelope& envelope);

// ---- Digests and row ids (64 lower-case hex characters) ------------------------------------
// Of the signed claim alone, the grant left out: names a claim in matches, proofs and files.
std::string claim_digest(const ClaimEnvelope& envelope);
// Of the whole envelope: the row id in `peer_claims`.
std::string peer_claim_record_id(const ClaimEnvelope& envelope);
// Of the kept claim: the row id in `claims`.
std::string local_claim_record_id(const LocalClaim& claim);

// ---- Readers -------------------------------------------------------------------------------
const json::Record<QsoClaim>& qso_claim_record();
const json::Record<ClaimEnvelope>& claim_envelope_record();
const json::Record<LocalClaim>& local_claim_record();

// A whole text holding one envelope, white space around it allowed.
ClaimEnvelope parse_claim_envelope(std::string_view text);
LocalClaim parse_local_claim(std::string_view text);
// A value buffered from a larger message.
LocalClaim read_local_claim_content(const json::Value& v);
ClaimEnvelope read_claim_envelope_content(const json::Value& v);

// ---- Content -------------------------------------------------------------------------------
// SHA-256 over the tag, 0, the salt text, 0, the contact id, 0 and the contact's canonical text.
std::string qso_commitment(std::string_view salt, const Uuid& qso_id, const model::Qso& qso);
// The field rules in their order; the first that fails is thrown.
void check_qso_claim(const QsoClaim& claim);
// The claim's rules, its signature, the grant's signature under the issuer, the granted device,
// and the claim's signer as that device's key.
void verify_claim_envelope(const ClaimEnvelope& envelope);
// An RFC 3339 UTC time written with a capital "Z"; the reader's error or "timestamps must end in Z".
Timestamp parse_utc_timestamp(std::string_view text);

}  // namespace vantrel::claim
