/*
 * Checks how a request's JSON becomes a typed request, and what is said when it does not. Small
 * helpers turn a text into either the decoded request or the text of its refusal, with "ok" for
 * none, and the cases compare those texts word for word. The same requests also go through the
 * invoke entry, which puts a fixed prefix before the decoder's refusal. Other tests walk the table
 * of kinds by index and hold it against lists written out by hand and against what the decoders
 * themselves declare. The rest cover key sorting, the memory bound on a request's text and which
 * requests report a change.
 */
#include "requests/request.h"
#include "requests/request_bound.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/language.h"
#include "json/reader.h"
#include "testing/outcome.h"

namespace vantrel::requests {
namespace {

// Parsing and decoding in one step. The text has to be valid JSON, or the error comes from the
// parser rather than from the request decoder.
Request decode(std::string_view text) { return request_from_value(json::parse_value(text)); }

// Gives "ok" when decoding succeeds, which several tests below use as their check for acceptance.
std::string refusal(std::string_view text) {
    return vantrel::testing::outcome([&] { decode(text); });
}

// Takes the arguments as a value rather than as text, so that a test can also pass arguments that
// lack the request or hold a value built by hand.
std::string invoke_refusal(const json::Value& args) {
    return vantrel::testing::outcome([&] { request_from_invoke(args); });
}

// Wraps the request as the invoke entry expects it, under the key "request".
json::Value invocation(std::string_view request_text) {
    json::Value args = json::Value::object();
    args.add("request", json::parse_value(request_text));
    return args;
}

// Every name in index order, as the interface and the refusal text know them.
const char* kAllNames =
    "snapshot qrz_accounts set_qrz clear_qrz eqsl_accounts set_eqsl clear_eqsl eqsl_waiting eqsl_send "
    "eqsl_receive lotw_accounts set_lotw clear_lotw lotw_receive lotw_sending set_tqsl lotw_send qrz_confirm "
    "qrz_compare qrz_send_missing qrz_import_missing qrz_trash_spares export_qsl qsl_file_name "
    "export_qsl_folder restore_contacts purge_contacts preview_qsl accept_qsl set_sync_preferences wsjtx rig "
    "rig_identify check_update set_update_check connect network init save delete purge empty_trash history "
    "listen listen_internet invite discovery relay revoke hide_device unhide_device join remember sync peers "
    "vocabulary contact_history log_stats reference_marks open_pairing find_pairing close_pairing "
    "answer_pairing request_pairing rename_logbook lookup set_lookup clear_lookup move_lookup link_peer "
    "issue_claim export_claim import_claim confirm_match save_preset activate_preset delete_preset "
    "update_preset prepare_export programs sign_program preview_program install_program evaluate_program "
    "completion_entries remove_program set_program_active map_rows catalogs install_catalog remove_catalog "
    "scan_notes apply_notes publish_export set_operating log_entry import_adif mark_confirmation "
    "assign_activity trash_contacts callsign_survey fill_from_callsigns export_adif contest_sessions cabrillo "
    "adif_file_name rows statistics export_recovery inspect_recovery restore_recovery unsaved_contacts "
    "keep_unsaved_contacts sync_address";

// Splits at single spaces, so the pieces of the literal above must each end in one space, apart
// from the last. Two spaces in a row would give an empty name and shift every index after it.
std::vector<std::string> all_names() {
    std::vector<std::string> out;
    std::string s = kAllNames;
    size_t start = 0;
    while (start < s.size()) {
        size_t end = s.find(' ', start);
        // The last name has no space after it and runs to the end of the text; start then lands
        // past the end and the loop stops.
        if (end == std::string::npos) end = s.size();
        out.push_back(s.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// Builds the list that ends the refusal of an unknown kind: "one of", then the names in index
// order, each in backticks and separated by commas. Since it covers all kinds, a new one changes
// the expected text by itself once it is in the list of names.
std::string expected_all() {
    std::string out = "one of ";
    bool first = true;
    for (const std::string& n : all_names()) {
        if (!first) out += ", ";
        out += "`" + n + "`";
        first = false;
    }
    return out;
}

TEST(RequestKinds, NamesIndicesAndVariantNames) {
    const std::vector<std::string> names = all_names();
    // An assertion, not an expectation: the loop casts each position to a kind, which makes sense
    // only while both lists have the same length.
    ASSERT_EQ(names.size(), kRequestKindCount);
    for (size_t k = 0; k < names.size(); ++k) {
        const RequestKind kind = static_cast<RequestKind>(k);
        // Index to name and name to index are checked against the same list, so two kinds that
        // changed places in the table fail here.
        EXPECT_EQ(kind_name(kind), names[k]);
        EXPECT_EQ(match_request_command(names[k]), kind);
    }
    // The variant names appear in the refusals of a wrong length, as in "expected struct variant
    // Request::SetQrz with 2 elements".
    EXPECT_EQ(variant_name(RequestKind::SetQrz), "Request::SetQrz");
    EXPECT_EQ(variant_name(RequestKind::ListenInternet), "Request::ListenInternet");
    EXPECT_EQ(variant_name(RequestKind::RestoreRecovery), "Request::RestoreRecovery");
    // Fixed numbers, counted from zero in the list above, where snapshot is 0 and init is 37. They
    // catch a name inserted before these kinds in the table and the list alike, which the loop
    // above would accept.
    EXPECT_EQ(kind_index(RequestKind::Init), 37u);
    EXPECT_EQ(kind_index(RequestKind::Rows), 106u);
}

TEST(RequestKinds, FieldlessReadOnlyAndAllOptionalSets) {
    // The third set gathers the kinds that do have fields and yet accept a request made of the tag
    // alone, meaning that all their fields may be left out.
    std::set<std::string> fieldless, read_only, tag_alone;
    for (size_t k = 0; k < kRequestKindCount; ++k) {
        const RequestKind kind = static_cast<RequestKind>(k);
        const std::string name(kind_name(kind));
        if (!has_fields(kind)) fieldless.insert(name);
        if (is_read_only(kind)) read_only.insert(name);
        // The test for fields comes first: a kind without fields also accepts its bare tag and
        // would otherwise end up in this set.
        if (has_fields(kind) && refusal(R"({"command":")" + name + R"("})") == "ok") tag_alone.insert(name);
    }
    // The parentheses around the expected set keep the commas in its braces from being taken as
    // separators of the macro's arguments.
    EXPECT_EQ(
        fieldless,
        (std::set<std::string>{
            "snapshot",     "qrz_accounts", "eqsl_accounts",   "eqsl_waiting",        "eqsl_receive",     "lotw_accounts",
            "lotw_sending", "qrz_compare",  "connect",         "empty_trash",         "listen_internet",  "sync",
            "peers",        "vocabulary",   "log_stats",       "open_pairing",        "find_pairing",     "close_pairing",
            "programs",     "catalogs",     "callsign_survey", "fill_from_callsigns", "contest_sessions", "unsaved_contacts"}));
    // Being read-only and having no fields are independent: history has a field and only reads,
    // while qrz_accounts has none and is not among the readers.
    EXPECT_EQ(
        read_only,
        (std::set<std::string>{
            "snapshot",           "eqsl_accounts",   "eqsl_waiting",    "lotw_accounts",    "lotw_sending",    "rig_identify",
            "check_update",       "history",         "peers",           "vocabulary",       "contact_history", "log_stats",
            "reference_marks",    "find_pairing",    "lookup",          "programs",         "preview_program", "evaluate_program",
            "completion_entries", "map_rows",        "callsign_survey", "contest_sessions", "cabrillo",        "rows",
            "statistics",         "unsaved_contacts"}));
    // Each of these is accepted with nothing beside its tag, so making one of their fields
    // required shows up here.
    EXPECT_EQ(tag_alone, (std::set<std::string>{"eqsl_send", "lotw_receive", "qrz_import_missing", "check_update", "invite",
                                                "relay", "clear_lookup", "adif_file_name", "statistics"}));
}

// Field counts as the refusal texts of the kinds' own decoders give them.
TEST(RequestKinds, FieldCountsInArrayRefusals) {
    // Not the whole table: a kind belongs here only if its first field is required, as the refusal
    // checked in the loop depends on that.
    const std::vector<std::pair<const char*, size_t>> counts{
        {"set_qrz", 2},
        {"clear_qrz", 1},
        {"set_eqsl", 3},
        {"clear_eqsl", 1},
        {"qrz_confirm", 2},
        {"qrz_send_missing", 1},
        {"qrz_trash_spares", 1},
        {"restore_contacts", 1},
        {"purge_contacts", 1},
        {"init", 4},
        {"save", 4},
        {"delete", 2},
        {"purge", 2},
        {"history", 1},
        {"contact_history", 4},
        {"reference_marks", 3},
        {"rename_logbook", 1},
        {"lookup", 1},
        {"set_lookup", 4},
        {"move_lookup", 2},
        {"prepare_export", 3},
        {"sign_program", 1},
        {"preview_program", 2},
        {"install_program", 2},
        {"evaluate_program", 2},
        {"completion_entries", 6},
        {"remove_program", 2},
        {"set_program_active", 3},
        {"map_rows", 4},
        {"install_catalog", 1},
        {"remove_catalog", 1},
        {"publish_export", 2},
        {"import_adif", 5},
        {"assign_activity", 3},
        {"trash_contacts", 1},
        {"export_adif", 3},
        {"cabrillo", 4},
        {"rows", 14},
        {"set_update_check", 1},
    };
    for (const auto& [name, n] : counts) {
        SCOPED_TRACE(name);
        const RequestKind kind = match_request_command(name);
        // The count is checked twice, in the table and in the decoder's own refusal, so neither
        // can change alone. The refusal says "1 element" for clear_qrz but "2 elements" for
        // set_qrz.
        EXPECT_EQ(request_fields(kind).size(), n);
        // The first field of each of these is required, so the bare tag is refused by length.
        EXPECT_EQ(refusal(std::string(R"([")") + name + R"("])"), "invalid length 0, expected struct variant " +
                                                                      std::string(variant_name(kind)) + " with " +
                                                                      std::to_string(n) + (n == 1 ? " element" : " elements"));
    }
}

// The names a kind's decoder declares, in its order, as its own refusal of a name it lacks lists
// them ("unknown field `x`, expected `a`", "`a` or `b`", "one of `a`, `b`, `c`"); none for a
// decoder that takes the name.
std::optional<std::vector<std::string>> declared_names(const std::string& kind) {
    // A name that no kind has. Its value is null because the name alone is to be refused, before
    // the value matters and before missing fields are reported.
    const std::string unheard = "zz_unheard_of";
    const std::string refused = refusal(R"({"command":")" + kind + R"(",")" + unheard + R"(":null})");
    const std::string lead = "unknown field `" + unheard + "`, expected ";
    // Any other outcome, "ok" included, means that the decoder did not object to the name, and the
    // caller gets no list at all rather than an empty one.
    if (refused.rfind(lead, 0) != 0) return std::nullopt;
    std::vector<std::string> names;
    // The search starts behind the lead, so the unknown name quoted there is not picked up. Each
    // round takes the text between two backticks and goes on after the closing one: from "`call`
    // or `key`" come call and key, whatever words stand between them.
    for (size_t at = refused.find('`', lead.size()); at != std::string::npos; at = refused.find('`', at + 1)) {
        const size_t end = refused.find('`', at + 1);
        names.push_back(refused.substr(at + 1, end - at - 1));
        at = end;
    }
    return names;
}

// The table's field names are the one list of them: each kind's decoder declares exactly the
// table's names, in its order, and refuses any other. A name changed on one side only fails here,
// whichever side it is; a kind the table gives no fields reads nothing beside its tag.
TEST(RequestKinds, DecodersDeclareTheTablesFieldNamesAndNoOthers) {
    // Asks every kind's decoder for its names and compares them with the table's. The order counts
    // as well as the names, since the array form assigns values by position.
    for (size_t k = 0; k < kRequestKindCount; ++k) {
        const RequestKind kind = static_cast<RequestKind>(k);
        const std::string name(kind_name(kind));
        SCOPED_TRACE(name);
        std::vector<std::string> table;
        for (const RequestField& f : request_fields(kind)) table.emplace_back(f.name);
        const std::optional<std::vector<std::string>> declared = declared_names(name);
        // For a kind without fields the right outcome is the opposite one: the unknown name has to
        // be accepted, so there is no list to compare.
        if (table.empty()) {
            EXPECT_FALSE(declared) << "a kind the table gives no fields refuses a name beside its tag";
            EXPECT_EQ(refusal(R"({"command":")" + name + R"(","zz_unheard_of":null})"), "ok");
            continue;
        }
        // Must stop the test when there is no list, because the next line dereferences it.
        ASSERT_TRUE(declared) << "the decoder does not refuse a name the table lacks";
        EXPECT_EQ(*declared, table);
    }
}

TEST(RequestEnvelope, Refusals) {
    // Whole texts are compared, so a changed word or quote fails. In the array form the tag is not
    // counted: set_qrz with three elements after it is refused with length 3. When elements are
    // lacking, the number is not simply how many were given, as rows with a single element after
    // the tag is refused with length 2.
    const std::vector<std::pair<std::string, std::string>> cases{
        // Tag names are matched exactly.
        {R"({"command":"Snapshot"})", "unknown variant `Snapshot`, expected " + expected_all()},
        {R"({"command":" snapshot"})", "unknown variant ` snapshot`, expected " + expected_all()},
        {R"({"Command":"snapshot"})", "missing field `command`"},
        {R"({})", "missing field `command`"},
        {R"([])", "missing field `command`"},
        // Tag types: a kind index is never a kind.
        {R"({"command":0})", "invalid type: integer `0`, expected variant identifier"},
        {R"({"command":[]})", "invalid type: sequence, expected variant identifier"},
        {R"({"command":{}})", "invalid type: map, expected variant identifier"},
        {R"({"command":true})", "invalid type: boolean `true`, expected variant identifier"},
        {R"([1.5])", "invalid type: floating point `1.5`, expected variant identifier"},
        // Shape of the whole request.
        {"null", "invalid type: null, expected internally tagged enum Request"},
        {"true", "invalid type: boolean `true`, expected internally tagged enum Request"},
        {"-3", "invalid type: integer `-3`, expected internally tagged enum Request"},
        {"2.5", "invalid type: floating point `2.5`, expected internally tagged enum Request"},
        {R"("snapshot")", "invalid type: string \"snapshot\", expected internally tagged enum Request"},
        // Kinds without fields take no positional element.
        {R"(["snapshot",1])", "invalid length 1, expected 0 elements in sequence"},
        {R"(["sync",null,null])", "invalid length 2, expected 0 elements in sequence"},
        // Kinds with fields whose payload is not typed yet are still held to their key names,
        // required fields and length.
        {R"({"command":"clear_qrz","call":"X","extra":1})", "unknown field `extra`, expected `call`"},
        {R"({"command":"set_qrz","zzz":1,"call":"X"})", "unknown field `zzz`, expected `call` or `key`"},
        {R"({"command":"set_qrz"})", "missing field `call`"},
        {R"({"command":"set_qrz","call":"X"})", "missing field `key`"},
        {R"(["set_qrz","X"])", "invalid length 1, expected struct variant Request::SetQrz with 2 elements"},
        {R"(["set_qrz","X","k","z"])", "invalid length 3, expected 2 elements in sequence"},
        {R"(["clear_qrz","X","Y"])", "invalid length 2, expected 1 element in sequence"},
        {R"(["assign_activity",{"ids":[]}])",
         "invalid length 1, expected struct variant Request::AssignActivity with 3 elements"},
        {R"(["rows","trash"])", "invalid length 2, expected struct variant Request::Rows with 14 elements"},
        // The tag's refusal wins over the fields', wherever the faulty field stands.
        {R"({"aaa":null,"command":"Save","id":5})", "unknown variant `Save`, expected " + expected_all()},
        {R"({"command":7,"qso":null})", "invalid type: integer `7`, expected variant identifier"},
        {R"(["Delete",5])", "unknown variant `Delete`, expected " + expected_all()},
    };
    // The input is put in the trace, since many cases share the same or nearly the same message.
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(refusal(text), message);
    }
}

TEST(RequestEnvelope, AcceptedForms) {
    // A kind without fields accepts keys beside its tag, nested values included, where a kind with
    // fields would refuse the unknown name.
    EXPECT_EQ(decode(R"({"command":"snapshot","extra":1,"aaa":[1,{"x":null}]})").kind, RequestKind::Snapshot);
    EXPECT_EQ(decode(R"(["snapshot"])").kind, RequestKind::Snapshot);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(decode(R"({"command":"empty_trash","x":1})").payload));

    const Request relay = decode(R"({"command":"relay"})");
    EXPECT_EQ(relay.kind, RequestKind::Relay);
    // get gives null when the payload is of another type, so the pointer is asserted before it is
    // read through. The same holds for the other payloads in this test.
    ASSERT_NE(relay.get<RelayRequest>(), nullptr);
    // A left-out optional field comes out as no value, which differs from an empty text.
    EXPECT_EQ(relay.get<RelayRequest>()->url, std::nullopt);

    // Every kind with fields has its own payload, read from either form, keys in any order.
    const Request qrz = decode(R"({"key":"K","command":"set_qrz","call":"SP1ABC"})");
    ASSERT_NE(qrz.get<SetQrzRequest>(), nullptr);
    EXPECT_EQ(qrz.get<SetQrzRequest>()->call, "SP1ABC");
    EXPECT_EQ(qrz.get<SetQrzRequest>()->key, "K");
    // The same request in array form: after the tag the values follow in the table's field order,
    // call before key.
    const Request pos = decode(R"(["set_qrz","SP1ABC","K"])");
    ASSERT_NE(pos.get<SetQrzRequest>(), nullptr);
    EXPECT_EQ(pos.get<SetQrzRequest>()->call, "SP1ABC");
    EXPECT_EQ(pos.get<SetQrzRequest>()->key, "K");
    // Only two of the preferences are given, so the record has to accept a part of its fields;
    // both given values must arrive.
    const Request sync = decode(R"({"command":"set_sync_preferences","preferences":{"retry_seconds":90,"lan":false}})");
    ASSERT_NE(sync.get<SetSyncPreferencesRequest>(), nullptr);
    EXPECT_FALSE(sync.get<SetSyncPreferencesRequest>()->preferences.lan);
    EXPECT_EQ(sync.get<SetSyncPreferencesRequest>()->preferences.retry_seconds, 90u);
    // Kinds that share a payload type keep their own kind.
    const std::string id = "1b4e28ba-2fa1-11d2-883f-0016d3cca427";
    const Request hide = decode(R"({"command":"hide_device","device":")" + id + R"("})");
    // Hiding and unhiding carry the same payload type, so the payload cannot tell them apart. Code
    // that acts on a request has to go by its kind, which is checked for both.
    const Request unhide = decode(R"(["unhide_device",")" + id + R"("])");
    EXPECT_EQ(hide.kind, RequestKind::HideDevice);
    EXPECT_EQ(unhide.kind, RequestKind::UnhideDevice);
    ASSERT_NE(unhide.get<DeviceRequest>(), nullptr);
    EXPECT_EQ(unhide.get<DeviceRequest>()->device.str(), id);

    // Kinds without fields ignore what stands beside the tag, repeats included.
    EXPECT_EQ(decode(R"({"command":"sync","x":1,"x":2})").kind, RequestKind::Sync);
}

// A key written twice is refused by whichever decoder reads its object, at the top of the
// request or nested in it, typed kinds and untyped alike; a map keeps the later value.
// A kind without fields reads nothing beside its tag, from either entry and in either form: the
// keys beside it are passed over (repeats too) but still checked, and an element is refused.
TEST(RequestEnvelope, KindsWithoutFieldsInBothForms) {
    // What the invoke entry puts before the decoder's message; the rest of the text must be the
    // same from both entries.
    const std::string prefix = "invalid args `request` for command `desktop_request`: ";
    // The tag alone, the array form, and an object with nested values, unsorted keys and a
    // repeated "aa", with the tag in the middle.
    for (const char* text : {R"({"command":"empty_trash"})", R"(["empty_trash"])",
                             R"({"zz":{"b":[1,{"y":1,"x":2}],"a":null},"command":"empty_trash","aa":[1],"aa":"twice"})"}) {
        SCOPED_TRACE(text);
        const Request from_value = decode(text);
        EXPECT_EQ(from_value.kind, RequestKind::EmptyTrash);
        EXPECT_TRUE(std::holds_alternative<std::monostate>(from_value.payload));
        // Compared with its copy after the call, to show that the entry sorts or changes nothing
        // in the caller's arguments.
        const json::Value args = invocation(text);
        const json::Value before = args;
        const Request invoked = request_from_invoke(args);
        EXPECT_EQ(invoked.kind, RequestKind::EmptyTrash);
        EXPECT_TRUE(std::holds_alternative<std::monostate>(invoked.payload));
        EXPECT_EQ(args, before);
    }
    // In an array nothing is passed over: each element after the tag counts towards the refused
    // length, whether it is an empty list, null or a text.
    for (const auto& [text, message] : std::vector<std::pair<std::string, std::string>>{
             {R"(["empty_trash",{"a":1}])", "invalid length 1, expected 0 elements in sequence"},
             {R"(["snapshot",[],null,"x"])", "invalid length 3, expected 0 elements in sequence"},
         }) {
        SCOPED_TRACE(text);
        EXPECT_EQ(refusal(text), message);
        EXPECT_EQ(invoke_refusal(invocation(text)), prefix + message);
    }

    // A value with the Invalid type, built by hand instead of parsed. It is put one level down, so
    // a check that looks only at the outermost value would miss it.
    json::Value marker;
    marker.type = json::Type::Invalid;
    json::Value nested = json::Value::object();
    nested.add("deep", marker);
    json::Value object = json::Value::object();
    object.add("command", json::Value::string("empty_trash"));
    object.add("aside", nested);
    json::Value array = json::Value::array();
    array.push(json::Value::string("empty_trash"));
    array.push(nested);
    // In the object the bad value stands beside the tag, where keys are otherwise ignored; in the
    // array it is an extra element, and the malformed value is reported ahead of the wrong length.
    for (const json::Value& malformed : {object, array}) {
        EXPECT_EQ(vantrel::testing::outcome([&] { request_from_value(malformed); }), "malformed JSON value");
        json::Value args = json::Value::object();
        args.add("request", malformed);
        EXPECT_EQ(invoke_refusal(args), prefix + "malformed JSON value");
    }
}

TEST(RequestEnvelope, RepeatedKeysAreRefused) {
    const std::string id = "1b4e28ba-2fa1-11d2-883f-0016d3cca427";
    // The repeat is refused before its value is judged: the second id of history is no UUID, yet
    // the message is about the duplicate. A first value of null counts as given, as the relay case
    // shows. The nested cases have the repeat in preferences, a filter, a list's entry and the
    // accepted differences.
    const std::vector<std::pair<std::string, std::string>> cases{
        {R"({"command":"peers","command":"peers"})", "duplicate field `command`"},
        {R"({"command":"network","lan":true,"internet":false,"lan":false})", "duplicate field `lan`"},
        {R"({"lan":true,"command":"network","lan":true,"internet":false})", "duplicate field `lan`"},
        {R"({"command":"set_sync_preferences","preferences":{"retry_seconds":60,"retry_seconds":3600}})",
         "duplicate field `retry_seconds`"},
        {R"({"command":"history","id":")" + id + R"(","id":"not a uuid"})", "duplicate field `id`"},
        {R"({"command":"set_qrz","call":"A","key":"K","call":"B"})", "duplicate field `call`"},
        {R"({"command":"relay","url":null,"url":"http://x/"})", "duplicate field `url`"},
        {R"({"command":"statistics","filter":{"only_new":true,"only_new":false}})", "duplicate field `only_new`"},
        {R"({"command":"accept_qsl","text":"","recognize":false,"selected":[{"digest":"d","qso":")" + id +
             R"(","expected_heads":[],"digest":"e"}]})",
         "duplicate field `digest`"},
        {R"({"command":"confirm_match","claim":")" + id +
             R"(","peer_claim":"p","accepted":{"suffix":true,"frequency":false,"suffix":false}})",
         "duplicate field `suffix`"},
    };
    // Each case goes through both entries, which must agree on the message apart from the prefix.
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(refusal(text), message);
        EXPECT_EQ(invoke_refusal(invocation(text)), "invalid args `request` for command `desktop_request`: " + message);
    }
    // Extra ADIF fields are a map: the later of two equal names stays.
    const Request entry = decode(R"({"command":"save","id":null,"expected_heads":[],"restore":false,"qso":{)"
                                 R"("station_callsign":"SP1ABC","call":"DL1ABC","start_utc":"2024-01-01T00:00:00Z",)"
                                 R"("operator":"","band":"20m","mode":"SSB","fields":{"STATE":"A","STATE":"B"}}})");
    ASSERT_NE(entry.get<SaveRequest>(), nullptr);
    // STATE was written as A and then as B, and only B is left.
    EXPECT_EQ(entry.get<SaveRequest>()->qso.fields, (std::map<std::string, std::string>{{"STATE", "B"}}));
}

