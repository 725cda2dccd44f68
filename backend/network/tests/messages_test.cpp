// The session message reader and writer, with the bundles, inventories and signed records the
// messages carry: exact texts of every refusal that a peer can provoke.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/error.h"
#include "json/reader.h"
#include "network/messages.h"

namespace vantrel::network {
namespace {

const std::string kDevice = R"({"id":"6f9619ff-8b86-d011-b42d-00c04fc964ff","name":"PC","signing_key":")" +
                            std::string(64, 'a') + R"(","transport_key":")" + std::string(64, 'b') + R"("})";
const std::string kContext = R"({"collection":"0f8fad5b-d9cb-469f-a165-70867728950e","authority":")" +
                             std::string(64, 'c') + R"("})";
const std::string kBundle = R"({"grants":[],"revocations":[],"events":[],"packs":[]})";
const std::string kKnowledge = R"({"devices":{}})";
const std::string kRevocation =
    R"({"collection":"0f8fad5b-d9cb-469f-a165-70867728950e","device":"6f9619ff-8b86-d011-b42d-00c04fc964ff","through_sequence":3})";

std::string refusal(const std::string& body) {
    try {
        decode_message(body);
    } catch (const Error& e) {
        return e.message();
    }
    return "accepted";
}

std::string with(std::string text, const std::string& name, const std::string& value) {
    for (size_t at; (at = text.find(name)) != std::string::npos;) text.replace(at, name.size(), value);
    return text;
}
// D, C, B, K and R in a case stand for the records above.
std::string fill(const std::string& text) {
    return with(with(with(with(with(text, "%D", kDevice), "%C", kContext), "%B", kBundle), "%K", kKnowledge), "%R",
                kRevocation);
}

const std::string kAllTypes =
    "expected one of `pair_code_request`, `pair_code_exchange`, `pair_code_proof`, `pair`, `pair_request`, "
    "`paired`, `sync`, `inventory`, `delta`, `ack`, `revoked`, `error`";

TEST(MessageReader, RefusesWithTheReadersTexts) {
    struct Case {
        std::string body;
        std::string expected;  // "accepted" when the message reads
    };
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
        {R"({"type":"ack","state_hash":"x"})" "\n", "accepted"},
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
        {R"({"type":"pair_code_exchange","exchange":[],"proof":[],"x":1})",
         "unknown field `x`, expected `exchange` or `proof`"},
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
        {R"({"type":"inventory","metadata":%B,"inventory":[%K]})",
         "invalid length 1, expected struct Inventory with 9 elements"},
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
    for (const Case& c : cases) EXPECT_EQ(refusal(fill(c.body)), c.expected) << fill(c.body);
}

TEST(MessageReader, DefaultsOfOptionalMembers) {
    const Message pair = decode_message(fill(R"(["pair","p","t",%D])"));
    ASSERT_TRUE(std::holds_alternative<Pair>(pair));
    EXPECT_FALSE(std::get<Pair>(pair).address);
    const Message delta = decode_message(fill(R"({"type":"delta","bundle":%B})"));
    EXPECT_FALSE(std::get<Delta>(delta).more);
    const Message inventory = decode_message(
        fill(R"({"type":"inventory","metadata":%B,"inventory":{"events":%K,"packs":["b","a","b"]}})"));
    EXPECT_EQ(std::get<InventoryMessage>(inventory).inventory.packs, (store::IdSet{"a", "b"}));
    const Message revoked =
        decode_message(fill(R"({"type":"revoked","revocation":{"body":%R,"signer":"s","signature":"t"}})"));
    EXPECT_FALSE(std::get<Revoked>(revoked).revocation.body.through_hash);
    const Message hyphenless = decode_message(
        fill(R"({"type":"revoked","revocation":{"body":{"collection":"0f8fad5b-d9cb-469f-a165-70867728950e","device":"6F9619FF8B86D011B42D00C04FC964FF","through_sequence":18446744073709551615,"through_hash":""},"signer":"s","signature":"t"}})"));
    const store::Revocation& r = std::get<Revoked>(hyphenless).revocation.body;
    EXPECT_EQ(r.device.str(), "6f9619ff-8b86-d011-b42d-00c04fc964ff");
    EXPECT_EQ(r.through_sequence, UINT64_MAX);
    EXPECT_EQ(r.through_hash, std::optional<std::string>(""));
}

TEST(MessageWriter, CompactTypeFirstAndNullAddress) {
    const Message request = decode_message(fill(R"({"device":%D,"protocol":"vantrel/mesh/11","type":"pair_request"})"));
    EXPECT_EQ(encode_message(request), fill(R"({"type":"pair_request","protocol":"vantrel/mesh/11","device":%D,"address":null})"));
    EXPECT_EQ(encode_message(Delta{}),
              R"({"type":"delta","bundle":{"grants":[],"revocations":[],"events":[],"packs":[],"links":[],"presets":[],)"
              R"("settings":[],"routes":[],"claims":[],"peer_claims":[],"proofs":[]},"more":false})");
    EXPECT_EQ(encode_message(PairCodeProof{{0, 7, 255}}), R"({"type":"pair_code_proof","proof":[0,7,255]})");
    projection::Inventory inv;
    inv.packs = {"b", "a"};
    const std::string text = encode_message(SyncMessage{"vantrel/mesh/11", {}, inv});
    EXPECT_NE(text.find(R"("inventory":{"events":{"devices":{}},"packs":["a","b"],"links":[])"), std::string::npos);
    // What is written reads back the same.
    EXPECT_EQ(encode_message(decode_message(text)), text);
}

TEST(DialFailure, ContextLineKeepsTheCause) {
    const Error refused("Connection refused (os error 111)");
    EXPECT_EQ(describe_dial_failure(refused, "127.0.0.1:7355", "direct-tcp").chain(),
              "direct-tcp route to 127.0.0.1:7355 failed: Connection refused (os error 111)");
    EXPECT_EQ(describe_dial_failure(refused, "route:eyJpZCI6IngifQ", "relay").message(), "relay route failed");
}

TEST(KeyTables, RefuseUndeclaredKeys) {
    EXPECT_EQ(sync_preferences_key("retry_seconds"), 4u);
    EXPECT_EQ(pairing_offer_key("port"), 3u);
    try {
        sync_preferences_key("Enabled");
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(e.message(), "unknown field `Enabled`, expected one of `enabled`, `start_on_launch`, `lan`, "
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
