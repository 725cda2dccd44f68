/*
 * Makes envelopes signed through the chain that verify_claim_envelope follows: the authority key
 * signs the device's grant and the device key signs the claim. Edit the body from claim() before
 * handing it to envelope(), because a change after signing breaks the signature.
 */
#pragma once
// Signed claims for the tests: a station (authority key) with one granted device.
#include <string>

#include "claim/records.h"
#include "crypto/keys.h"
#include "crypto/sign.h"
#include "base/time.h"

namespace vantrel::claim::testing {

struct Station {
    // Members are initialised in declaration order, and identity and grant are computed from the
    // two secrets, so the secrets have to stay first.
    std::string authority_secret = std::string(crypto::random_secret_hex().view());
    std::string device_secret = std::string(crypto::random_secret_hex().view());
    std::string identity = crypto::public_key_of_secret(authority_secret);
    store::SignedGrant grant = make_grant("Laptop");

    store::SignedGrant make_grant(std::string name) const {
        store::Grant g;
        g.collection = Uuid::random_v4();
        g.device.id = Uuid::random_v4();
        g.device.name = std::move(name);
        g.device.signing_key = crypto::public_key_of_secret(device_secret);
        g.device.transport_key = crypto::x25519_public_key_of_secret(device_secret);
        return crypto::sign_record(std::move(g), authority_secret, crypto::tag::kGrant);
    }

    QsoClaim claim(std::string issuer, std::string counterparty, std::string start = "2024-05-01T10:00:00Z") const {
        QsoClaim c;
        c.format = std::string(kClaimFormat);
        c.claim_id = Uuid::random_v4();
        c.issuer_identity = identity;
        c.issuer_callsign = std::move(issuer);
        c.counterparty_callsign = std::move(counterparty);
        c.start_utc = std::move(start);
        c.frequency_hz = 14'025'000;
        c.band = "20m";
        // Mode and group go together: a test that changes one must change the other, or
        // check_qso_claim refuses the claim.
        c.mode = "CW";
        c.mode_group = ModeGroup::CW;
        c.issued_at = "2024-05-02T08:00:00Z";
        // Filler with the right length and alphabet, not the hash of a contact.
        c.source_qso_commitment = std::string(64, 'a');
        return c;
    }

    ClaimEnvelope envelope(QsoClaim c) const {
        return ClaimEnvelope{crypto::sign_record(std::move(c), device_secret, crypto::tag::kQsoClaim), grant};
    }
};

}  // namespace vantrel::claim::testing