// No kind leaves a field's value to be read once its arm runs: a value that no field form takes
// (an object with a key no record has, whose value is no string) is refused while decoding, by
// the value's own refusal, which comes before the missing fields are counted.
TEST(RequestEnvelope, EveryFieldIsReadWhileDecoding) {
    // Covers each field of each kind by way of the table, so a new field is tested without being
    // named here.
    for (size_t k = 0; k < kRequestKindCount; ++k) {
        const RequestKind kind = static_cast<RequestKind>(k);
        for (const RequestField& field : request_fields(kind)) {
            // One field at a time, with the other required ones left out. For clear_qrz the text
            // is {"command":"clear_qrz","call":{"zz_unheard_of":1}}.
            const std::string text = std::string(R"({"command":")") + std::string(kind_name(kind)) + R"(",")" +
                                     std::string(field.name) + R"(":{"zz_unheard_of":1}})";
            SCOPED_TRACE(text);
            const std::string refused = refusal(text);
            EXPECT_NE(refused, "ok");
            // A message about a missing field would mean that the decoder had skipped the bad
            // value and gone on to count fields, so it is ruled out for every field of the kind,
            // the tested one included.
            for (const RequestField& other : request_fields(kind))
                EXPECT_NE(refused, "missing field `" + std::string(other.name) + "`");
        }
    }
}

