#include "requests/contacts/contact_payloads.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/error.h"
#include "json/reader.h"
#include "requests/request.h"
#include "testing/outcome.h"

namespace vantrel::requests {
namespace {

Request decode(std::string_view text) { return request_from_value(json::parse_value(text)); }

std::string refusal(std::string_view text) {
    return vantrel::testing::outcome([&] { decode(text); });
}

template <class T>
T payload(std::string_view text) {
    const Request r = decode(text);
    const T* p = r.get<T>();
    if (!p) throw std::runtime_error("wrong payload type");
    return *p;
}

// A message ending in "…" is matched as a prefix (the UUID parser's reasons are its own).
void expect_refusals(const std::vector<std::pair<std::string, std::string>>& cases) {
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        const std::string got = refusal(text);
        if (message.ends_with("…")) EXPECT_EQ(got.substr(0, message.size() - 3), message.substr(0, message.size() - 3)) << got;
        else EXPECT_EQ(got, message);
    }
}

constexpr const char* kId = "1b4e28ba-2fa1-11d2-883f-0016d3cca427";
const std::string kQso = R"({"station_callsign":"SP1ABC","call":"DL1XYZ","operator":"SP1ABC","start_utc":"2026-12-15T03:04:05Z",)"
                         R"("band":"20m","mode":"CW"})";

TEST(InitPayload, DecodesWithDefaults) {
    InitRequest two = payload<InitRequest>(R"({"command":"init","name":"  ","join_device":true})");
    EXPECT_EQ(two, (InitRequest{"  ", true, std::nullopt, false}));  // nothing trimmed here

    InitRequest all =
        payload<InitRequest>(R"({"listener":true,"logbook":null,"command":"init","join_device":false,"name":"Shack"})");
    EXPECT_EQ(all, (InitRequest{"Shack", false, std::nullopt, true}));
    EXPECT_EQ(payload<InitRequest>(R"({"command":"init","name":"A","join_device":false,"logbook":"Contest"})").logbook,
              "Contest");

    EXPECT_EQ(payload<InitRequest>(R"(["init","A",false])"), (InitRequest{"A", false, std::nullopt, false}));
    EXPECT_EQ(payload<InitRequest>(R"(["init","A",false,"L"])"), (InitRequest{"A", false, "L", false}));
    EXPECT_EQ(payload<InitRequest>(R"(["init","A",false,null,true])"), (InitRequest{"A", false, std::nullopt, true}));
}

TEST(InitPayload, Refusals) {
    expect_refusals({
        {R"({"command":"init","join_device":true})", "missing field `name`"},
        {R"({"command":"init"})", "missing field `name`"},
        {R"({"command":"init","name":"A"})", "missing field `join_device`"},
        {R"({"command":"init","name":"A","join_device":true,"swl":true})",
         "unknown field `swl`, expected one of `name`, `join_device`, `logbook`, `listener`"},
        {R"({"command":"init","name":"A","join_device":1})", "invalid type: integer `1`, expected a boolean"},
        {R"({"command":"init","name":"A","join_device":"true"})", "invalid type: string \"true\", expected a boolean"},
        {R"({"command":"init","name":5,"join_device":true})", "invalid type: integer `5`, expected a string"},
        {R"({"command":"init","name":null,"join_device":true})", "invalid type: unit value, expected a string"},
        {R"({"command":"init","name":"A","join_device":true,"listener":null})", "invalid type: unit value, expected a boolean"},
        {R"({"command":"init","name":"A","join_device":true,"logbook":1.5})",
         "invalid type: floating point `1.5`, expected a string"},
        {R"(["init"])", "invalid length 0, expected struct variant Request::Init with 4 elements"},
        {R"(["init","A"])", "invalid length 1, expected struct variant Request::Init with 4 elements"},
        {R"(["init","A",false,null,false,1])", "invalid length 5, expected 4 elements in sequence"},
        // Keys walk in byte order: "join_device" is reached before "name".
        {R"({"command":"init","name":1,"join_device":1})", "invalid type: integer `1`, expected a boolean"},
    });
}

TEST(SavePayload, Decodes) {
    const SaveRequest s = payload<SaveRequest>(R"({"command":"save","id":")" + std::string(kId) + R"(","qso":)" + kQso +
                                               R"(,"expected_heads":["h1","h2"],"restore":true})");
    ASSERT_TRUE(s.id);
    EXPECT_EQ(s.id->str(), kId);
    EXPECT_EQ(s.qso.call, "DL1XYZ");
    EXPECT_EQ(s.qso.operator_, "SP1ABC");
    EXPECT_EQ(s.expected_heads, (std::vector<std::string>{"h1", "h2"}));
    EXPECT_TRUE(s.restore);

    // No id, null id: a new contact.
    const SaveRequest absent =
        payload<SaveRequest>(R"({"command":"save","qso":)" + kQso + R"(,"expected_heads":[],"restore":false})");
    const SaveRequest null_id =
        payload<SaveRequest>(R"({"command":"save","id":null,"qso":)" + kQso + R"(,"expected_heads":[],"restore":false})");
    EXPECT_FALSE(absent.id);
    EXPECT_EQ(absent, null_id);
    EXPECT_EQ(payload<SaveRequest>(R"(["save",null,)" + kQso + R"(,[],false])"), absent);

    // Side of a reference given as a one-key map with null or {}.
    const SaveRequest refs =
        payload<SaveRequest>(R"({"command":"save","qso":{"station_callsign":"","call":"","operator":"","start_utc":"","band":"",)"
                             R"("mode":"","references":[{"program":"IOTA","code":"EU-005","side":{"remote":{}}},)"
                             R"({"program":"POTA","code":"SP-1","side":{"local":null}}]},"expected_heads":[],"restore":false})");
    ASSERT_EQ(refs.qso.references.size(), 2u);
    EXPECT_EQ(refs.qso.references[0].side, model::Side::Remote);
    EXPECT_EQ(refs.qso.references[1].side, model::Side::Local);
}

TEST(SavePayload, Refusals) {
    const std::string tail = R"(,"expected_heads":[],"restore":false})";
    const std::string start = R"({"command":"save","qso":)" + kQso;
    expect_refusals({
        {R"({"command":"save","qso":)" + kQso + R"(,"expected_heads":[]})", "missing field `restore`"},
        {R"({"command":"save","expected_heads":[]})", "missing field `qso`"},
        {R"({"command":"save","qso":)" + kQso + R"(,"restore":false})", "missing field `expected_heads`"},
        {start + R"(,"expected_heads":[],"restore":"true"})", "invalid type: string \"true\", expected a boolean"},
        {start + R"(,"expected_heads":[],"restore":1})", "invalid type: integer `1`, expected a boolean"},
        {start + R"(,"expected_heads":"h","restore":false})", "invalid type: string \"h\", expected a sequence"},
        {start + R"(,"expected_heads":["h",7],"restore":false})", "invalid type: integer `7`, expected a string"},
        {start + R"(,"id":"x")" + tail, "UUID parsing failed: …"},
        {start + R"(,"id":5)" + tail, "invalid type: integer `5`, expected a formatted UUID string"},
        {start + R"(,"restore":false,"expected_heads":[],"note":1})",
         "unknown field `note`, expected one of `id`, `qso`, `expected_heads`, `restore`"},
        {R"({"command":"save","qso":null)" + tail, "invalid type: unit value, expected struct Qso"},
        {R"({"command":"save","qso":"x")" + tail, "invalid type: string \"x\", expected struct Qso"},
        // The contact's own refusals pass up unchanged.
        {R"({"command":"save","qso":{"station_callsign":"A","call":"B","start_utc":"t","band":"b","mode":"m"})" + tail,
         "missing field `operator`"},
        {R"({"command":"save","qso":{"station_callsign":"A","call":"B","operator":"C","start_utc":"t",)"
         R"("band":"b","mode":"m","frequency_hz":7.0})" +
             tail,
         "invalid type: floating point `7.0`, expected u64"},
        {R"({"command":"save","qso":{"station_callsign":"A","call":"B","operator":"C","start_utc":"t",)"
         R"("band":"b","mode":"m","frequency_hz":-1})" +
             tail,
         "invalid value: integer `-1`, expected u64"},
        {R"({"command":"save","qso":{"Call":"B"})" + tail,
         "unknown field `Call`, expected one of `station_callsign`, `call`, `operator`, `start_utc`, `end_utc`, "
         "`band`, `mode`, `submode`, `frequency_hz`, `rst_sent`, `rst_rcvd`, `gridsquare`, `my_gridsquare`, "
         "`references`, `comment`, `fields`"},
        {R"({"command":"save","qso":["A","B","C","D"])" + tail, "invalid length 5, expected struct Qso with 16 elements"},
        {R"(["save",)" + kQso + R"(,[],false])", "invalid type: map, expected a formatted UUID string"},
        {R"(["save",null,)" + kQso + R"(,[]])", "invalid length 3, expected struct variant Request::Save with 4 elements"},
        {R"(["save",null,)" + kQso + R"(,[],false,1])", "invalid length 5, expected 4 elements in sequence"},
    });
}

TEST(RemovalPayloads, DeleteAndPurge) {
    const std::string body = R"(,"id":")" + std::string(kId) + R"(","expected_heads":["h"]})";
    const DeleteRequest del = payload<DeleteRequest>(R"({"command":"delete")" + body);
    EXPECT_EQ(del.id.str(), kId);
    EXPECT_EQ(del.expected_heads, std::vector<std::string>{"h"});
    const PurgeRequest pur = payload<PurgeRequest>(R"({"command":"purge")" + body);
    EXPECT_EQ(pur.id, del.id);
    EXPECT_EQ(decode(R"(["purge",")" + std::string(kId) + R"(",[]])").kind, RequestKind::Purge);

    // Every UUID text form names the same contact.
    for (const char* form : {"1B4E28BA-2FA1-11D2-883F-0016D3CCA427", "1b4e28ba2fa111d2883f0016d3cca427",
                             "{1b4e28ba-2fa1-11d2-883f-0016d3cca427}", "urn:uuid:1b4e28ba-2fa1-11d2-883f-0016d3cca427"}) {
        SCOPED_TRACE(form);
        EXPECT_EQ(payload<DeleteRequest>(R"({"command":"delete","id":")" + std::string(form) + R"(","expected_heads":[]})").id,
                  del.id);
    }
    expect_refusals({
        {R"({"command":"delete","id":null,"expected_heads":[]})", "invalid type: unit value, expected a formatted UUID string"},
        {R"({"command":"delete","expected_heads":[]})", "missing field `id`"},
        {R"({"command":"purge","id":")" + std::string(kId) + R"("})", "missing field `expected_heads`"},
        {R"({"command":"delete","id":")" + std::string(kId) + R"(","expected_heads":[],"restore":false})",
         "unknown field `restore`, expected `id` or `expected_heads`"},
        {R"({"command":"delete","id":"URN:UUID:1b4e28ba-2fa1-11d2-883f-0016d3cca427","expected_heads":[]})",
         "UUID parsing failed: …"},
        {R"(["delete",")" + std::string(kId) + R"("])",
         "invalid length 1, expected struct variant Request::Delete with 2 elements"},
        {R"(["purge",")" + std::string(kId) + R"(",[],1])", "invalid length 3, expected 2 elements in sequence"},
    });
}

TEST(HistoryPayload, Decodes) {
    EXPECT_EQ(payload<HistoryRequest>(R"({"command":"history","id":")" + std::string(kId) + R"("})").id.str(), kId);
    EXPECT_EQ(payload<HistoryRequest>(R"(["history",")" + std::string(kId) + R"("])").id.str(), kId);
    expect_refusals({
        {R"({"command":"history","id":")" + std::string(kId) + R"(","qso":1})", "unknown field `qso`, expected `id`"},
        {R"({"command":"history"})", "missing field `id`"},
        {R"(["history"])", "invalid length 0, expected struct variant Request::History with 1 element"},
        {R"(["history",")" + std::string(kId) + R"(","b"])", "invalid length 2, expected 1 element in sequence"},
        {R"({"command":"history","id":[]})", "invalid type: sequence, expected a formatted UUID string"},
    });
}

TEST(ContactListPayloads, RestoreAndPurgeContacts) {
    EXPECT_TRUE(payload<RestoreContactsRequest>(R"({"command":"restore_contacts","ids":[]})").ids.empty());
    const PurgeContactsRequest p =
        payload<PurgeContactsRequest>(R"({"command":"purge_contacts","ids":[")" + std::string(kId) + R"(",")" + kId + R"("]})");
    ASSERT_EQ(p.ids.size(), 2u);  // repeats kept
    EXPECT_EQ(p.ids[1].str(), kId);
    expect_refusals({
        {R"({"command":"purge_contacts","ids":"all"})", "invalid type: string \"all\", expected a sequence"},
        {R"({"command":"restore_contacts","ids":null})", "invalid type: unit value, expected a sequence"},
        {R"({"command":"restore_contacts","ids":["x"]})", "UUID parsing failed: …"},
        {R"({"command":"restore_contacts","ids":[],"all":true})", "unknown field `all`, expected `ids`"},
        {R"({"command":"purge_contacts"})", "missing field `ids`"},
        {R"(["restore_contacts"])", "invalid length 0, expected struct variant Request::RestoreContacts with 1 element"},
        {R"(["purge_contacts",[],[]])", "invalid length 2, expected 1 element in sequence"},
    });
}

TEST(LogbookPayloads, RenameAndRecoveryKinds) {
    EXPECT_EQ(payload<RenameLogbookRequest>(R"({"command":"rename_logbook","name":"  Klub "})").name, "  Klub ");
    const auto exported = payload<ExportRecoveryRequest>(R"(["export_recovery","/tmp/k.json","pass phrase!"])");
    EXPECT_EQ(exported.path, "/tmp/k.json");
    EXPECT_EQ(exported.passphrase, "pass phrase!");
    EXPECT_EQ(payload<InspectRecoveryRequest>(R"({"path":"k.json","command":"inspect_recovery"})").path, "k.json");
    const auto restored =
        payload<RestoreRecoveryRequest>(R"({"command":"restore_recovery","name":" PC","passphrase":"p","path":"k"})");
    EXPECT_EQ(restored, (RestoreRecoveryRequest{"k", "p", " PC"}));
    expect_refusals({
        {R"({"command":"rename_logbook","name":"Klub","id":"x"})", "unknown field `id`, expected `name`"},
        {R"({"command":"rename_logbook"})", "missing field `name`"},
        {R"(["rename_logbook"])", "invalid length 0, expected struct variant Request::RenameLogbook with 1 element"},
        {R"({"command":"rename_logbook","name":7})", "invalid type: integer `7`, expected a string"},
        {R"({"command":"export_recovery","path":"k"})", "missing field `passphrase`"},
        {R"({"command":"export_recovery","passphrase":"p"})", "missing field `path`"},
        {R"({"command":"inspect_recovery","path":null})", "invalid type: unit value, expected a string"},
        {R"({"command":"restore_recovery","path":"k","passphrase":"p"})", "missing field `name`"},
        {R"({"command":"restore_recovery","path":"k","passphrase":"p","name":"n","swl":true})",
         "unknown field `swl`, expected one of `path`, `passphrase`, `name`"},
        {R"(["restore_recovery","k","p","n","x"])", "invalid length 4, expected 3 elements in sequence"},
    });
}

}  // namespace
}  // namespace vantrel::requests
