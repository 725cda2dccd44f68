/*
 * Exercises QSO claims from validation through signing to reading their text back. A Station
 * builds claims and wraps them in signed envelopes; the claim tests alter one part and compare
 * either the text from outcome, "ok" or an error message, or the JSON itself. Error texts, member
 * order and hash inputs are therefore fixed here, and a deliberate change to one of them has to be
 * made in the expected values too. The tests share no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include "claim/records.h"
#include "claim/tests/claim_support.h"
#include "crypto/hash.h"
#include "base/error.h"
#include "json/writer.h"
#include "model/qso.h"
#include "base/ascii.h"
#include "testing/outcome.h"

namespace vantrel::claim {
namespace {

using vantrel::testing::outcome;

using testing::Station;

// Lookup ignores surrounding spaces and letter case, so " ssb " gives PHONE and "cw" gives CW.
// DIGITALVOICE counts as DATA, not PHONE, and a mode without a group of its own, such as C4FM or
// blank text, falls to OTHER instead of failing.
TEST(ModeGroupOf, UsesTheClaimsOwnTable) {
    const std::pair<const char*, ModeGroup> cases[] = {
        {" ssb ", ModeGroup::PHONE}, {"DIGITALVOICE", ModeGroup::DATA}, {"C4FM", ModeGroup::OTHER}, {"   ", ModeGroup::OTHER},
        {"cw", ModeGroup::CW},       {"sstv", ModeGroup::IMAGE},        {"ft8", ModeGroup::DATA},   {"", ModeGroup::OTHER},
    };
    for (const auto& [mode, group] : cases) EXPECT_EQ(mode_group_of(mode), group) << mode;
}

// The message tells which rule fired first. Every case edits a fresh claim, which starts with mode
// CW, group CW and 14025000 Hz, so edits do not add up from one case to the next.
TEST(CheckQsoClaim, RulesRunInOrder) {
    const Station s;
    using Edit = std::function<void(QsoClaim&)>;
    // Limits are tried from both sides: a callsign of 32 characters passes and 33 fails, a
    // frequency of 1000000000000 passes and one more fails. An absent frequency is allowed where
    // zero is not, and an absent grid is allowed where an empty one is not.
    const std::pair<Edit, const char*> cases[] = {
        {[](QsoClaim&) {}, "ok"},
        {[](QsoClaim& c) { c.format += " "; }, "unsupported claim format"},
        {[](QsoClaim& c) { c.claim_id = Uuid(); }, "invalid claim id"},
        {[](QsoClaim& c) { c.issuer_identity = ascii_upper(c.issuer_identity); }, "invalid issuer identity"},
        {[](QsoClaim& c) { c.issuer_callsign = std::string(32, 'Q'); }, "ok"},
        {[](QsoClaim& c) { c.issuer_callsign = std::string(33, 'Q'); },
         "callsigns must be uppercase ASCII, digits or / (1..32 characters)"},
        {[](QsoClaim& c) { c.counterparty_callsign = "q2bbb"; },
         "callsigns must be uppercase ASCII, digits or / (1..32 characters)"},
        {[](QsoClaim& c) { c.counterparty_callsign = "/"; }, "ok"},
        {[](QsoClaim& c) { c.start_utc = "2024-05-01T10:00:00.25Z"; }, "ok"},
        {[](QsoClaim& c) { c.start_utc = "2024-05-01T10:00:00+00:00"; }, "timestamps must end in Z"},
        {[](QsoClaim& c) { c.issued_at = "2024-05-01T10:00:00z"; }, "timestamps must end in Z"},
        {[](QsoClaim& c) {
             // Band and grid are both broken here; expecting "invalid band" fixes that the band is
             // checked before the grid.
             c.band = "";
             c.station_context.grid = "-";
         },
         "invalid band"},
        {[](QsoClaim& c) { c.mode = ""; }, "invalid mode"},
        {[](QsoClaim& c) {
             // The group is compared with the one derived from the normalized mode, so the mode
             // text may keep its spaces and lower case. The next case sets only the mode to "SSB",
             // leaving the group at CW, and is refused.
             c.mode = " ssb ";
             c.mode_group = ModeGroup::PHONE;
         },
         "ok"},
        {[](QsoClaim& c) { c.mode = "SSB"; }, "mode_group does not follow from mode"},
        {[](QsoClaim& c) { c.frequency_hz = 0; }, "invalid frequency"},
        {[](QsoClaim& c) { c.frequency_hz = 1'000'000'000'000ULL; }, "ok"},
        {[](QsoClaim& c) { c.frequency_hz = 1'000'000'000'001ULL; }, "invalid frequency"},
        {[](QsoClaim& c) { c.frequency_hz.reset(); }, "ok"},
        {[](QsoClaim& c) { c.station_context.grid = "jo90a"; }, "ok"},
        {[](QsoClaim& c) { c.station_context.grid = "JO90AB12"; }, "ok"},
        {[](QsoClaim& c) { c.station_context.grid = "JO9"; }, "invalid grid"},
        {[](QsoClaim& c) { c.station_context.grid = ""; }, "invalid grid"},
        {[](QsoClaim& c) { c.source_qso_commitment = std::string(64, 'F'); }, "ok"},
        {[](QsoClaim& c) { c.source_qso_commitment = std::string(63, 'a'); }, "invalid source QSO commitment"},
    };
    int i = 0;
    for (const auto& [edit, message] : cases) {
        QsoClaim c = s.claim("Q1AAA", "Q2BBB");
        edit(c);
        EXPECT_EQ(outcome([&] { check_qso_claim(c); }), message) << "case " << i++;
    }
}

// Starts from an intact envelope, then breaks one link at a time; each break must give its own
// message.
TEST(VerifyClaimEnvelope, NamesTheBrokenLink) {
    const Station s, other;
    EXPECT_EQ(outcome([&] { verify_claim_envelope(s.envelope(s.claim("Q1AAA", "Q2BBB"))); }), "ok");

    ClaimEnvelope altered = s.envelope(s.claim("Q1AAA", "Q2BBB"));
    // One hertz more than the signed 14025000 is enough: the body no longer matches its signature.
    altered.claim.body.frequency_hz = 14'025'001;
    EXPECT_EQ(outcome([&] { verify_claim_envelope(altered); }), "claim signature is not valid");

    ClaimEnvelope foreign_grant = s.envelope(s.claim("Q1AAA", "Q2BBB"));
    // The grant is sound in itself, but it comes from another station while the claim still states
    // the identity of s.
    foreign_grant.grant = other.grant;
    EXPECT_EQ(outcome([&] { verify_claim_envelope(foreign_grant); }), "claim grant is not signed by the stated issuer identity");

    // The copy keeps the grant of s but gets a new device secret. The claim's own signature holds,
    // so the error must concern the missing authorization and not an invalid signature.
    Station spare = s;
    spare.device_secret = std::string(crypto::random_secret_hex().view());
    ClaimEnvelope wrong_device = spare.envelope(s.claim("Q1AAA", "Q2BBB"));
    EXPECT_EQ(outcome([&] { verify_claim_envelope(wrong_device); }),
              "claim is not signed by a device authorized by the issuer identity");

    Station nameless = s;
    // This grant is issued by s itself, so the failure comes from the device check and not from
    // the grant's signature.
    nameless.grant = s.make_grant("");
    EXPECT_EQ(outcome([&] { verify_claim_envelope(nameless.envelope(s.claim("Q1AAA", "Q2BBB"))); }), "invalid device");
}

TEST(ClaimForms, EveryFormCarriesAllMembers) {
    const Station s;
    QsoClaim c = s.claim("Q1AAA", "Q2BBB");
    c.frequency_hz.reset();
    const std::string canonical = json::canonical(to_value(c));
    // Canonical text sorts members by name, which puts band first and station_context last; the
    // final two braces close the grid object and the claim.
    EXPECT_EQ(canonical.rfind("{\"band\":", 0), 0u);
    EXPECT_NE(canonical.find("\"frequency_hz\":null"), std::string::npos);
    EXPECT_NE(canonical.find("\"station_context\":{\"grid\":null}}"), std::string::npos);
    const std::string compact = json::compact(to_value(c));
    // Compact text keeps the record's own order, from format to source_qso_commitment. Searching
    // with rfind at position 0 matches only at the start of the text.
    EXPECT_EQ(compact.rfind("{\"format\":", 0), 0u);
    EXPECT_NE(compact.find("\"source_qso_commitment\":\"" + std::string(64, 'a') + "\"}"), std::string::npos);

    const ClaimEnvelope e = s.envelope(c);
    const std::string text = claim_text(e);
    EXPECT_NE(text.back(), '\n');
    EXPECT_EQ(parse_claim_envelope(text), e);
    EXPECT_EQ(parse_claim_envelope(json::compact(to_value(e))), e);
    // The digest covers the signed claim in canonical form and leaves out the grant. The peer
    // record id is a different value, so the two cannot stand in for each other.
    EXPECT_EQ(claim_digest(e), crypto::sha256_hex(crypto::write_signed_canonical(e.claim)));
    EXPECT_NE(claim_digest(e), peer_claim_record_id(e));
}

// Each claim form in full, with and without the members that may be null: the compact claim
// text is fixed (%I stands for the station's identity), the envelope and the local claim hold
// the signed texts in their places, and every text reads back.
TEST(ClaimForms, EveryFormIsWrittenExactly) {
    const Station s;
    const Uuid fixed = Uuid::parse("6f9619ff-8b86-d011-b42d-00c04fc964ff");
    QsoClaim full = s.claim("Q1AAA", "Q2BBB/P");
    full.claim_id = fixed;
    // The largest 64-bit value must keep all its digits, which a double could not hold. It is far
    // above the limit in check_qso_claim, yet it reads back below: parsing an envelope does not
    // apply that rule.
    full.frequency_hz = 18446744073709551615ull;
    full.mode = "SSTV";
    full.mode_group = ModeGroup::IMAGE;
    full.station_context.grid = "JO91\"x";
    QsoClaim bare = s.claim("Q1AAA", "Q2BBB");
    bare.claim_id = fixed;
    bare.frequency_hz.reset();
    bare.station_context.grid.reset();
    const std::pair<QsoClaim, std::string> cases[] = {
        {full, R"({"format":"vantrel.qso-claim/1","claim_id":"6f9619ff-8b86-d011-b42d-00c04fc964ff",)"
               R"("issuer_identity":"%I","issuer_callsign":"Q1AAA","counterparty_callsign":"Q2BBB/P",)"
               R"("start_utc":"2024-05-01T10:00:00Z","frequency_hz":18446744073709551615,"band":"20m",)"
               R"("mode":"SSTV","mode_group":"IMAGE","station_context":{"grid":"JO91\"x"},)"
               R"("issued_at":"2024-05-02T08:00:00Z",)"
               R"("source_qso_commitment":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"})"},
        {bare, R"({"format":"vantrel.qso-claim/1","claim_id":"6f9619ff-8b86-d011-b42d-00c04fc964ff",)"
               R"("issuer_identity":"%I","issuer_callsign":"Q1AAA","counterparty_callsign":"Q2BBB",)"
               R"("start_utc":"2024-05-01T10:00:00Z","frequency_hz":null,"band":"20m","mode":"CW",)"
               R"("mode_group":"CW","station_context":{"grid":null},"issued_at":"2024-05-02T08:00:00Z",)"
               R"("source_qso_commitment":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"})"},
    };
    for (const auto& [claim, golden] : cases) {
        std::string expected = golden;
        expected.replace(expected.find("%I"), 2, claim.issuer_identity);
        EXPECT_EQ(json::compact(to_value(claim)), expected);
        const ClaimEnvelope e = s.envelope(claim);
        const LocalClaim local{e, fixed, "00ff"};
        // The envelope must hold exactly the texts that the signed writers give for claim and
        // grant, so nesting them may not reorder or reformat anything.
        EXPECT_EQ(json::compact(to_value(e)), R"({"claim":)" + crypto::write_signed_compact(e.claim) + R"(,"grant":)" +
                                                  crypto::write_signed_compact(e.grant) + "}");
        EXPECT_EQ(json::compact(to_value(local)), R"({"envelope":)" + json::compact(to_value(e)) +
                                                      R"(,"qso_id":"6f9619ff-8b86-d011-b42d-00c04fc964ff","salt":"00ff"})");
        // The outer names are already in sorted order, so canonical and compact text of a local
        // claim differ only inside the signed parts.
        EXPECT_EQ(canonical_text(local), R"({"envelope":{"claim":)" + crypto::write_signed_canonical(e.claim) + R"(,"grant":)" +
                                             crypto::write_signed_canonical(e.grant) +
                                             R"(},"qso_id":"6f9619ff-8b86-d011-b42d-00c04fc964ff","salt":"00ff"})");
        EXPECT_EQ(parse_local_claim(canonical_text(local)), local);
        EXPECT_EQ(parse_claim_envelope(claim_text(e)), e);
    }
}

TEST(ClaimForms, ReaderRules) {
    const Station s;
    json::Value v = to_value(s.claim("Q1AAA", "Q2BBB"));
    const std::string full = json::compact(v);
    auto read = [](const std::string& text) { return outcome([&] { json::parse_record_text(text, qso_claim_record()); }); };
    EXPECT_EQ(read(full), "ok");
    // Members in any order; frequency may be left out.
    EXPECT_EQ(read(json::canonical(v)), "ok");
    std::string no_freq = full;
    no_freq.erase(no_freq.find("\"frequency_hz\":14025000,"), std::string("\"frequency_hz\":14025000,").size());
    // A missing frequency becomes nullopt, the same result as a written null.
    EXPECT_EQ(json::parse_record_text(no_freq, qso_claim_record()).frequency_hz, std::nullopt);
    std::string no_context = full;
    no_context.erase(no_context.find("\"station_context\":{\"grid\":null},"),
                     std::string("\"station_context\":{\"grid\":null},").size());
    // The station_context member itself is required, even though the grid inside it may be null.
    EXPECT_NE(read(no_context).find("missing field `station_context`"), std::string::npos);
    std::string extra = full;
    // Position 1 is just after the opening brace, so the text stays valid JSON and only the
    // unknown name can be refused.
    extra.insert(1, "\"note\":\"x\",");
    EXPECT_NE(read(extra).find("unknown field `note`"), std::string::npos);
    std::string lower = full;
    // The 17 characters are the whole of "mode_group":"CW". Group names are matched by exact case
    // here, unlike mode names in mode_group_of.
    lower.replace(lower.find("\"mode_group\":\"CW\""), 17, "\"mode_group\":\"cw\"");
    EXPECT_NE(read(lower), "ok");
    std::string tagged = full;
    // A group may also be written as an object whose single key is the group name and whose value
    // is null.
    tagged.replace(tagged.find("\"mode_group\":\"CW\""), 17, "\"mode_group\":{\"CW\":null}");
    EXPECT_EQ(read(tagged), "ok");
}

// Rebuilds the hash input by hand, so a change of separator, order or JSON layout shows up here.
// Such a change would keep earlier commitments from being reproduced.
TEST(QsoCommitment, HashesTheSaltTextTheIdAndTheContact) {
    model::Qso q;
    q.station_callsign = "Q1AAA";
    q.operator_ = "Q1AAA";
    q.call = "Q2BBB";
    q.start_utc = "2024-05-01T10:00:00Z";
    q.band = "20m";
    q.mode = "CW";
    const Uuid id = Uuid::parse("11111111-2222-4333-8444-555555555555");
    const std::string salt(64, 'a');
    std::string input = "vantrel/qso-commitment/1";
    // The separators are added as char values because a "\0" literal would append nothing. The
    // prefix has 24 bytes, the salt 64, the id 36 and the separators 3, which makes 127.
    input += '\0' + salt + '\0' + id.str() + '\0';
    ASSERT_EQ(input.size(), 127u);
    // The empty comment, the empty references and the absent frequency are still written out, in
    // sorted member order.
    input += R"({"band":"20m","call":"Q2BBB","comment":"","frequency_hz":null,"mode":"CW","operator":"Q1AAA",)"
             R"("references":[],"start_utc":"2024-05-01T10:00:00Z","station_callsign":"Q1AAA"})";
    EXPECT_EQ(qso_commitment(salt, id, q), crypto::sha256_hex(input));
    // Both salts would decode to the same bytes as hexadecimal; different hashes show that the
    // salt goes in as text.
    EXPECT_NE(qso_commitment(std::string(64, 'A'), id, q), qso_commitment(salt, id, q));
    model::Qso edited = q;
    // Entries in fields are part of the contact too, so adding one must change the commitment.
    edited.fields["PROP_MODE"] = "ES";
    EXPECT_NE(qso_commitment(salt, id, edited), qso_commitment(salt, id, q));
}

}  // namespace
}  // namespace vantrel::claim