// The invoke entry has refusals of its own, for arguments without the request, besides those it
// passes on from the decoder.
TEST(RequestInvoke, WrapsRefusalsAsArgumentErrors) {
    EXPECT_EQ(invoke_refusal(invocation("null")),
              "invalid args `request` for command `desktop_request`: invalid type: null, expected internally "
              "tagged enum Request");
    EXPECT_EQ(invoke_refusal(invocation(R"({"command":"set_qrz"})")),
              "invalid args `request` for command `desktop_request`: missing field `call`");
    EXPECT_EQ(invoke_refusal(json::Value::object()),
              "invalid args `request` for command `desktop_request`: command desktop_request missing required "
              "key request");
    // Arguments that are null are answered exactly as an object without the key is.
    EXPECT_EQ(invoke_refusal(json::Value::null()),
              "invalid args `request` for command `desktop_request`: command desktop_request missing required "
              "key request");
    // The decoder's own message stays available as the cause, without the prefix, for a caller
    // that needs it unwrapped.
    try {
        request_from_invoke(invocation(R"({"command":0})"));
        FAIL();
    } catch (const Error& e) {
        ASSERT_NE(e.cause(), nullptr);
        EXPECT_EQ(std::string(e.cause()->what()), "invalid type: integer `0`, expected variant identifier");
    }

    // Read in place: the invocation is left as it was.
    const json::Value args = invocation(R"({"command":"history","id":"1b4e28ba-2fa1-11d2-883f-0016d3cca427"})");
    const json::Value before = args;
    EXPECT_EQ(request_from_invoke(args).kind, RequestKind::History);
    EXPECT_EQ(args, before);
}

