// The session message reader and writer, with the bundles, inventories and signed records the
// messages carry: exact texts of every refusal that a peer can provoke.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/error.h"
#include "json/reader.h"
#include "json/writer.h"
#include "crypto/signed.h"
#include "network/messages.h"

namespace vantrel::network {
namespace {

// The device in the writer's form. It equals what `fixture_device` writes, so the same text serves
// as input here and as expected output further down.
const std::string kDevice = R"({"id":"6f9619ff-8b86-d011-b42d-00c04fc964ff","name":"PC","signing_key":")" + std::string(64, 'a') +
                            R"(","transport_key":")" + std::string(64, 'b') + R"("})";
const std::string kContext =
    R"({"collection":"0f8fad5b-d9cb-469f-a165-70867728950e","authority":")" + std::string(64, 'c') + R"("})";
// Just the four lists a bundle must have; the other seven may be left off and then read as empty.
const std::string kBundle = R"({"grants":[],"revocations":[],"events":[],"packs":[]})";
const std::string kKnowledge = R"({"devices":{}})";
// Leaves out `through_hash`, which is optional in the object form.
const std::string kRevocation =
    R"({"collection":"0f8fad5b-d9cb-469f-a165-70867728950e","device":"6f9619ff-8b86-d011-b42d-00c04fc964ff","through_sequence":3})";

// Gives the error's own message, so a case can compare the exact text a peer would provoke. An
// exception of another type is not caught here and fails the test.
std::string refusal(const std::string& body) {
    try {
        decode_message(body);
    } catch (const Error& e) {
        return e.message();
    }
    return "accepted";
}

std::string with(std::string text, const std::string& name, const std::string& value) {
    // Each round searches from the start again, so `value` must not contain `name`; otherwise the
    // loop would not end.
    for (size_t at; (at = text.find(name)) != std::string::npos;) text.replace(at, name.size(), value);
    return text;
}
// D, C, B, K and R in a case stand for the records above.
std::string fill(const std::string& text) {
    // None of the inserted records holds a percent mark, so the order of the five replacements
    // makes no difference.
    return with(with(with(with(with(text, "%D", kDevice), "%C", kContext), "%B", kBundle), "%K", kKnowledge), "%R", kRevocation);
}

// Shared by the cases with an unknown type. The order is part of the text, so a new message type
// has to be added here at the place where the reader lists it.
const std::string kAllTypes =
    "expected one of `pair_code_request`, `pair_code_exchange`, `pair_code_proof`, `pair`, `pair_request`, "
    "`paired`, `sync`, `inventory`, `delta`, `ack`, `revoked`, `error`, `introduce`, `introduced`";

// The texts are compared in full, since peers and logs see them. An error about the `type` tag, or
// about text after the message, carries a line and column; an error inside the members has none,
// because they are read after the tag has selected the message.
TEST(MessageReader, RefusesWithTheReadersTexts) {
    // Columns count from 1 and point at the end of the offending token. In `{"type":"Ack"` the
    // brace is 1, the key takes 2 to 7, the colon is 8 and the value 9 to 13, hence column 13. For
    // a second `type` it is the end of the key, column 20. A missing tag is known only at the
    // closing brace, column 31 in that case.
    struct Case {
        // A message may also come as an array: the type first, then its members in declared order.
        // The lengths in the texts leave the type out, so `["ack","x","y"]` has length 2 where 1
        // is expected. Too few elements name the struct, too many say `in sequence`.
        std::string body;
        std::string expected;  // "accepted" when the message reads
    };
    // Leaving a member out and giving null are different things. A list such as `links` may be
    // missing but not null, while an address may be either. Numbers are judged by range and by
    // kind: 256 and -1 are integers outside a byte, 1.5 is not an integer at all, and
    // 18446744073709551616, one above the largest 64-bit value, has already become a floating
    // point number when the range is checked.
    const std::vector<Case> cases = {
        {R"({"type":"ack","state_hash":"x"})", "accepted"},
        {R"({"state_hash":"x","type":"ack"})", "accepted"},
        {R"({"type":"ack"})", "missing field `state_hash`"},
        {R"({"type":"ack","state_hash":"x","note":1})", "unknown field `note`, expected `state_hash`"},
        {R"({"type":"Ack","state_hash":"x"})", "unknown variant `Ack`, " + kAllTypes + " at line 1 column 13"},
        {R"({"type":"pair-request"})", "unknown variant `pair-request`, " + kAllTypes + " at line 1 column 22"},
        {R"({"Type":"ack","state_hash":"x"})", "missing field `type` at line 1 column 31"},
        {R"({"type":"ack","type":"ack","state_hash":"x"})", "duplicate field `type` at line 1 column 20"},
        {R"({"type":"ack","state_hash":"x","state_hash":"y"})", "duplicate field `state_hash`"},
        {R"({"type":7})", "invalid type: integer `7`, expected variant identifier at line 1 column 9"},
        {"[]", "missing field `type` at line 1 column 2"},
        {R"(["ack","x"])", "accepted"},
        {R"(["ack","x","y"])", "invalid length 2, expected 1 element in sequence"},
        {R"(["ack"])", "invalid length 0, expected struct variant Message::Ack with 1 element"},
        {R"("ack")", "invalid type: string \"ack\", expected internally tagged enum Message at line 1 column 5"},
        {"null", "invalid type: null, expected internally tagged enum Message at line 1 column 4"},
        {"17", "invalid type: integer `17`, expected internally tagged enum Message at line 1 column 2"},
        {R"({"type":"ack","state_hash":"x"})"
         "\n",
         "accepted"},
        {R"({"type":"ack","state_hash":"x"}x)", "trailing characters at line 1 column 32"},
        {R"({"type":"ack","state_hash":"x"} {})", "trailing characters at line 1 column 33"},
        // Optional members: only Pair, PairRequest and Delta may leave off their last element.
        {R"({"type":"pair_code_request","device":%D,"exchange":[1,2]})", "accepted"},
        {R"(["pair_code_request",%D,[1,2]])",
         "invalid length 2, expected struct variant Message::PairCodeRequest with 3 elements"},
        {R"(["pair_code_request",%D,[1,2],null])", "accepted"},
        {R"(["pair_request","p",%D])", "accepted"},
        {R"(["pair_request","p"])", "invalid length 1, expected struct variant Message::PairRequest with 3 elements"},
        {R"({"type":"pair","protocol":"p","token":"t","device":%D,"address":null})", "accepted"},
        {R"({"type":"pair_code_request","device":%D,"exchange":[1],"extra":0})",
         "unknown field `extra`, expected one of `device`, `exchange`, `address`"},
        {R"({"type":"pair_code_exchange","exchange":[],"proof":[],"x":1})", "unknown field `x`, expected `exchange` or `proof`"},
        // Byte strings.
        {R"({"type":"pair_code_proof","proof":[]})", "accepted"},
        {R"({"type":"pair_code_proof","proof":"00ff"})", "invalid type: string \"00ff\", expected a sequence"},
        {R"({"type":"pair_code_proof","proof":[256]})", "invalid value: integer `256`, expected u8"},
        {R"({"type":"pair_code_proof","proof":[-1]})", "invalid value: integer `-1`, expected u8"},
        {R"({"type":"pair_code_proof","proof":[1.5]})", "invalid type: floating point `1.5`, expected u8"},
        {R"({"type":"error","message":""})", "accepted"},
        {R"({"type":"paired","context":%C,"grants":[]})", "accepted"},
        {R"({"type":"paired","context":%C,"grants":null})", "invalid type: unit value, expected a sequence"},
        {R"({"type":"delta","bundle":%B})", "accepted"},
        {R"(["delta",%B])", "accepted"},
        {R"({"type":"delta","more":true})", "missing field `bundle`"},
        {R"({"type":"delta","bundle":%B,"more":"yes"})", "invalid type: string \"yes\", expected a boolean"},
        // Bundles: null is never an empty list.
        {R"({"type":"delta","bundle":{"grants":[],"revocations":[],"events":[]}})", "missing field `packs`"},
        {R"({"type":"delta","bundle":{"revocations":[],"events":[]}})", "missing field `grants`"},
        {R"({"type":"delta","bundle":{"grants":[],"revocations":[],"events":[],"packs":[],"links":null}})",
         "invalid type: unit value, expected a sequence"},
        {R"({"type":"delta","bundle":{"grants":[],"revocations":[],"events":[],"packs":[],"views":[]}})",
         "unknown field `views`, expected one of `grants`, `revocations`, `events`, `packs`, `links`, `presets`, "
         "`settings`, `routes`, `claims`, `peer_claims`, `proofs`"},
        {R"({"type":"delta","bundle":{"grants":[],"grants":[],"revocations":[],"events":[],"packs":[]}})",
         "duplicate field `grants`"},
        {R"({"type":"delta","bundle":[[],[],[],[]]})", "accepted"},
        {R"({"type":"delta","bundle":[[],[]]})", "invalid length 2, expected struct Bundle with 11 elements"},
        {R"({"type":"delta","bundle":[[],[],[],[],[],[],[],[],[],[],[],[]]})",
         "invalid length 12, expected 11 elements in sequence"},
        {R"({"type":"delta","bundle":7})", "invalid type: integer `7`, expected struct Bundle"},
        {R"({"type":"delta","bundle":{"grants":[],"revocations":[{"body":%R,"signer":"s"}],"events":[],"packs":[]}})",
         "missing field `signature`"},
        // Inventories.
        {R"({"type":"inventory","metadata":%B,"inventory":{"events":%K,"packs":[]}})", "accepted"},
        {R"({"type":"inventory","metadata":%B,"inventory":{"packs":[]}})", "missing field `events`"},
        {R"({"type":"inventory","metadata":%B,"inventory":{"events":%K,"packs":[1]}})",
         "invalid type: integer `1`, expected a string"},
        {R"({"type":"inventory","metadata":%B,"inventory":{"events":%K,"packs":["x"],"proofs":null}})",
         "invalid type: unit value, expected a sequence"},
        {R"({"type":"inventory","metadata":%B,"inventory":[%K]})", "invalid length 1, expected struct Inventory with 9 elements"},
        {R"({"type":"inventory","metadata":%B,"inventory":{"events":{"devices":{"nope":{"sequence":1,"hash":"h"}}},"packs":[]}})",
         "UUID parsing failed: invalid character: expected an optional prefix of `urn:uuid:` followed by "
         "[0-9a-fA-F-], found `n` at 1"},
        // Signed revocations, revocations and contexts.
        {R"({"type":"revoked","revocation":{"body":%R,"signer":"s","signature":"t"}})", "accepted"},
        {R"({"type":"revoked","revocation":{"signer":"s"}})", "missing field `body`"},
        {R"({"type":"revoked","revocation":{"body":%R,"signer":"s","signature":"t","format":1}})",
         "unknown field `format`, expected one of `body`, `signer`, `signature`"},
        {R"({"type":"revoked","revocation":[%R,"s"]})", "invalid length 2, expected struct Signed with 3 elements"},
        {R"({"type":"revoked","revocation":[%R,"s","t","u"]})", "invalid length 4, expected 3 elements in sequence"},
        {R"({"type":"revoked","revocation":[["0f8fad5b-d9cb-469f-a165-70867728950e","6f9619ff-8b86-d011-b42d-00c04fc964ff",3],"s","t"]})",
         "invalid length 3, expected struct Revocation with 4 elements"},
        {R"({"type":"revoked","revocation":{"body":{"collection":"0f8fad5b-d9cb-469f-a165-70867728950e","device":"6f9619ff-8b86-d011-b42d-00c04fc964ff","through_sequence":-1},"signer":"s","signature":"t"}})",
         "invalid value: integer `-1`, expected u64"},
        {R"({"type":"revoked","revocation":{"body":{"collection":"0f8fad5b-d9cb-469f-a165-70867728950e","device":"6f9619ff-8b86-d011-b42d-00c04fc964ff","through_sequence":18446744073709551616},"signer":"s","signature":"t"}})",
         "invalid type: floating point `18446744073709552000.0`, expected u64"},
        {R"({"type":"paired","context":{"collection":"0f8fad5b-d9cb-469f-a165-70867728950e","authority":"a","x":1},"grants":[]})",
         "unknown field `x`, expected `collection` or `authority`"},
    };
    // The filled body goes into the failure output, because the placeholders alone would not show
    // what was read.
    for (const Case& c : cases) EXPECT_EQ(refusal(fill(c.body)), c.expected) << fill(c.body);
}

// What a reader puts in place of a member that was not sent, and what it does to values that have
// several spellings.
TEST(MessageReader, DefaultsOfOptionalMembers) {
    // The array form with its last element left off, which is allowed for this type.
    const Message pair = decode_message(fill(R"(["pair","p","t",%D])"));
    ASSERT_TRUE(std::holds_alternative<Pair>(pair));
    EXPECT_FALSE(std::get<Pair>(pair).address);
    const Message delta = decode_message(fill(R"({"type":"delta","bundle":%B})"));
    EXPECT_FALSE(std::get<Delta>(delta).more);
    const Message inventory =
        decode_message(fill(R"({"type":"inventory","metadata":%B,"inventory":{"events":%K,"packs":["b","a","b"]}})"));
    // The packs are a set: `b`, `a`, `b` on the wire becomes two members, and a peer's order or
    // repetition has no effect.
    EXPECT_EQ(std::get<InventoryMessage>(inventory).inventory.packs, (store::IdSet{"a", "b"}));
    const Message revoked = decode_message(fill(R"({"type":"revoked","revocation":{"body":%R,"signer":"s","signature":"t"}})"));
    EXPECT_FALSE(std::get<Revoked>(revoked).revocation.body.through_hash);
    // Upper-case digits without hyphens are accepted as a UUID but come out in the one usual form,
    // so two spellings of a device compare equal.
    const Message hyphenless = decode_message(fill(
        R"({"type":"revoked","revocation":{"body":{"collection":"0f8fad5b-d9cb-469f-a165-70867728950e","device":"6F9619FF8B86D011B42D00C04FC964FF","through_sequence":18446744073709551615,"through_hash":""},"signer":"s","signature":"t"}})"));
    const store::Revocation& r = std::get<Revoked>(hyphenless).revocation.body;
    EXPECT_EQ(r.device.str(), "6f9619ff-8b86-d011-b42d-00c04fc964ff");
    // The largest sequence is kept exactly; a detour through floating point would lose its last
    // digits.
    EXPECT_EQ(r.through_sequence, UINT64_MAX);
    // An empty hash that was sent stays apart from one that was left out, which reads as no value
    // a few lines above.
    EXPECT_EQ(r.through_hash, std::optional<std::string>(""));
}

TEST(MessageWriter, CompactTypeFirstAndNullAddress) {
    // Read with the type last and without an address. Written again, the type stands first, the
    // members follow in declared order and the absent address becomes null.
    const Message request = decode_message(fill(R"({"device":%D,"protocol":"vantrel/mesh/11","type":"pair_request"})"));
    EXPECT_EQ(encode_message(request),
              fill(R"({"type":"pair_request","protocol":"vantrel/mesh/11","device":%D,"address":null})"));
    // Empty lists are written too, all eleven of them, although the reader would do without most.
    EXPECT_EQ(encode_message(Delta{}),
              R"({"type":"delta","bundle":{"grants":[],"revocations":[],"events":[],"packs":[],"links":[],"presets":[],)"
              R"("settings":[],"routes":[],"claims":[],"peer_claims":[],"proofs":[]},"more":false})");
    // Bytes travel as an array of numbers; the proof as a hex string is refused by the reader
    // above.
    EXPECT_EQ(encode_message(PairCodeProof{{0, 7, 255}}), R"({"type":"pair_code_proof","proof":[0,7,255]})");
    projection::Inventory inv;
    // Filled as b, a and written as a, b. The sorted order makes the text depend on the contents
    // alone.
    inv.packs = {"b", "a"};
    const std::string text = encode_message(SyncMessage{"vantrel/mesh/11", {}, inv});
    EXPECT_NE(text.find(R"("inventory":{"events":{"devices":{}},"packs":["a","b"],"links":[])"), std::string::npos);
    // What is written reads back the same.
    EXPECT_EQ(encode_message(decode_message(text)), text);
}

// Claims, peer claims and match proofs inside a delta's bundle: read by the claims records and
// kept as the peer wrote them.
const std::string kClaimId = "6f9619ff-8b86-d011-b42d-00c04fc964ff";
const std::string kClaimHex = std::string(64, 'a');
// The text of `fixture_grant("c")`, so it can be used as input and as expected output alike.
const std::string kGrant =
    R"({"body":{"collection":"0f8fad5b-d9cb-469f-a165-70867728950e","device":)" + kDevice + R"(},"signer":"c","signature":"s"})";
// A claim in the writer's compact form; %F, %M and %G stand for its frequency, mode group and
// station context members.
const std::string kClaim = R"({"format":"vantrel.qso-claim/1","claim_id":")" + kClaimId + R"(","issuer_identity":")" + kClaimHex +
                           R"(","issuer_callsign":"SP1ABC","counterparty_callsign":"DL1XY",)"
                           R"("start_utc":"2026-03-01T10:00:00Z",%F"band":"20m","mode":"FT8","mode_group":%M,)"
                           R"(%G"issued_at":"2026-03-01T10:05:00Z","source_qso_commitment":")" +
                           kClaimHex + R"("})";
