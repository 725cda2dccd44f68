#pragma once
// Signing and verifying records.
//
// What is signed is the kind's context tag, one zero byte and the canonical text of the body;
// the tag keeps a signature made for one kind from verifying as another. The expected signer
// is always the caller's choice; an envelope whose `signer` differs is refused before its
// signature is looked at. Verification is Ed25519 in the strict form (canonical S, no
// small-order R or key, R compared byte for byte), with the failure texts the user sees.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "crypto/hash.h"
#include "crypto/keys.h"
#include "crypto/secret.h"
#include "crypto/signed.h"

namespace vantrel::crypto {

// Context tags, one per signed record kind.
namespace tag {
inline constexpr std::string_view kPeerLink = "vantrel/peer-link/1";
inline constexpr std::string_view kPeerMatchProof = "vantrel/peer-match-proof/1";
inline constexpr std::string_view kQsoClaim = "vantrel/qso-claim/1";
inline constexpr std::string_view kRevocation = "vantrel/revocation/1";
inline constexpr std::string_view kRoute = "vantrel/route/1";
inline constexpr std::string_view kSetting = "vantrel/setting/1";
inline constexpr std::string_view kEvent = "vantrel/event/1";
inline constexpr std::string_view kGrant = "vantrel/grant/1";
inline constexpr std::string_view kDiscovery = "vantrel/discovery/1";
inline constexpr std::string_view kPreset = "vantrel/preset/1";
}  // namespace tag

// The tag of a rule package from its `format`: "corbisk/3" and "corbisk/2" have their own,
// every other text signs under "vantrel/corbisk/1".
std::string_view rule_pack_tag(std::string_view format);

using Signature = std::array<uint8_t, 64>;

// tag || 0x00 || canonical body.
std::string signing_input(std::string_view tag, std::string_view canonical_body);

// A signing key decoded and expanded once, for signing many records in one batch. The secret
// part is wiped when the signer is released. Used by one thread at a time.
class PreparedSigner {
public:
    // The 32-byte key decoding of the secret text ("Odd number of digits", "Invalid string
    // length", the invalid-character error), then the Ed25519 expansion.
    static PreparedSigner from_secret_hex(std::string_view secret_hex);
    explicit PreparedSigner(const SecretBuffer& seed);

    PreparedSigner(PreparedSigner&&) noexcept = default;
    PreparedSigner& operator=(PreparedSigner&&) noexcept = default;

    // The public key, 64 lower-case hex characters.
    const std::string& signer() const { return signer_; }
    // Deterministic Ed25519 over `message`.
    Signature sign(std::string_view message) const;
    // The signature of tag || 0 || canonical body, as 128 lower-case hex characters.
    std::string sign_body(std::string_view tag, std::string_view canonical_body) const;
    // The signature of a complete signing input, as 128 lower-case hex characters.
    std::string sign_hex(std::string_view message) const;

private:
    SecretBuffer key_;  // seed || public point, libsodium's signing key form
    std::string signer_;
};

// The builder the store's batch writers use for events.
inline PreparedSigner prepare_event_signer(std::string_view secret_hex) { return PreparedSigner::from_secret_hex(secret_hex); }

// Signs a body under a tag with a secret text (either case). Secret errors come before any
// error of writing the body.
template <class Body>
Signed<Body> sign_record(Body body, std::string_view secret_hex, std::string_view tag) {
    const PreparedSigner key = PreparedSigner::from_secret_hex(secret_hex);
    const std::string canonical = detail::body_canonical(body);
    std::string signature = key.sign_body(tag, canonical);
    return Signed<Body>{std::move(body), key.signer(), std::move(signature)};
}

template <class Body>
struct SignedText {
    Signed<Body> envelope;
    std::string text;  // the canonical text of `envelope`, as stored
    Sha256 digest{};   // SHA-256 of `text`: the record's id
};

// Signs many records under one key and one tag, reusing its buffers from record to record:
// each body's canonical text is written once, straight after the tag and its zero byte, and
// signed where it stands; the envelope text is built beside it and hashed there. Used by one
// thread at a time.
class BatchSigner {
public:
    BatchSigner(PreparedSigner signer, std::string_view tag) : signer_(std::move(signer)), tag_(tag) {}

