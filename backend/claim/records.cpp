/*
 * Writes claims, envelopes and kept local claims as JSON, reads them back, derives their digests
 * and row ids, and checks a claim's content and signatures. One member table per type drives both
 * writing and reading, so the two directions stay in step. Ids are hashes of canonical text, so
 * renaming or adding a member changes them for claims that already exist. A caller taking in an
 * envelope parses it first and then calls verify_claim_envelope, which applies check_qso_claim
 * before it checks any signature.
 */
#include "claim/records.h"

#include <array>
#include <utility>
#include <vector>

#include "crypto/hash.h"
#include "crypto/keys.h"
#include "crypto/sign.h"
#include "base/error.h"
#include "json/writer.h"
#include "model/text.h"
#include "base/ascii.h"

namespace vantrel::claim {
namespace {

using json::Presence;
using json::Value;

// Indexed by the numeric value of ModeGroup, for writing and for reading, so the order must follow
// the enum: PHONE is 1 and takes entry 1. Reordering only one of the two would relabel groups
// without a compile error.
constexpr std::array<std::string_view, 5> kGroupNames{"CW", "PHONE", "DATA", "IMAGE", "OTHER"};

struct ModeEntry {
    std::string_view mode;
    ModeGroup group;
};
// Keys are upper case because mode_group_of compares whole upper-cased names: PSK31 is listed and
// gives DATA, PSK63 is not and gives OTHER. check_qso_claim recomputes the group from this table,
// so listing a new mode as DATA makes it refuse claims already signed with OTHER for that mode.
constexpr std::array<ModeEntry, 25> kModes{{
    {"CW", ModeGroup::CW},       {"AM", ModeGroup::PHONE},     {"FM", ModeGroup::PHONE},
    {"DV", ModeGroup::PHONE},    {"SSB", ModeGroup::PHONE},    {"USB", ModeGroup::PHONE},
    {"LSB", ModeGroup::PHONE},   {"PHONE", ModeGroup::PHONE},  {"FT8", ModeGroup::DATA},
    {"FT4", ModeGroup::DATA},    {"PSK", ModeGroup::DATA},     {"JS8", ModeGroup::DATA},
    {"JT9", ModeGroup::DATA},    {"RTTY", ModeGroup::DATA},    {"JT65", ModeGroup::DATA},
    {"MFSK", ModeGroup::DATA},   {"DATA", ModeGroup::DATA},    {"PSK31", ModeGroup::DATA},
    {"OLIVIA", ModeGroup::DATA}, {"DIGITAL", ModeGroup::DATA}, {"DIGITALVOICE", ModeGroup::DATA},
    {"ATV", ModeGroup::IMAGE},   {"FAX", ModeGroup::IMAGE},    {"SSTV", ModeGroup::IMAGE},
    {"IMAGE", ModeGroup::IMAGE},
}};

ModeGroup read_mode_group(const json::Decoder& d, const Value& v) {
    static const std::vector<std::string_view> names(kGroupNames.begin(), kGroupNames.end());
    return static_cast<ModeGroup>(d.variant(v, names));
}

Value mode_group_value(ModeGroup group) { return Value::string(std::string(kGroupNames[static_cast<size_t>(group)])); }

const json::Record<StationContext>& station_context_record() {
    static const json::Record<StationContext> rec{
        "StationContext",
        {json::field("grid", &StationContext::grid, json::rule::optional(json::rule::text()), Presence::Absent)}};
    return rec;
}

// Expects the call trimmed and in upper case: "Q1ABC/P" passes, "q1abc" does not. Comparing ranges
// by hand keeps the result independent of the locale.
bool is_claim_callsign(std::string_view call) {
    if (call.empty() || call.size() > 32) return false;
    for (char c : call)
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/')) return false;
    return true;
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool is_grid(std::string_view grid) {
    if (grid.size() < 4 || grid.size() > 8) return false;
    for (char c : grid)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

}  // namespace

ModeGroup mode_group_of(std::string_view mode) {
    const std::string key = ascii_upper(model::trim_unicode_whitespace(mode));
    for (const ModeEntry& e : kModes)
        if (e.mode == key) return e.group;
    return ModeGroup::OTHER;
}

// ---- Writers -------------------------------------------------------------------------------

Value to_value(const QsoClaim& c) { return json::write_record(qso_claim_record(), c); }
Value to_value(const ClaimEnvelope& e) { return json::write_record(claim_envelope_record(), e); }
Value to_value(const LocalClaim& c) { return json::write_record(local_claim_record(), c); }

std::string canonical_text(const ClaimEnvelope& envelope) { return json::canonical(to_value(envelope)); }
std::string canonical_text(const LocalClaim& claim) { return json::canonical(to_value(claim)); }
std::string claim_text(const ClaimEnvelope& envelope) { return json::indented(to_value(envelope)); }

// Two envelopes that carry the same signed claim under different grants share this digest but get
// different peer_claim_record_id values, so the two cannot stand in for each other as keys.
std::string claim_digest(const ClaimEnvelope& envelope) {
    return crypto::sha256_hex(crypto::write_signed_canonical(envelope.claim));
}
std::string peer_claim_record_id(const ClaimEnvelope& envelope) { return crypto::sha256_hex(canonical_text(envelope)); }
std::string local_claim_record_id(const LocalClaim& claim) { return crypto::sha256_hex(canonical_text(claim)); }

// ---- Readers -------------------------------------------------------------------------------

const json::Record<QsoClaim>& qso_claim_record() {
    // The order of the entries is the declared order that the compact and array forms follow, so
    // it belongs to the format. Because it is built on the first call, the table can use
    // station_context_record whatever order the source files are initialised in.
    static const json::Record<QsoClaim> rec{
        "QsoClaim",
        {
            json::field("format", &QsoClaim::format, json::rule::text()),
            json::field("claim_id", &QsoClaim::claim_id, json::rule::uuid()),
            json::field("issuer_identity", &QsoClaim::issuer_identity, json::rule::text()),
            json::field("issuer_callsign", &QsoClaim::issuer_callsign, json::rule::text()),
            json::field("counterparty_callsign", &QsoClaim::counterparty_callsign, json::rule::text()),
            json::field("start_utc", &QsoClaim::start_utc, json::rule::text()),
            json::field("frequency_hz", &QsoClaim::frequency_hz, json::rule::optional(json::rule::u64()), Presence::Absent),
            json::field("band", &QsoClaim::band, json::rule::text()),
            json::field("mode", &QsoClaim::mode, json::rule::text()),
            json::field("mode_group", &QsoClaim::mode_group, read_mode_group, mode_group_value),
            json::field("station_context", &QsoClaim::station_context, json::record_rule(station_context_record())),
            json::field("issued_at", &QsoClaim::issued_at, json::rule::text()),
            json::field("source_qso_commitment", &QsoClaim::source_qso_commitment, json::rule::text()),
        }};
    return rec;
}

const json::Record<ClaimEnvelope>& claim_envelope_record() {
    static const json::Record<ClaimEnvelope> rec{
        "ClaimEnvelope",
        {
            json::field("claim", &ClaimEnvelope::claim, crypto::signed_rule(qso_claim_record())),
            json::field("grant", &ClaimEnvelope::grant, crypto::signed_rule(store::grant_record())),
        }};
    return rec;
}

const json::Record<LocalClaim>& local_claim_record() {
    static const json::Record<LocalClaim> rec{
        "LocalClaim",
        {
            json::field("envelope", &LocalClaim::envelope, json::record_rule(claim_envelope_record())),
            json::field("qso_id", &LocalClaim::qso_id, json::rule::uuid()),
            json::field("salt", &LocalClaim::salt, json::rule::text()),
        }};
    return rec;
}

ClaimEnvelope parse_claim_envelope(std::string_view text) { return json::parse_record_text(text, claim_envelope_record()); }
LocalClaim parse_local_claim(std::string_view text) { return json::parse_record_text(text, local_claim_record()); }
LocalClaim read_local_claim_content(const Value& v) {
    return json::read_record(json::Decoder::buffered(), v, local_claim_record());
}
ClaimEnvelope read_claim_envelope_content(const Value& v) {
    return json::read_record(json::Decoder::buffered(), v, claim_envelope_record());
}

// ---- Content -------------------------------------------------------------------------------

std::string qso_commitment(std::string_view salt, const Uuid& qso_id, const model::Qso& qso) {
    // The claim carries this hash while the salt stays in LocalClaim, so recomputing it takes the
    // kept salt and a contact whose canonical text has not changed.
    std::string input;
    // 39 is the 36 characters of the contact id plus three zero bytes; 512 is room for the
    // contact's text, and a longer one just makes the string grow.
    input.reserve(kCommitmentTag.size() + salt.size() + 39 + 512);
    input.append(kCommitmentTag);
    // The zero bytes mark where a part ends. Joined without them, "ab" and "c" would hash like "a"
    // and "bc".
    input.push_back('\0');
    input.append(salt);
    input.push_back('\0');
    input.append(qso_id.str());
    input.push_back('\0');
    model::append_canonical(input, qso);
    return crypto::sha256_hex(input);
}

Timestamp parse_utc_timestamp(std::string_view text) {
    const Timestamp t = parse_rfc3339(text);
    // A zero offset alone is not enough: 10:00:00+00:00 is the same instant as 10:00:00Z but lacks
    // the capital letter and is refused.
    if (t.offset_minutes != 0 || !t.upper_z) throw Error("timestamps must end in Z");
    return t;
}

void check_qso_claim(const QsoClaim& c) {
    if (c.format != kClaimFormat) throw Error("unsupported claim format");
    if (c.claim_id.is_nil()) throw Error("invalid claim id");
    try {
        crypto::parse_public_key(c.issuer_identity);
    } catch (const Error& e) {
        throw Error("invalid issuer identity", e);
    }
    static constexpr std::string_view kCallsigns = "callsigns must be uppercase ASCII, digits or / (1..32 characters)";
    if (!is_claim_callsign(c.issuer_callsign) || !is_claim_callsign(c.counterparty_callsign))
        throw Error(std::string(kCallsigns));
    parse_utc_timestamp(c.start_utc);
    parse_utc_timestamp(c.issued_at);
    if (c.band.empty() || c.band.size() > 16) throw Error("invalid band");
    if (c.mode.empty() || c.mode.size() > 32) throw Error("invalid mode");
    // The group is stated in the claim although the mode implies it, so it is recomputed: "SSB"
    // stated with DATA is refused, " ssb " with PHONE is accepted.
    if (c.mode_group != mode_group_of(c.mode)) throw Error("mode_group does not follow from mode");
    // An absent frequency is fine, a stated zero is not; the upper bound, 10^12 Hz, is itself
    // allowed.
    if (c.frequency_hz && (*c.frequency_hz == 0 || *c.frequency_hz > 1'000'000'000'000ULL)) throw Error("invalid frequency");
    if (c.station_context.grid && !is_grid(*c.station_context.grid)) throw Error("invalid grid");
    // Tests just the shape of a SHA-256 in hex, in either case. The value cannot be recomputed
    // here, since the claim does not carry the salt.
    if (c.source_qso_commitment.size() != 64) throw Error("invalid source QSO commitment");
    for (char ch : c.source_qso_commitment)
        if (!is_hex_digit(ch)) throw Error("invalid source QSO commitment");
}

// Follows a chain: the issuer identity signs the grant, the grant names a device, and that
// device's key signs the claim. The content rules come first so that issuer_identity is known to
// be a readable key before a signature is checked against it. No store is consulted, so
// revocations are for the caller to consider.
void verify_claim_envelope(const ClaimEnvelope& envelope) {
    const QsoClaim& body = envelope.claim.body;
    check_qso_claim(body);
    try {
        // The signer is the one the claim names for itself, so this proves only that the holder of
        // that key signed; the comparison at the end ties the key to the grant.
        crypto::verify_record(envelope.claim, envelope.claim.signer, crypto::tag::kQsoClaim);
    } catch (const Error& e) {
        throw Error("claim signature is not valid", e);
    }
    try {
        crypto::verify_record(envelope.grant, body.issuer_identity, crypto::tag::kGrant);
    } catch (const Error& e) {
        throw Error("claim grant is not signed by the stated issuer identity", e);
    }
    const store::Device& device = envelope.grant.body.device;
    if (device.id.is_nil() || device.name.empty() || device.name.size() > 64) throw Error("invalid device");
    crypto::parse_public_key(device.signing_key);
    crypto::parse_public_key(device.transport_key);
    // Without this step a valid claim and a valid grant for two different devices would pass
    // together.
    if (envelope.claim.signer != device.signing_key)
        throw Error("claim is not signed by a device authorized by the issuer identity");
}

}  // namespace vantrel::claim