// Written member for member as the writer does it, with %S in the place of the status value.
const std::string kProof = R"({"body":{"format":"vantrel.peer-match-proof/1","proof_id":")" + kClaimId +
                           R"(","profile":{"id":"p","time_window_seconds":900,"narrow_tolerance_hz":100,)"
                           R"("wide_tolerance_hz":3000},"qso_id":")" +
                           kClaimId +
                           R"(","local_claim_digest":"l","peer_claim_digest":"p","local_identity":"a",)"
                           R"("peer_identity":"b","source_qso_commitment":"c","status":%S,)"
                           R"("accepted_divergence":{"suffix":false,"frequency":true},)"
                           R"("recorded_at":"2026-03-01T11:00:00Z"},"signer":"s","signature":"t"})";

// Pieces of JSON text and not values, so a case can drop or misspell a member freely. `frequency`
// and `context` bring their trailing comma and `salt` its leading one, since it comes last in its
// object; with an empty string the member disappears and the text is still valid JSON. `group` and
// `status` are the bare values, quotes included, and cannot be left empty.
struct Parts {
    std::string frequency = R"("frequency_hz":14074000,)";
    std::string group = R"("DATA")";
    std::string context = R"("station_context":{"grid":"JO91"},)";
    std::string status = R"("peer_candidate")";
    std::string salt = R"(,"salt":"00")";
};