TEST(RequestInvoke, ValueFromTextIsSortedFirst) {
    // The outer and the inner object are both out of order and both repeat a key, so the sorting
    // has to go down into nested values.
    const json::Value n = with_sorted_keys(json::parse_value(R"({"b":1,"a":{"y":1,"x":2,"y":3},"b":2})"));
    EXPECT_EQ(n, json::parse_value(R"({"a":{"x":2,"y":1,"y":3},"b":1,"b":2})"));
    // Also checked by position, so that the test does not depend on how equality treats the order
    // of members. The third member of "a" is the second "y", whose value 3 must stay behind the 1.
    EXPECT_EQ(n.members[0].key, "a");
    EXPECT_EQ(n.members[0].value.members[2].value, json::Value::from_u64(3));
}

// Sorted in place over indices: every order of keys, repeats kept in text order, gives the one
// stable order.
TEST(RequestInvoke, SortingKeepsRepeatsInTextOrderWhateverTheOrder) {
    // Seven members with "a" and "b" twice each. The number makes each member distinct, so it can
    // be seen which of two equal keys came first.
    std::vector<std::pair<std::string, int>> members{{"d", 0}, {"b", 1}, {"a", 2}, {"b", 3}, {"e", 4}, {"a", 5}, {"c", 6}};
    // next_permutation goes on from the current order and stops after the last one, so starting
    // from the sorted order is what makes the loop visit all 5040 arrangements.
    std::sort(members.begin(), members.end());
    do {
        json::Value v = json::Value::object();
        for (const auto& [key, n] : members) v.add(key, json::Value::from_u64(static_cast<uint64_t>(n)));
        const json::Value sorted = with_sorted_keys(v);
        std::vector<std::pair<std::string, int>> expected = members;
        // The expected result comes from a stable sort that compares keys alone: with "b" 3
        // written before "b" 1, that order has to be kept. Comparing whole pairs would put 1 first
        // and test something else.
        std::stable_sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        // Asserted before the loop, which indexes the sorted members by the expected count.
        ASSERT_EQ(sorted.members.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(sorted.members[i].key, expected[i].first);
            EXPECT_EQ(sorted.members[i].value, json::Value::from_u64(static_cast<uint64_t>(expected[i].second)));
        }
    } while (std::next_permutation(members.begin(), members.end()));
}

