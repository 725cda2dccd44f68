/*
 * Turns a contact of this logbook into a signed claim, and reads stored claims back filtered by
 * who signed them. Issuing goes from the contact's view through a filled claim body and a salted
 * commitment to a signature; the finished envelope is verified before it is stored. Listing and
 * export pass through the trust roster, which is rebuilt from grants and revocations at each call,
 * so a revocation takes hold on the next read without the claim rows being touched.
 */
#include "claim/keeping.h"

#include "crypto/keys.h"
#include "crypto/sign.h"
#include "base/error.h"
#include "base/time.h"
#include "model/text.h"
#include "base/ascii.h"
#include "projection/view_read.h"
#include "store/device_keys.h"
#include "store/meta.h"
#include "store/tables.h"

namespace vantrel::claim {

TrustRoster load_trust_roster(store::Connection& connection) {
    // Revocations name a device id while the roster holds signing keys, so the grants join the
    // two. With grants for devices A and B and a revocation of A, only B's key is returned.
    std::set<Uuid> revoked;
    for (const store::SignedRevocation& r : store::load_revocations(connection)) revoked.insert(r.body.device);
    TrustRoster roster;
    for (const store::SignedGrant& g : store::load_grants(connection))
        if (!revoked.count(g.body.device.id)) roster.insert(g.body.device.signing_key);
    return roster;
}

std::vector<LocalClaim> load_local_claims(store::Connection& connection) {
    return store::load_records(connection, store::SignedTable::claims, parse_local_claim);
}

std::vector<LocalClaim> list_local_claims(store::Connection& connection) {
    const TrustRoster roster = load_trust_roster(connection);
    std::vector<LocalClaim> out;
    // Loading comes before the roster test, so a row that cannot be parsed fails the listing even
    // when its signer would have been left out.
    for (LocalClaim& c : load_local_claims(connection))
        if (roster.count(c.envelope.claim.signer)) out.push_back(std::move(c));
    return out;
}

const model::Qso* live_qso(const store::QsoView& view) {
    // The emptiness test must stand before variants[0]. The returned pointer leads into `view` and
    // lives only as long as that view does.
    if (view.deleted || view.conflict || view.variants.empty() || !view.variants[0].change.carries_qso()) return nullptr;
    return &view.variants[0].change.qso;
}

std::optional<ClaimableContact> live_qso_identity(const store::QsoView& view) {
    const model::Qso* q = live_qso(view);
    if (!q) return std::nullopt;
    return ClaimableContact{view.id, q->call, q->start_utc, q->band};
}

std::string band_key(std::string_view band) {
    std::string out;
    for (char c : model::trim_unicode_whitespace(band)) {
        // Only the plain space is dropped inside the text; other whitespace goes only at the two
        // ends, by the trim.
        if (c == ' ') continue;
        out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    return out;
}

std::string utc_now_text() { return format_utc_seconds(now_unix_seconds()); }

std::string claim_callsign(std::string_view call) { return ascii_upper(model::trim_unicode_whitespace(call)); }

LocalClaim issue_claim(store::Store& store, const Uuid& qso_id, const std::optional<std::string>& grid) {
    const store::QsoView view = projection::get_view(store, qso_id);
    if (view.deleted) throw Error("deleted QSO cannot be claimed; restore it first");
    if (view.conflict) throw Error("QSO has concurrent variants; resolve the conflict before claiming");
    if (view.variants.empty() || !view.variants[0].change.carries_qso()) throw Error("QSO has no current value");
    const model::Qso& qso = view.variants[0].change.qso;

    const store::DeviceKeys keys = store::load_device_keys(store);
    const store::Context context = store::require_context(store);
    // The raw bytes of the salt are wiped inside; only its hex text is kept with the claim.
    const crypto::SecretBuffer salt_hex = crypto::random_secret_hex();
    const std::string salt(salt_hex.view());

    QsoClaim claim;
    claim.format = std::string(kClaimFormat);
    claim.claim_id = Uuid::random_v4();
    claim.issuer_identity = context.authority;
    // The station of the log is the issuer and the station worked is the counterparty; matching
    // later expects a peer's claim to hold the two crossed.
    claim.issuer_callsign = claim_callsign(qso.station_callsign);
    claim.counterparty_callsign = claim_callsign(qso.call);
    claim.start_utc = qso.start_utc;
    claim.frequency_hz = qso.frequency_hz;
    claim.band = qso.band;
    claim.mode = qso.mode;
    claim.mode_group = mode_group_of(qso.mode);
    claim.station_context.grid = grid;
    claim.issued_at = utc_now_text();
    // The commitment binds the salt, the contact id and the contact's value. It is recomputed from
    // the stored salt when proofs are read, so the salt has to be kept unchanged beside the claim.
    claim.source_qso_commitment = qso_commitment(salt, qso_id, qso);
    check_qso_claim(claim);

    // The body is moved into the signature here, so every field must be set and checked before
    // this point.
    SignedClaim signed_claim = crypto::sign_record(std::move(claim), keys.signing_secret.view(), crypto::tag::kQsoClaim);
    ClaimEnvelope envelope{std::move(signed_claim), store::load_own_grant(store)};
    verify_claim_envelope(envelope);

    LocalClaim local{std::move(envelope), qso_id, salt};
    // The row is written last: a failure in any step above leaves no claim behind.
    store::put_immutable(store.connection(), store::SignedTable::claims, local_claim_record_id(local), canonical_text(local));
    return local;
}

void check_local_claim_record(const LocalClaim& claim, std::string_view own_identity) {
    verify_claim_envelope(claim.envelope);
    if (claim.envelope.claim.body.issuer_identity != own_identity) throw Error("claim was not issued by this identity");
    // The salt must be 64 hex digits, the text of 32 bytes, in either letter case. The length is
    // tested first, and one bad digit keeps the result false for the rest of the loop.
    bool salt_ok = claim.salt.size() == 64;
    for (char c : claim.salt) salt_ok = salt_ok && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'));
    if (!salt_ok) throw Error("invalid commitment salt");
}

std::string export_claim(store::Connection& connection, const Uuid& claim_id) {
    // The search covers listed claims only, so a stored claim whose signer has left the roster
    // gives the same error as an unknown id.
    for (const LocalClaim& c : list_local_claims(connection))
        if (c.envelope.claim.body.claim_id == claim_id) return claim_text(c.envelope);
    throw Error(std::string(kNoSuchClaim));
}

}  // namespace vantrel::claim