std::string signed_claim(const Parts& p) {
    // The replaced pieces hold no percent marks of their own, as `with` requires.
    const std::string claim = with(with(with(kClaim, "%F", p.frequency), "%M", p.group), "%G", p.context);
    return R"({"body":)" + claim + R"(,"signer":"s","signature":"t"})";
}

// The claim together with the grant of the device that vouches for it, the form both claim lists
// build on.
std::string envelope(const Parts& p) { return R"({"claim":)" + signed_claim(p) + R"(,"grant":)" + kGrant + "}"; }

// One entry in each of the three lists. The same parts go into the device's own claim and into the
// peer claim, so a spoilt piece appears in both, while the salt concerns the own claim and the
// status the proof.
std::string delta(const Parts& p) {
    const std::string local = R"({"envelope":)" + envelope(p) + R"(,"qso_id":")" + kClaimId + R"(")" + p.salt + "}";
    // Every list and `more` are spelled out in the writer's order, because the test below expects
    // exactly this text back.
    return R"({"type":"delta","bundle":{"grants":[],"revocations":[],"events":[],"packs":[],"links":[],)"
           R"("presets":[],"settings":[],"routes":[],"claims":[)" +
           local + R"(],"peer_claims":[)" + envelope(p) + R"(],"proofs":[)" + with(kProof, "%S", p.status) +
           R"(]},"more":false})";
}