// The bound counts what reading a line takes, whatever its shape, and names both sizes.
TEST(RequestBound, RefusesALineWhoseReadingWouldTakeMoreThan16BytesAByte) {
    // Builds a request text of nearly the wanted size by repeating one item. The 3 in the
    // condition leaves room for a comma and the closing "]}", so the result never exceeds the
    // given size. The text is only measured, not decoded, which is why a key that the kind lacks
    // does no harm.
    const auto line = [](size_t bytes, const std::string& item) {
        std::string t = R"({"command":"clear_qrz","call":"X","x":[)";
        for (bool first = true; t.size() + item.size() + 3 <= bytes; first = false) t += (first ? "" : ",") + item;
        return t + "]}";
    };
    // 4 MiB, the size that the messages below have to name.
    const size_t mib = size_t{4} << 20;
    // [0,0,…]: a value of 104 bytes for every two bytes of text.
    const std::string zeros = line(mib, "0");
    // The estimate is checked by itself first. At 104 bytes for two bytes of text, reading takes
    // about 52 bytes a byte, well over the 16 allowed, even with the free allowance added.
    EXPECT_GT(request_reading_bytes(zeros), kFreeRequestBytes + zeros.size() * kRequestBytesPerByte);
    // The refusal follows the interface language, so it is set before each check. The decimal sign
    // changes with it: 4.0 in English, 4,0 in Polish.
    set_interface_language(Language::English);
    const std::string english = vantrel::testing::outcome([&] { check_request_text(zeros); });
    // Only the beginning and the end are compared; the amount between them comes from the estimate
    // and is left open.
    EXPECT_EQ(english.rfind("the request holds too many values: reading its 4.0 MiB would take ", 0), 0u) << english;
    EXPECT_TRUE(english.ends_with(" MiB of memory; nothing was done")) << english;
    set_interface_language(Language::Polish);
    const std::string polish = vantrel::testing::outcome([&] { check_request_text(zeros); });
    EXPECT_EQ(polish.rfind("żądanie zawiera zbyt wiele wartości: odczytanie jego 4,0 MiB zajęłoby ", 0), 0u) << polish;
    // Numbers of twenty digits, a long text, a list of ids: let through.
    for (const std::string& item : {std::string("12345678901234567890"), "\"" + std::string(100, 'a') + "\"",
                                    std::string("\"6f9619ff-8b86-d011-b42d-00c04fc964ff\"")}) {
        // Much longer than the refused text, yet accepted, because what counts is the cost per
        // byte. A number of twenty digits takes 21 bytes of text with its comma, so its 104-byte
        // value costs about 5 bytes a byte.
        const std::string text = line(size_t{31} << 20, item);
        EXPECT_LE(request_reading_bytes(text), kFreeRequestBytes + text.size() * kRequestBytesPerByte) << item;
        EXPECT_EQ(vantrel::testing::outcome([&] { check_request_text(text); }), "ok") << item;
    }
    // One byte over the limit and nothing but spaces, so it is the length that is refused here,
    // with a message of its own.
    EXPECT_EQ(vantrel::testing::outcome([&] { check_request_text(std::string(kMaxRequestBytes + 1, ' ')); }),
              request_too_long_text());
}