    const PreparedSigner& signer() const { return signer_; }

    template <class Body>
    SignedText<Body> sign(Body body) {
        SignedText<Body> out;
        sign_to(body, out.envelope.signature, out.text, out.digest);
        out.envelope.body = std::move(body);
        out.envelope.signer = signer_.signer();
        return out;
    }

    // Signs a body the caller keeps where it is: the signature's hex, the envelope text and its
    // digest are written into the caller's places (the text's earlier contents are replaced).
    // Nothing of the body is moved or copied.
    template <class Body>
    void sign_to(const Body& body, std::string& signature, std::string& text, Sha256& digest) {
        input_.assign(tag_);
        input_.push_back('\0');
        const size_t body_at = input_.size();
        detail::append_body_canonical(input_, body);
        const Signature bytes = signer_.sign(input_);
        signature = to_signature_hex(bytes);
        text_.clear();
        append_envelope_canonical_text(text_, std::string_view(input_).substr(body_at), signature, signer_.signer());
        text.assign(text_);
        digest = sha256(text);
    }

private:
    static std::string to_signature_hex(const Signature& signature);

    PreparedSigner signer_;
    std::string tag_;
    std::string input_;  // tag || 0 || canonical body of the record being signed
    std::string text_;   // its envelope text
};

// The batch path for one record: signs an event with a prepared key and gives its stored
// text and digest too, writing the body once.
template <class Body>
SignedText<Body> sign_event_json(const PreparedSigner& signer, Body event, std::string_view tag) {
    std::string input = signing_input(tag, {});
    const size_t body_at = input.size();
    detail::append_body_canonical(input, event);
    std::string signature = signer.sign_hex(input);
    std::string text;
    append_envelope_canonical_text(text, std::string_view(input).substr(body_at), signature, signer.signer());
    const Sha256 digest = sha256(text);
    return SignedText<Body>{Signed<Body>{std::move(event), signer.signer(), std::move(signature)}, std::move(text), digest};
}

// ---- Verification steps, in their order ---------------------------------------------------

// `expected` read with parse_public_key; then "unexpected signing key" unless `signer` is the
// same text; then the key must decompress to a curve point. Returns the key bytes.
PublicKey check_signer(std::string_view signer, std::string_view expected);
// "signature error: Cannot decompress Edwards point" unless the bytes decode as a point
// (small-order points do decode; they are refused by the equation step). A key that passed
// once is remembered for the process (thread-safe, at most kCurvePointCacheLimit keys).
void check_curve_point(const PublicKey& key);
// The test itself, every time.
bool is_curve_point(const PublicKey& key);
// The same answer, from the cache of keys that passed when the key is there.
bool is_curve_point_cached(const PublicKey& key);
inline constexpr size_t kCurvePointCacheLimit = 4096;
// "Odd number of digits", the invalid-character error (either case), "signature error" for a
// length other than 64 bytes.
Signature read_signature(std::string_view text);
// "signature error: Cannot use scalar with high-bit set" unless S < L; then
// "signature error: Verification equation was not satisfied" unless the strict equation holds.
void verify_strict(const PublicKey& key, const Signature& signature, std::string_view tag, std::string_view canonical_body);
// The same over a signing input already put together (tag || 0 || canonical body).
void verify_strict_input(const PublicKey& key, const Signature& signature, std::string_view input);

// Verifies an envelope against the key the caller expects; the body is written canonically
// again from the record as held here. Changes nothing.
template <class Body>
void verify_record(const Signed<Body>& envelope, std::string_view expected, std::string_view tag) {
    const PublicKey key = check_signer(envelope.signer, expected);
    const Signature signature = read_signature(envelope.signature);
    // The body is written once, straight after the tag and its zero byte.
    std::string input = signing_input(tag, {});
    detail::append_body_canonical(input, envelope.body);
    verify_strict_input(key, signature, input);
}

}  // namespace vantrel::crypto