TEST(BundleClaims, KeptAsWritten) {
    const std::string text = delta({});
    const Message message = decode_message(text);
    const store::Bundle& bundle = std::get<Delta>(message).bundle;
    // Ending the test here keeps a lost list from being reported merely as one long difference of
    // texts.
    ASSERT_EQ(bundle.claims.size(), 1u);
    ASSERT_EQ(bundle.peer_claims.size(), 1u);
    ASSERT_EQ(bundle.proofs.size(), 1u);
    // Byte for byte: signatures cover a peer's claims and proofs, so passing them on must not
    // reorder, add or drop a member.
    EXPECT_EQ(encode_message(message), text);
}

TEST(BundleClaims, RefusedWithTheClaimReadersTexts) {
    struct Case {
        Parts parts;
        std::string expected;
    };
    // Each of these departs from the accepted default in a single piece, so the expected text can
    // have no other cause.
    Parts no_frequency;
    no_frequency.frequency = "";
    Parts null_frequency;
    null_frequency.frequency = R"("frequency_hz":null,)";
    Parts text_frequency;
    text_frequency.frequency = R"("frequency_hz":"14074000",)";
    Parts lower_group;
    // The group names are compared with their case, and the wire form is in capitals.
    lower_group.group = R"("data")";
    Parts no_context;
    no_context.context = "";
    Parts context_extra;
    context_extra.context = R"("station_context":{"grid":null,"x":1},)";
    Parts status;
    status.status = R"("matched")";
    Parts no_salt;
    no_salt.salt = "";
    // A frequency may be missing or null, but not a number inside quotes. The station context has
    // to be present as a member and the salt too; neither has a default to fall back on.
    const std::vector<Case> cases = {
        {{}, "accepted"},
        {no_frequency, "accepted"},
        {null_frequency, "accepted"},
        {text_frequency, "invalid type: string \"14074000\", expected u64"},
        {lower_group, "unknown variant `data`, expected one of `CW`, `PHONE`, `DATA`, `IMAGE`, `OTHER`"},
        {no_context, "missing field `station_context`"},
        {context_extra, "unknown field `x`, expected `grid`"},
        {status,
         "unknown variant `matched`, expected one of `peer_candidate`, `peer_candidate_ambiguous`, "
         "`peer_cryptographic_match`"},
        {no_salt, "missing field `salt`"},
    };
    // One helper builds both the tested text and the failure output, so the output shows what was
    // really read.
    for (const Case& c : cases) EXPECT_EQ(refusal(delta(c.parts)), c.expected) << delta(c.parts);
}