// The Invalid value stands once in a field that the kind does read and once as an element after a
// kind without fields. Only the refusal is required here, not its wording.
TEST(RequestInvoke, MalformedValuesAreRefusedNotRead) {
    json::Value bad = json::Value::object();
    json::Value marker;
    marker.type = json::Type::Invalid;
    bad.add("command", json::Value::string("rig"));
    bad.add("preferences", marker);
    EXPECT_THROW(request_from_value(bad), Error);
    json::Value nested = json::Value::array();
    nested.push(json::Value::string("snapshot"));
    nested.push(marker);
    EXPECT_THROW(request_from_value(nested), Error);
}

// Kinds that only read never report a change; of the others only two know a dry run.
TEST(RequestNotifies, ReadOnlyKindsAreExactlyThe26) {
    // Written out again instead of being derived from the table, so that a changed effect has to
    // be confirmed here by hand.
    const std::set<std::string> read_only{
        "snapshot",           "eqsl_accounts",   "eqsl_waiting",    "lotw_accounts",    "lotw_sending",    "rig_identify",
        "check_update",       "history",         "peers",           "vocabulary",       "contact_history", "log_stats",
        "reference_marks",    "find_pairing",    "lookup",          "programs",         "preview_program", "evaluate_program",
        "completion_entries", "map_rows",        "callsign_survey", "contest_sessions", "cabrillo",        "rows",
        "statistics",         "unsaved_contacts"};
    std::set<std::string> table_read_only, dry_runnable, names;
    for (size_t k = 0; k < kRequestKindCount; ++k) {
        const RequestKind kind = static_cast<RequestKind>(k);
        names.insert(std::string(kind_name(kind)));
        if (is_read_only(kind)) table_read_only.insert(std::string(kind_name(kind)));
        // Kinds with this effect write or not depending on the request itself, so the table alone
        // cannot say whether such a request reports a change.
        if (request_effect(kind) == RequestEffect::WritesUnlessDryRun) dry_runnable.insert(std::string(kind_name(kind)));
    }
    EXPECT_EQ(table_read_only, read_only);
    // "sign_program" is not among them: signing may create the author key, a change.
    for (const char* kind : {"sync", "join", "set_update_check", "qrz_compare", "sign_program", "restore_recovery", "save",
                             "delete", "export_recovery", "inspect_recovery", "import_adif"}) {
        // Makes sure that the name exists. Without it, a misspelled or renamed kind would pass the
        // next check simply by not being found.
        EXPECT_TRUE(names.count(kind)) << kind;
        EXPECT_FALSE(read_only.count(kind)) << kind;
    }
    // import_adif also takes a dry_run field but is not one of these, so it reports a change even
    // on a dry run.
    EXPECT_EQ(dry_runnable, (std::set<std::string>{"mark_confirmation", "assign_activity"}));
}

