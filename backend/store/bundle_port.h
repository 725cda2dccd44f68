#pragma once
// What receiving a bundle and comparing replicas need from libraries the store does not link:
// the projection's state hash, and the checks of the record kinds that other subsystems own
// (claims, peer claims, match proofs, rule packages).
//
// The projection library implements StateHashPort next to its ProjectionPort; the claims and
// rule-package code implement ForeignRecordChecks. Everything runs on the caller's connection;
// failures are thrown as vantrel::Error and the caller rolls back.
#include <string>
#include <string_view>

#include "crypto/signed.h"
#include "json/value.h"
#include "store/collection.h"
#include "store/sqlite.h"

namespace vantrel::store {

// A record of a kind whose type lives outside the store, held as read from the bundle.
using ForeignSigned = crypto::Signed<json::Value>;

class StateHashPort {
public:
    virtual ~StateHashPort() = default;
    // Brings every out-of-date state bucket up to date in its own BEGIN IMMEDIATE transaction
    // and returns the state hash of the logbook (64 lower-case hex characters).
    virtual std::string refresh_state_hash(Connection& connection, const Context& context) = 0;
};

class ForeignRecordChecks {
public:
    virtual ~ForeignRecordChecks() = default;
    // A local claim: checked under the context; returns the text its row stores.
    virtual std::string check_local_claim(const json::Value& claim, const Context& context) const = 0;
    // A claim envelope of a peer station: checked under the context; returns the row's text.
    virtual std::string check_peer_claim(const json::Value& claim, const Context& context) const = 0;
    // A match proof's own rules and signature (the store adds the granted-signer test).
    virtual void check_proof(const ForeignSigned& proof, const Context& context) const = 0;
    // A signed rule package.
    virtual void verify_rule_pack(const ForeignSigned& pack) const = 0;
};

// The checks in force while no subsystem provides them: every such record is refused, so a
// record that cannot be checked is never stored.
const ForeignRecordChecks& refuse_foreign_records();

inline constexpr std::string_view kUncheckedClaimMessage = "received claims cannot be checked here";
inline constexpr std::string_view kUncheckedPeerClaimMessage = "received peer claims cannot be checked here";
inline constexpr std::string_view kUncheckedProofMessage = "received match proofs cannot be checked here";
inline constexpr std::string_view kUncheckedPackMessage = "received rule packages cannot be checked here";

}  // namespace vantrel::store