TEST(BundleClaims, UndeclaredMembersAndShortArrays) {
    const std::string text = delta({});
    std::string extra = text;
    // `find` gives the first match, which lies in the device's own claim; the peer claim after it
    // stays intact.
    extra.insert(extra.find(R"("band":"20m",)"), R"("note":1,)");
    EXPECT_EQ(refusal(extra),
              "unknown field `note`, expected one of `format`, `claim_id`, `issuer_identity`, `issuer_callsign`, "
              "`counterparty_callsign`, `start_utc`, `frequency_hz`, `band`, `mode`, `mode_group`, "
              "`station_context`, `issued_at`, `source_qso_commitment`");
    // The envelope turned into an array with just the claim in it. Arrays are taken for these
    // records too, but here the grant may not be left off. The new text does not contain the one
    // it replaces, so `with` ends.
    const std::string short_envelope =
        with(text, R"("peer_claims":[)" + envelope({}) + "]", R"("peer_claims":[[)" + signed_claim({}) + "]]");
    EXPECT_EQ(refusal(short_envelope), "invalid length 1, expected struct ClaimEnvelope with 2 elements");
}

// Every kind written from a fixture that fills each member (addresses given and not, bytes at
// both ends, a bundle with every list, an inventory with every set): the wire texts peers of
// this version exchange, member for member.
const Uuid kCollectionId = Uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950e");
// In ascending order this id comes before the next one, 6f before a0, which the inventory below
// relies on.
const Uuid kDeviceId = Uuid::parse("6f9619ff-8b86-d011-b42d-00c04fc964ff");
const Uuid kOtherId = Uuid::parse("a0000000-0000-4000-8000-00000000000a");
const std::string kWhen = "2026-03-01T10:00:00Z";

