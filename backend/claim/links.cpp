/*
 * Records which peer identities this collection accepts and admits claims from them. Linking
 * normalises and checks a key, signs a link record with the device's key and stores it; later
 * reads verify each record again against the current trust roster. The resulting identity set is
 * the gate for importing a peer claim, and since it is computed anew on each call, a link stops
 * counting once its signer leaves the roster. The listing for display is separate and applies no
 * such verification.
 */
#include "claim/links.h"

#include <algorithm>

#include "crypto/keys.h"
#include "crypto/sign.h"
#include "base/error.h"
#include "model/text.h"
#include "store/device_keys.h"
#include "store/record_checks.h"
#include "store/tables.h"

namespace vantrel::claim {

std::string not_linked_message(std::string_view identity) {
    return "claim identity is not linked; run `claim link --identity " + std::string(identity) +
           "` after verifying it out of band";
}

std::string cut_label(std::string_view label) {
    if (label.size() <= kMaxLabelBytes) return std::string(label);
    // The label is longer than 64 bytes here, so label[64] exists. With 63 ASCII bytes followed by
    // a two-byte character, label[64] is its second byte; `end` steps back to 63 and the character
    // is dropped whole.
    size_t end = kMaxLabelBytes;
    // Step back over continuation bytes so no UTF-8 sequence is split.
    while (end > 0 && (static_cast<unsigned char>(label[end]) & 0xC0) == 0x80) --end;
    return std::string(label.substr(0, end));
}

store::PeerLink link_peer_identity(store::Store& store, std::string_view identity_text, std::string_view label) {
    std::string identity(model::trim_unicode_whitespace(identity_text));
    // Identities are compared as plain text, here and in the linked set, so one key must have one
    // letter case before it is checked or stored.
    for (char& c : identity)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    try {
        crypto::parse_public_key(identity);
    } catch (const Error& e) {
        throw Error("invalid peer identity key", e);
    }
    const store::Context context = store::require_context(store);
    if (identity == context.authority) throw Error("cannot link your own identity as a peer");

    store::PeerLinkRecord record{std::string(store::kPeerLinkFormat), context.collection, identity, std::string(label),
                                 utc_now_text()};
    // The rules are checked on a copy with empty signing fields, so a bad label or record fails
    // before the device keys are loaded.
    store::check_peer_link_record(store::SignedPeerLink{record, {}, {}});
    const store::DeviceKeys keys = store::load_device_keys(store);
    const store::SignedPeerLink link = crypto::sign_record(std::move(record), keys.signing_secret.view(), crypto::tag::kPeerLink);
    store::put_link(store.connection(), store::record_id(link), link);
    // The values come from the signed link because `record` was moved from when it was signed.
    return store::PeerLink{link.body.identity, link.body.label, link.body.linked_at};
}

std::vector<store::PeerLink> list_peer_links(store::Connection& connection) {
    std::vector<store::PeerLink> all;
    for (const store::SignedPeerLink& l : store::load_links(connection))
        all.push_back(store::PeerLink{l.body.identity, l.body.label, l.body.linked_at});
    for (store::PeerLink& row : store::load_peer_links(connection)) all.push_back(std::move(row));
    // Signed records were added before the unsigned rows, and the stable sort keeps that order
    // among equals. When both hold the same identity and label, the signed record is the one kept,
    // with its linked_at.
    std::stable_sort(all.begin(), all.end(), [](const store::PeerLink& a, const store::PeerLink& b) {
        if (a.identity != b.identity) return a.identity < b.identity;
        return a.label < b.label;
    });
    std::vector<store::PeerLink> out;
    for (store::PeerLink& l : all)
        if (out.empty() || out.back().identity != l.identity || out.back().label != l.label) out.push_back(std::move(l));
    return out;
}

std::vector<std::string> collect_verified_peer_links(const std::vector<store::SignedPeerLink>& records, const Uuid& collection,
                                                     const TrustRoster& roster) {
    std::vector<std::string> out;
    for (const store::SignedPeerLink& link : records) {
        // The roster test comes first because the signature below is checked with the signer's key
        // named in the record itself; alone, that would accept a record signed by any key.
        if (link.body.collection != collection || !roster.count(link.signer)) continue;
        try {
            store::check_peer_link_record(link);
            store::verify_peer_link_signature(link, link.signer);
        } catch (const std::exception&) {
            // A record that fails its checks is skipped, so it cannot hide the valid links after
            // it.
            continue;
        }
        // An identity linked by several records appears here several times; linked_peer_identities
        // folds them into a set.
        out.push_back(link.body.identity);
    }
    return out;
}

IdentitySet linked_peer_identities(store::Connection& connection) {
    const TrustRoster roster = load_trust_roster(connection);
    const store::Context context = store::require_context(connection);
    IdentitySet out;
    for (std::string& id : collect_verified_peer_links(store::load_links(connection), context.collection, roster))
        out.insert(std::move(id));
    return out;
}

std::vector<ClaimEnvelope> load_peer_claims(store::Connection& connection) {
    return store::load_records(connection, store::SignedTable::peer_claims, parse_claim_envelope);
}

std::string import_peer_claim(store::Connection& connection, const ClaimEnvelope& envelope) {
    // The envelope is verified before its issuer is read, so the own-identity and link tests work
    // on a verified value.
    verify_claim_envelope(envelope);
    const store::Context context = store::require_context(connection);
    const std::string& issuer = envelope.claim.body.issuer_identity;
    if (issuer == context.authority) throw Error("claim was issued by this identity, not by a peer");
    if (!linked_peer_identities(connection).count(issuer)) throw Error(not_linked_message(issuer));
    store::put_immutable(connection, store::SignedTable::peer_claims, peer_claim_record_id(envelope), canonical_text(envelope));
    return claim_digest(envelope);
}

void check_peer_claim_record(const ClaimEnvelope& envelope, std::string_view own_identity) {
    // Being linked is not tested here; match_peer_claims and record_match_proof test it when they
    // use the claim.
    verify_claim_envelope(envelope);
    if (envelope.claim.body.issuer_identity == own_identity) throw Error("claim was issued by this identity, not by a peer");
}

}  // namespace vantrel::claim
