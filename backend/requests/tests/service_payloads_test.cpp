/*
 * Checks how service requests decode from JSON, covering the QRZ, eQSL and LoTW commands. One
 * table runs each text through parsing and full request decoding, then compares "ok" or the exact
 * error message. Inputs carry a short ID marker that is swapped for a real UUID first. A separate
 * test calls the decoder for nested UUID lists directly, because the table sees only the outcome
 * and not the decoded groups.
 */
#include "requests/services/service_payloads.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "json/reader.h"
#include "requests/request.h"
#include "requests/request_fields.h"
#include "testing/outcome.h"

namespace vantrel::requests {
namespace {

const char* const kId = "0b6f3c52-9a1e-4c7b-8f2d-5e4a3b2c1d0e";

// The decoded request is discarded; only the outcome string is kept for comparison with the table.
std::string decoding(const std::string& text) {
    return vantrel::testing::outcome([&] { request_from_value(json::parse_value(text)); });
}

// Replaces each uppercase ID in the text, so inputs must not use those two letters for anything
// else. Lowercase keys such as ids are left alone.
std::string with_id(std::string text) {
    // The search resumes at the start of the inserted text, and the loop ends only because kId
    // contains no ID itself.
    for (size_t at = text.find("ID"); at != std::string::npos; at = text.find("ID", at)) text.replace(at, 2, kId);
    return text;
}

// Array lengths leave out the command name, so ["set_eqsl","U"] reports length 1 of 3. With the
// password added it passes, since nickname may be omitted, yet an explicit null nickname is
// refused. By contrast, activity and selection accept null. A command whose fields may all be
// absent also passes as a one-element array, whereas clear_eqsl needs its element. Repeated keys
// are accepted in the locations map. A misspelt field is reported ahead of the fields that are
// missing. Decoding does not reject a call with a trailing space or an empty path.
TEST(ServicePayloads, DecodeTable) {
    const std::vector<std::pair<std::string, std::string>> cases{
        // QRZ logbook
        {R"({"command":"set_qrz","call":"so9xkw ","key":"K"})", "ok"},
        {R"({"command":"set_qrz","call":1,"key":"K"})", "invalid type: integer `1`, expected a string"},
        {R"({"command":"clear_qrz","Call":"X"})", "unknown field `Call`, expected `call`"},
        {R"({"command":"qrz_confirm","ids":[]})", "missing field `upload`"},
        {R"({"command":"qrz_confirm","ids":["ID"],"upload":"true"})", "invalid type: string \"true\", expected a boolean"},
        {R"(["qrz_confirm",[]])", "invalid length 1, expected struct variant Request::QrzConfirm with 2 elements"},
        {R"({"command":"qrz_confirm","upload":true,"ids":["x"]})",
         "UUID parsing failed: invalid character: expected an optional prefix of `urn:uuid:` followed by "
         "[0-9a-fA-F-], found `x` at 1"},
        {R"(["qrz_send_missing"])", "invalid length 0, expected struct variant Request::QrzSendMissing with 1 element"},
        {R"({"command":"qrz_import_missing"})", "ok"},
        {R"(["qrz_import_missing"])", "ok"},
        {R"({"command":"qrz_import_missing","activity":null,"close_kinds":["near"]})", "ok"},
        {R"({"command":"qrz_import_missing","activity":"ID"})", "ok"},
        {R"({"command":"qrz_import_missing","close_kinds":[1]})", "invalid type: integer `1`, expected a string"},
        {R"({"command":"qrz_import_missing","kinds":[]})", "unknown field `kinds`, expected `activity` or `close_kinds`"},
        {R"({"command":"qrz_trash_spares","groups":[]})", "ok"},
        {R"({"command":"qrz_trash_spares","groups":[["ID","ID"],[]]})", "ok"},
        {R"({"command":"qrz_trash_spares","groups":{}})", "invalid type: map, expected a sequence"},
        {R"({"command":"qrz_trash_spares","groups":["ID"]})",
         "invalid type: string \"" + std::string(kId) + "\", expected a sequence"},
        {R"({"command":"qrz_trash_spares","groups":[["ID"],{}]})", "invalid type: map, expected a sequence"},
        {R"({"command":"qrz_trash_spares"})", "missing field `groups`"},
        {R"(["qrz_trash_spares"])", "invalid length 0, expected struct variant Request::QrzTrashSpares with 1 element"},
        // eQSL
        {R"(["set_eqsl","U"])", "invalid length 1, expected struct variant Request::SetEqsl with 3 elements"},
        {R"(["set_eqsl","U","p"])", "ok"},
        {R"({"command":"set_eqsl","user":"U"})", "missing field `password`"},
        {R"({"command":"set_eqsl","user":"U","password":"p","nickname":null})", "invalid type: unit value, expected a string"},
        {R"({"command":"set_eqsl","User":"U"})", "unknown field `User`, expected one of `user`, `password`, `nickname`"},
        {R"(["clear_eqsl"])", "invalid length 0, expected struct variant Request::ClearEqsl with 1 element"},
        {R"({"command":"eqsl_send"})", "ok"},
        {R"({"command":"eqsl_send","selection":null})", "ok"},
        {R"(["eqsl_send"])", "ok"},
        {R"({"command":"eqsl_send","selection":{"ids":["ID"]}})", "ok"},
        {R"({"command":"eqsl_send","selection":{"ids":"x"}})", "invalid type: string \"x\", expected a sequence"},
        // LoTW
        {R"({"command":"lotw_receive"})", "ok"},
        {R"(["lotw_receive"])", "ok"},
        {R"({"command":"lotw_receive","everything":"true"})", "invalid type: string \"true\", expected a boolean"},
        {R"({"command":"lotw_receive","everything":null})", "invalid type: unit value, expected a boolean"},
        {R"({"command":"lotw_receive","everything":1})", "invalid type: integer `1`, expected a boolean"},
        {R"({"command":"lotw_send","locations":{}})", "ok"},
        {R"({"command":"lotw_send","locations":{"K1ABC":"Home","K1ABC":"Away"}})", "ok"},
        {R"({"command":"lotw_send","locations":[["K1ABC","Home"]]})", "invalid type: sequence, expected a map"},
        {R"({"command":"lotw_send","locations":null})", "invalid type: unit value, expected a map"},
        {R"({"command":"lotw_send","locations":{"K1ABC":3}})", "invalid type: integer `3`, expected a string"},
        {R"({"command":"set_lotw","User":"x","password":"p"})", "unknown field `User`, expected `user` or `password`"},
        {R"({"command":"set_lotw","user":"x"})", "missing field `password`"},
        {R"({"command":"set_tqsl","path":""})", "ok"},
        {R"({"command":"set_tqsl","path":3})", "invalid type: integer `3`, expected a string"},
    };
    // Only the input goes through with_id; expected messages are compared as written, so a row
    // that expects the UUID in its message has to splice in kId itself.
    for (const auto& [text, expected] : cases) {
        // Adds the row's text to any failure, with the ID marker still unreplaced, so it can be
        // searched for in the table.
        SCOPED_TRACE(text);
        EXPECT_EQ(decoding(with_id(text)), expected);
    }
}

// Passes the bare list rather than a whole request. The sizes 2, 0 and 1 show that a repeated id
// is not merged, an empty group is kept and the groups stay in input order.
TEST(ServicePayloads, GroupsDecoder) {
    const json::Value v = json::parse_value(with_id(R"([["ID","ID"],[],["ID"]])"));
    const json::Decoder& d = payload_decoder();
    const auto groups = decode_uuid_groups_field(d, v);
    // ASSERT stops the test here on a wrong count, since the lines below index up to groups[2].
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0].size(), 2u);
    EXPECT_TRUE(groups[1].empty());
    EXPECT_EQ(groups[2].size(), 1u);
}

}  // namespace
}  // namespace vantrel::requests