store::Device fixture_device() { return {kDeviceId, "PC", std::string(64, 'a'), std::string(64, 'b')}; }
store::Context fixture_context() { return {kCollectionId, std::string(64, 'c')}; }
// The signer can be chosen so that two grants in one message differ and a swap or a repetition
// would be noticed.
store::SignedGrant fixture_grant(const std::string& signer) {
    return {store::Grant{kCollectionId, fixture_device()}, signer, "s"};
}
// The two forms of a revocation: without a hash, which is written as null and not left out, and in
// the next constant with one.
const std::string kRevocationNone =
    R"({"body":{"collection":"0f8fad5b-d9cb-469f-a165-70867728950e","device":"6f9619ff-8b86-d011-b42d-00c04fc964ff",)"
    R"("through_sequence":0,"through_hash":null},"signer":"s","signature":"t"})";
const std::string kRevocationNine =
    R"({"body":{"collection":"0f8fad5b-d9cb-469f-a165-70867728950e","device":"a0000000-0000-4000-8000-00000000000a",)"
    R"("through_sequence":9,"through_hash":"h9"},"signer":"s","signature":"t"})";

// A deletion with one parent, the same hash as its previous event.
store::SignedEvent fixture_event() {
    store::Event e;
    e.event_id = kOtherId;
    e.collection_id = kCollectionId;
    e.device_id = kDeviceId;
    e.sequence = 2;
    e.timestamp = kWhen;
    e.entity_id = kOtherId;
    e.event_type = store::EventType::QsoDeleted;
    e.payload = store::Change::deletion();
    e.previous_event_hash = std::string(64, 'd');
    e.parents = {std::string(64, 'd')};
    return {e, "s", "t"};
}
store::SignedPreset fixture_preset() {
    return {store::PresetRecord{kCollectionId, kOtherId, kDeviceId, kWhen, true, "Contest", {}}, "s", "t"};
}

// Has at least one entry in each of the eleven lists, so a list the writer skips or puts in the
// wrong place changes the text.
store::Bundle fixture_bundle() {
    store::Bundle b;
    b.grants = {fixture_grant("c")};
    b.revocations = {store::SignedRevocation{{kCollectionId, kDeviceId, 0, std::nullopt}, "s", "t"},
                     store::SignedRevocation{{kCollectionId, kOtherId, 9, "h9"}, "s", "t"}};
    b.events = {fixture_event()};
    // A foreign record's body is kept as JSON. Its key `z` stands before `a` to show that the
    // writer does not sort it.
    b.packs = {store::ForeignSigned{json::parse_value(R"({"z":[1,"a"],"a":null})"), "s", "t"}};
    b.links = {store::SignedPeerLink{{"vantrel.peer-link/1", kCollectionId, "ident", "Ana \"A\"", kWhen}, "s", "t"}};
    b.presets = {fixture_preset()};
    b.settings = {store::SignedSetting{{kCollectionId, "theme", kDeviceId, kWhen, "dark"}, "s", "t"}};
    b.routes = {store::SignedRoute{{kCollectionId, kDeviceId, kWhen, "route:abc"}, "s", "t"}};
    // Arbitrary JSON that is written as it stands but is no claim the reader would accept;
    // messages with this bundle are therefore not read back.
    b.claims = {json::parse_value(R"({"z":1,"a":2})")};
    b.peer_claims = {json::parse_value("[1,2]")};
    b.proofs = {store::ForeignSigned{json::parse_value(R"({"b":true})"), "s", "t"}};
    return b;
}
// Begins with the quote that closes the device id before it, and is shared by the setting and the
// route.
const std::string kWhenText = R"(","updated_at":"2026-03-01T10:00:00Z",)";
// Spelled out by hand apart from the event and the preset, whose texts come from the signed-record
// writer. For those two the test checks their place in the bundle and not their own members.
std::string fixture_bundle_text() {
    return R"({"grants":[)" + kGrant + R"(],"revocations":[)" + kRevocationNone + "," + kRevocationNine + R"(],"events":[)" +
           crypto::write_signed_compact(fixture_event()) +
           R"(],"packs":[{"body":{"z":[1,"a"],"a":null},"signer":"s","signature":"t"}],)"
           R"("links":[{"body":{"format":"vantrel.peer-link/1","collection":"0f8fad5b-d9cb-469f-a165-70867728950e",)"
           R"("identity":"ident","label":"Ana \"A\"","linked_at":"2026-03-01T10:00:00Z"},"signer":"s","signature":"t"}],)"
           R"("presets":[)" +
           crypto::write_signed_compact(fixture_preset()) +
           R"(],"settings":[{"body":{"collection":"0f8fad5b-d9cb-469f-a165-70867728950e","key":"theme",)"
           R"("device":"6f9619ff-8b86-d011-b42d-00c04fc964ff)" +
           kWhenText +
           R"("value":"dark"},"signer":"s","signature":"t"}],)"
           R"("routes":[{"body":{"collection":"0f8fad5b-d9cb-469f-a165-70867728950e",)"
           R"("device":"6f9619ff-8b86-d011-b42d-00c04fc964ff)" +
           kWhenText +
           R"("address":"route:abc"},"signer":"s","signature":"t"}],)"
           R"("claims":[{"z":1,"a":2}],"peer_claims":[[1,2]],"proofs":[{"body":{"b":true},"signer":"s","signature":"t"}]})";
}