TEST(RequestNotifies, ReadOnlyKindsAndDryRuns) {
    // For the two kinds that know a dry run, leaving the field out counts as writing, the same as
    // false. The array forms show that the field's value is used and not its spelling:
    // assign_activity has it as the third element after the tag, mark_confirmation as the fourth.
    const std::vector<std::pair<const char*, bool>> cases{
        {R"({"command":"snapshot"})", false},
        {R"({"command":"qrz_accounts"})", true},
        {R"({"command":"eqsl_accounts"})", false},
        {R"({"command":"history","id":"1b4e28ba-2fa1-11d2-883f-0016d3cca427"})", false},
        {R"({"command":"empty_trash"})", true},
        {R"({"command":"import_adif","path":"x.adi","dry_run":true})", true},
        {R"({"command":"assign_activity","selection":{"ids":[]}})", true},
        {R"({"command":"assign_activity","selection":{"ids":[]},"dry_run":false})", true},
        {R"({"command":"assign_activity","selection":{"ids":[]},"dry_run":true})", false},
        {R"(["assign_activity",{"ids":[]},null,true])", false},
        {R"({"command":"mark_confirmation","selection":{"ids":[]},"channels":[],"date":"","dry_run":true})", false},
        {R"(["mark_confirmation",{"ids":[]},[],"",false])", true},
    };
    for (const auto& [text, notifies] : cases) {
        SCOPED_TRACE(text);
        // Asked of the decoded request, not of its kind alone, since the answer can depend on the
        // dry_run value in the payload.
        EXPECT_EQ(request_notifies(decode(text)), notifies);
    }
}

}  // namespace
}  // namespace vantrel::requests
