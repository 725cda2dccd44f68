#pragma once
// Peer identities this collection has linked, and the claims of those peers kept in
// `peer_claims`.
//
// An identity counts as linked only through a verified signed link record of the collection
// (its collection, a trusted signer, its rules, its signature). The unsigned `peer_links` rows
// are listed but never make an identity linked: nothing checks who wrote them.
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "claim/keeping.h"
#include "claim/records.h"
#include "store/store.h"
#include "store/versioned.h"

namespace vantrel::claim {

inline constexpr size_t kMaxLabelBytes = 64;

std::string not_linked_message(std::string_view identity);

// A label the program builds itself, cut to at most 64 bytes at a character boundary.
std::string cut_label(std::string_view label);

// Links `identity` (trimmed, lower-cased) under `label` as given; writes one row of `links`.
store::PeerLink link_peer_identity(store::Store& store, std::string_view identity, std::string_view label);

// Every link record and `peer_links` row as a PeerLink, sorted by identity then label, runs of
// equal identity and label kept once (the first).
std::vector<store::PeerLink> list_peer_links(store::Connection& connection);

using IdentitySet = std::set<std::string, std::less<>>;
// The identities of the records that verify, in record order; never fails.
std::vector<std::string> collect_verified_peer_links(const std::vector<store::SignedPeerLink>& records, const Uuid& collection,
                                                     const TrustRoster& roster);
IdentitySet linked_peer_identities(store::Connection& connection);

// Verifies a peer's envelope, refuses the own identity and one not linked, stores it once;
// returns its claim digest.
std::string import_peer_claim(store::Connection& connection, const ClaimEnvelope& envelope);
// A peer claim received from another device of the collection (the issuer need not be linked).
void check_peer_claim_record(const ClaimEnvelope& envelope, std::string_view own_identity);

std::vector<ClaimEnvelope> load_peer_claims(store::Connection& connection);

}  // namespace vantrel::claim