projection::Inventory fixture_inventory() {
    projection::Inventory i;
    // Added in the opposite order of the expected text: the vector is written by ascending id,
    // whichever device came first.
    i.events.devices[kOtherId] = projection::Frontier{3, "h3"};
    i.events.devices[kDeviceId] = projection::Frontier{7, "h7"};
    // Two of the sets are filled out of order as well; the expected text has them sorted.
    i.packs = {"b", "a"};
    i.links = {"l"};
    i.presets = {"p2", "p1"};
    i.settings = {"s"};
    i.routes = {"r"};
    i.claims = {"c"};
    i.peer_claims = {"pc"};
    i.proofs = {"pf"};
    return i;
}
const std::string kInventoryText =
    R"({"events":{"devices":{"6f9619ff-8b86-d011-b42d-00c04fc964ff":{"sequence":7,"hash":"h7"},)"
    R"("a0000000-0000-4000-8000-00000000000a":{"sequence":3,"hash":"h3"}}},"packs":["a","b"],"links":["l"],)"
    R"("presets":["p1","p2"],"settings":["s"],"routes":["r"],"claims":["c"],"peer_claims":["pc"],"proofs":["pf"]})";

// Ties each message type to its exact text, so a renamed, moved or dropped member fails here
// before it reaches a peer that reads strictly.
TEST(MessageWriter, EveryKindMemberForMember) {
    struct Case {
        Message message;
        std::string text;
        bool reads_back;  // the fixture's claims and packs are no records the readers take
    };
    // Where an address is optional, the type appears with and without one, and bytes include 0 and
    // 255. The sync message with nothing filled in still writes each member: nil ids, empty
    // strings and empty lists. In the error message the quote and the newline are escaped, while
    // the letter outside ASCII stays as its UTF-8 bytes.
    const std::vector<Case> cases = {
        {PairCodeRequest{fixture_device(), {0, 128, 255}, "127.0.0.1:7355"},
         fill(R"({"type":"pair_code_request","device":%D,"exchange":[0,128,255],"address":"127.0.0.1:7355"})"), true},
        {PairCodeRequest{fixture_device(), {}, std::nullopt},
         fill(R"({"type":"pair_code_request","device":%D,"exchange":[],"address":null})"), true},
        {PairCodeExchange{{1}, {2, 3}}, R"({"type":"pair_code_exchange","exchange":[1],"proof":[2,3]})", true},
        {PairCodeProof{{}}, R"({"type":"pair_code_proof","proof":[]})", true},
        {Pair{"vantrel/mesh/11", "tok", fixture_device(), "route:x"},
         fill(R"({"type":"pair","protocol":"vantrel/mesh/11","token":"tok","device":%D,"address":"route:x"})"), true},
        {Pair{"p", "", fixture_device(), std::nullopt},
         fill(R"({"type":"pair","protocol":"p","token":"","device":%D,"address":null})"), true},
        {PairRequest{"p", fixture_device(), "[::1]:7355"},
         fill(R"({"type":"pair_request","protocol":"p","device":%D,"address":"[::1]:7355"})"), true},
        {Paired{fixture_context(), {fixture_grant("c"), fixture_grant("d")}},
         fill(R"({"type":"paired","context":%C,"grants":[)") + kGrant + "," + with(kGrant, R"("signer":"c")", R"("signer":"d")") +
             "]}",
         true},
        {Paired{fixture_context(), {}}, fill(R"({"type":"paired","context":%C,"grants":[]})"), true},
        {SyncMessage{"vantrel/mesh/11", fixture_grant("c"), fixture_inventory()},
         R"({"type":"sync","protocol":"vantrel/mesh/11","grant":)" + kGrant + R"(,"inventory":)" + kInventoryText + "}", true},
        {SyncMessage{"", {}, {}},
         R"({"type":"sync","protocol":"","grant":{"body":{"collection":"00000000-0000-0000-0000-000000000000","device":)"
         R"({"id":"00000000-0000-0000-0000-000000000000","name":"","signing_key":"","transport_key":""}},"signer":"",)"
         R"("signature":""},"inventory":{"events":{"devices":{}},"packs":[],"links":[],"presets":[],"settings":[],)"
         R"("routes":[],"claims":[],"peer_claims":[],"proofs":[]}})",
         true},
        {InventoryMessage{fixture_bundle(), fixture_inventory()},
         R"({"type":"inventory","metadata":)" + fixture_bundle_text() + R"(,"inventory":)" + kInventoryText + "}", false},
        {Delta{fixture_bundle(), true}, R"({"type":"delta","bundle":)" + fixture_bundle_text() + R"(,"more":true})", false},
        {Ack{"h"}, R"({"type":"ack","state_hash":"h"})", true},
        {Revoked{store::SignedRevocation{{kCollectionId, kOtherId, 9, "h9"}, "s", "t"}},
         R"({"type":"revoked","revocation":)" + kRevocationNine + "}", true},
        {ErrorMessage{"bad \"peer\"\n\xc3\xa9"}, "{\"type\":\"error\",\"message\":\"bad \\\"peer\\\"\\n\xc3\xa9\"}", true},
        {Introduce{"vantrel/mesh/11", fixture_grant("c")},
         R"({"type":"introduce","protocol":"vantrel/mesh/11","grant":)" + kGrant + "}", true},
        {Introduced{fixture_grant("c")}, R"({"type":"introduced","grant":)" + kGrant + "}", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(encode_message(c.message), c.text) << message_type(c.message);
        // Reading and writing again must give the same text, which shows that the reader keeps
        // each member the writer puts out.
        if (c.reads_back) {
            EXPECT_EQ(encode_message(decode_message(c.text)), c.text);
        }
    }
    // The bundle and the inventory are also checked outside a message, so a failure can be told
    // apart from one in the code that wraps them.
    EXPECT_EQ(json::compact(to_value(fixture_bundle())), fixture_bundle_text());
    EXPECT_EQ(json::compact(to_value(fixture_inventory())), kInventoryText);
}

// `chain()` joins the context line and its cause with a colon, while `message()` gives the context
// line alone. The cause has to survive, because it says why the connection failed.
TEST(DialFailure, ContextLineKeepsTheCause) {
    const Error refused("Connection refused (os error 111)");
    EXPECT_EQ(describe_dial_failure(refused, "127.0.0.1:7355", "direct-tcp").chain(),
              "direct-tcp route to 127.0.0.1:7355 failed: Connection refused (os error 111)");
    // For a relay the address is left out of the line: the route text is long and of no use to a
    // reader, whereas a host and port helps.
    EXPECT_EQ(describe_dial_failure(refused, "route:eyJpZCI6IngifQ", "relay").message(), "relay route failed");
}

TEST(KeyTables, RefuseUndeclaredKeys) {
    // The result is the key's place in declared order, counted from 0: `retry_seconds` is the
    // fifth preference and gives 4, `port` the fourth member of an offer and gives 3. Moving a key
    // shifts these numbers.
    EXPECT_EQ(sync_preferences_key("retry_seconds"), 4u);
    EXPECT_EQ(pairing_offer_key("port"), 3u);
    try {
        // Differs from a declared key in its first letter alone, so keys are matched with their
        // case.
        sync_preferences_key("Enabled");
        // Reached when the key was accepted; without it a missing exception would pass unnoticed.
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(e.message(),
                  "unknown field `Enabled`, expected one of `enabled`, `start_on_launch`, `lan`, "
                  "`internet`, `retry_seconds`, `version`");
    }
    try {
        pairing_offer_key("extra");
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(e.message(), "unknown field `extra`, expected one of `vantrel_pairing`, `device`, `name`, `port`");
    }
}

}  // namespace
}  // namespace vantrel::network
