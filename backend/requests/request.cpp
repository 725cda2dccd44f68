/*
 * Turns a JSON request into a Request: it finds the command tag, gathers the other members or
 * elements as content with sorted keys, and passes them to the decoder of that kind. Kinds without
 * a typed struct have their content checked and then kept as it is for their arms. One table gives
 * the names and field lists, and its order ties each entry to the enum value, so lookups in both
 * directions, refusal texts and field positions all rest on it. Refusals are thrown as Error, and
 * a request is returned only after its content has been read in full.
 */
#include "requests/request.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "json/error.h"
#include "json/reader.h"
#include "logbooks/request.h"
#include "requests/catalogs/catalog_arms.h"
#include "requests/catalogs/claim_arms.h"
#include "requests/devices/device_arms.h"
#include "requests/devices/network_arms.h"
#include "requests/programs/program_arms.h"
#include "requests/request_fields.h"
#include "requests/services/service_payloads.h"

namespace vantrel::requests {
namespace {

using json::Member;
using json::Presence;
using json::Type;
using json::Value;

// The kinds in index order with their fields in declared order. A bare name is required in
// both forms; "?name" has a default and may be left out of either form; "~name" may be left
// out of the object (none) but holds its position, possibly null, in the array form.
// Which kinds only read is kept with the request entry (logbooks::is_read_only_kind).
struct KindSpec {
    std::string_view name;
    // Words are separated by exactly one space, since the parser in kind_table looks at the first
    // character of each word and an empty word has none. An empty list means that the kind has no
    // fields.
    std::string_view fields;
};

// The position in this list is the kind_index of the enum value, and match_request_command casts
// it back, so a kind must be added at the same place here and in RequestKind. The order of the
// words is the order of the elements in the array form. Where a list is split over two literals,
// as in rows, the first must end with a space or two names would run together.
constexpr std::array<KindSpec, kRequestKindCount> kKinds{{
    {"snapshot", ""},
    {"qrz_accounts", ""},
    {"set_qrz", "call key"},
    {"clear_qrz", "call"},
    {"eqsl_accounts", ""},
    {"set_eqsl", "user password ?nickname"},
    {"clear_eqsl", "user"},
    {"eqsl_waiting", ""},
    {"eqsl_send", "?selection"},
    {"eqsl_receive", ""},
    {"lotw_accounts", ""},
    {"set_lotw", "user password"},
    {"clear_lotw", "user"},
    {"lotw_receive", "?everything"},
    {"lotw_sending", ""},
    {"set_tqsl", "path"},
    {"lotw_send", "locations"},
    {"qrz_confirm", "ids upload"},
    {"qrz_compare", ""},
    {"qrz_send_missing", "ids"},
    {"qrz_import_missing", "?activity ?close_kinds"},
    {"qrz_trash_spares", "groups"},
    {"export_qsl", "ids path"},
    {"qsl_file_name", "ids"},
    {"export_qsl_folder", "ids directory"},
    {"restore_contacts", "ids"},
    {"purge_contacts", "ids"},
    {"preview_qsl", "text"},
    {"accept_qsl", "text selected recognize"},
    {"set_sync_preferences", "preferences"},
    {"wsjtx", "preferences"},
    {"rig", "preferences"},
    {"rig_identify", "host port"},
    {"check_update", "?now"},
    {"set_update_check", "enabled"},
    {"connect", ""},
    {"network", "lan internet"},
    {"init", "name join_device ?logbook ?listener"},
    {"save", "~id qso expected_heads restore"},
    {"delete", "id expected_heads"},
    {"purge", "id expected_heads"},
    {"empty_trash", ""},
    {"history", "id"},
    {"listen", "port"},
    {"listen_internet", ""},
    {"invite", "?address"},
    {"discovery", "enabled"},
    {"relay", "?url"},
    {"revoke", "device name"},
    {"hide_device", "device"},
    {"unhide_device", "device"},
    {"join", "ticket fingerprint"},
    {"remember", "device address"},
    {"sync", ""},
    {"peers", ""},
    {"vocabulary", ""},
    {"contact_history", "call ?band ?mode ?contest"},
    {"log_stats", ""},
    {"reference_marks", "references own ?draft"},
    {"open_pairing", ""},
    {"find_pairing", ""},
    {"close_pairing", ""},
    {"answer_pairing", "accept"},
    {"request_pairing", "address code"},
    {"rename_logbook", "name"},
    {"lookup", "call"},
    {"set_lookup", "provider username password ?verify"},
    {"clear_lookup", "?provider"},
    {"move_lookup", "provider earlier"},
    {"link_peer", "identity label"},
    {"issue_claim", "qso ?grid"},
    {"export_claim", "claim"},
    {"import_claim", "envelope"},
    {"confirm_match", "claim peer_claim ?accepted"},
    {"save_preset", "name operating"},
    {"activate_preset", "id"},
    {"delete_preset", "id"},
    {"update_preset", "id name operating"},
    {"prepare_export", "source recipe selection"},
    {"programs", ""},
    {"sign_program", "text"},
    {"preview_program", "text station_callsign"},
    {"install_program", "text station_callsign"},
    {"evaluate_program", "digest station_callsign"},
    {"completion_entries", "digest station_callsign missing ?query ?offset limit"},
    {"remove_program", "digest station_callsign"},
    {"set_program_active", "digest station_callsign active"},
    {"map_rows", "query ?bands"},
    {"catalogs", ""},
    {"install_catalog", "text"},
    {"remove_catalog", "program"},
    {"scan_notes", "program"},
    {"apply_notes", "program picks"},
    {"publish_export", "preview directory"},
    {"set_operating", "operating"},
    {"log_entry", "entry"},
    {"import_adif", "path ?station_callsign ?dry_run ?encoding ?activity"},
    {"mark_confirmation", "selection channels date ?dry_run"},
    {"assign_activity", "selection ~activity ?dry_run"},
    {"trash_contacts", "selection"},
    {"callsign_survey", ""},
    {"fill_from_callsigns", ""},
    {"export_adif", "path ?ids ?filter"},
    {"contest_sessions", ""},
    {"cabrillo", "contest start ?options ?path"},
    {"adif_file_name", "?count"},
    {"rows", "page ?query sort ?descending ?offset limit ?only_new ?unconfirmed ?confirmed ?bands ?modes "
             "?activities ?grid ?ids"},
    {"statistics", "?filter"},
    {"export_recovery", "path passphrase"},
    {"inspect_recovery", "path"},
    {"restore_recovery", "path passphrase name"},
}};

// A kind whose fields are not read into a typed record yet: only the key names, the required
// fields and the length are checked.
struct Unread {};

// What is derived from one KindSpec: the names used in messages, the parsed fields that
// request_fields hands out, and a record with the same fields that can check a request without
// storing anything.
struct KindInfo {
    std::string variant;  // "Request::SetQrz"
    std::string record_name;  // "variant Request::SetQrz"
    std::vector<RequestField> fields;
    json::Record<Unread> shape;
};

// Turns "set_qrz" into "SetQrz": an underscore is dropped and raises the letter after it, and the
// start counts as following one. The shift from 'a' to 'A' holds only for lower-case ASCII
// letters, so each part of a kind name must begin with one.
std::string camel_case(std::string_view snake) {
    std::string out;
    bool upper = true;
    for (char c : snake) {
        if (c == '_') {
            upper = true;
            continue;
        }
        out += upper ? static_cast<char>(c - 'a' + 'A') : c;
        upper = false;
    }
    return out;
}

// Built once, on the first call, and unchanged afterwards, so references, views and spans into it
// may be handed out for the life of the program.
const std::vector<KindInfo>& kind_table() {
    static const std::vector<KindInfo> table = [] {
        // The vector has its full size from the start, so no entry moves while its strings and the
        // views of them are being set.
        std::vector<KindInfo> out(kRequestKindCount);
        for (size_t k = 0; k < kRequestKindCount; ++k) {
            KindInfo& info = out[k];
            info.variant = "Request::" + camel_case(kKinds[k].name);
            info.record_name = "variant " + info.variant;
            std::string_view rest = kKinds[k].fields;
            // Takes one word per round. For "user password ?nickname" the words are "user",
            // "password" and "?nickname"; at the last one find gives npos, substr takes all that
            // is left, and rest becomes empty and ends the loop.
            while (!rest.empty()) {
                size_t end = rest.find(' ');
                std::string_view word = rest.substr(0, end);
                rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
                RequestField f;
                if (word[0] == '?') {
                    f.in_object = f.in_array = Presence::Absent;
                    word.remove_prefix(1);
                } else if (word[0] == '~') {
                    // Only the object mark changes. The array mark keeps its default, so the
                    // element must be present there even when it is null.
                    f.in_object = Presence::Absent;
                    word.remove_prefix(1);
                }
                f.name = word;  // points into kKinds, which lives for the program
                info.fields.push_back(f);
            }
            info.shape.name = info.record_name;
            for (const RequestField& f : info.fields)
                info.shape.fields.push_back(
                    json::Field<Unread>{f.name, [](const json::Decoder&, const Value&, Unread&) {}, f.in_object,
                                        f.in_array});
        }
        return out;
    }();
    return table;
}

const KindInfo& info(RequestKind kind) { return kind_table()[kind_index(kind)]; }

// Sorts an object's members by key, through the whole tree. A key written twice stays twice, in
// text order, so that the decoder that reads the object refuses it (a map keeps the later one).
void normalise(Value& v) {
    const json::Decoder& d = payload_decoder();
    // Check, truncation and key validity are tested at each level before anything is sorted or
    // entered, so a value that was not read properly is refused and not reordered. Scalars stop
    // after these tests.
    d.check(v);
    if (v.truncated) d.syntax_error();
    if (v.type == Type::Array) {
        // The order of the elements carries meaning and stays; only objects inside them are
        // sorted.
        for (Value& item : v.items) normalise(item);
        return;
    }
    if (v.type != Type::Object) return;
    for (const Member& m : v.members)
        if (!m.key_valid) d.syntax_error();
    // The sort must be stable: {"b":1,"a":2,"b":3} becomes a:2, b:1, b:3, with the two b in the
    // order they were written.
    std::stable_sort(v.members.begin(), v.members.end(),
                     [](const Member& a, const Member& b) { return a.key < b.key; });
    for (Member& m : v.members) normalise(m.value);
}

// The members of a top-level object in the walk order: keys ascending, repeats in text order.
std::vector<size_t> walk_order(const Value& object) {
    // Sorts indexes and not the members, because the root may be borrowed and const. For the keys
    // name, command, id the result is 1, 2, 0.
    std::vector<size_t> order(object.members.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return object.members[a].key < object.members[b].key; });
    return order;
}

// A held value of the content: moved out of an owned request, copied out of a borrowed one.
Value take(Value& v) {
    // Leaves the request's own value moved from, which is acceptable because each member or
    // element is taken once and the request is not read again.
    Value out = std::move(v);
    normalise(out);
    return out;
}
// Chosen when the root is const. The copy is needed because normalise reorders members in place
// and the caller's value must stay as it was.
Value take(const Value& v) {
    Value out = v;
    normalise(out);
    return out;
}

// The refusal of a request that is neither an object nor an array. The value is described as
// the reader describes a value read from text: null is "null".
[[noreturn]] void shape_refusal(const Value& v) {
    // A Decoder is built on a document, and there is none for a value that was handed over, so an
    // empty one stands in. A null request gives "invalid type: null, expected internally tagged
    // enum Request".
    static const json::Document empty;
    throw Error("invalid type: " + json::Decoder(empty).found(v) + ", expected internally tagged enum Request");
}

// The kinds without a typed payload are still read by their fields' types here, so that a
// malformed one is refused before anything runs; their arms read the content again.
bool read_by_field_types(RequestKind kind, const Value& content) {
    // The checks are asked in turn until one answers true for the kind. If all answer false, the
    // caller falls back to the shape of the kind's field list.
    return check_service_payload(kind, content) || check_claim_payload(kind, content) ||
           check_device_payload(kind, content) || check_pairing_payload(kind, content) ||
           check_notes_payload(kind, content);
}

Request decode_content(RequestKind kind, Value content) {
    const json::Decoder& d = payload_decoder();
    Request out;
    out.kind = kind;
    // So {"command":"sync","x":1} is accepted and x is dropped, while ["sync",1] is refused for
    // its extra element. The payload is left at its initial value; such a kind never reaches the
    // default case and holds no RequestContent.
    if (!has_fields(kind)) {
        // Keys beside the tag are ignored; positional elements are not.
        if (content.is_array() && !content.items.empty()) d.surplus_element(content, 0);
        return out;
    }
    // A kind listed here keeps only its typed struct, not the content. Moving a kind out of the
    // default case therefore also affects code that looks for RequestContent, such as
    // dry_run_requested.
    switch (kind) {
        case RequestKind::Init: out.payload = decode_init_request(content); break;
        case RequestKind::Save: out.payload = decode_save_request(content); break;
        case RequestKind::Delete: out.payload = decode_delete_request(content); break;
        case RequestKind::Purge: out.payload = decode_purge_request(content); break;
        case RequestKind::History: out.payload = decode_history_request(content); break;
        case RequestKind::RestoreContacts: out.payload = decode_restore_contacts_request(content); break;
        case RequestKind::PurgeContacts: out.payload = decode_purge_contacts_request(content); break;
        case RequestKind::CheckUpdate: out.payload = decode_check_update_request(content); break;
        case RequestKind::SetUpdateCheck: out.payload = decode_set_update_check_request(content); break;
        case RequestKind::RenameLogbook: out.payload = decode_rename_logbook_request(content); break;
        case RequestKind::ExportRecovery: out.payload = decode_export_recovery_request(content); break;
        case RequestKind::InspectRecovery: out.payload = decode_inspect_recovery_request(content); break;
        case RequestKind::RestoreRecovery: out.payload = decode_restore_recovery_request(content); break;
        case RequestKind::Rows: out.payload = decode_rows_request(content); break;
        case RequestKind::MapRows: out.payload = decode_map_rows_request(content); break;
        case RequestKind::Statistics: out.payload = decode_statistics_request(content); break;
        case RequestKind::TrashContacts: out.payload = decode_trash_contacts_request(content); break;
        case RequestKind::AssignActivity: out.payload = decode_assign_activity_request(content); break;
        case RequestKind::MarkConfirmation: out.payload = decode_mark_confirmation_request(content); break;
        case RequestKind::ContactHistory: out.payload = decode_contact_history_request(content); break;
        case RequestKind::ReferenceMarks: out.payload = decode_reference_marks_request(content); break;
        case RequestKind::Lookup: out.payload = decode_lookup_request(content); break;
        case RequestKind::SetLookup: out.payload = decode_set_lookup_request(content); break;
        case RequestKind::ClearLookup: out.payload = decode_clear_lookup_request(content); break;
        case RequestKind::MoveLookup: out.payload = decode_move_lookup_request(content); break;
        case RequestKind::ImportAdif: out.payload = decode_import_adif_request(content); break;
        case RequestKind::ExportAdif: out.payload = decode_export_adif_request(content); break;
        case RequestKind::AdifFileName: out.payload = decode_adif_file_name_request(content); break;
        case RequestKind::Cabrillo: out.payload = decode_cabrillo_request(content); break;
        case RequestKind::SetOperating: out.payload = decode_set_operating_request(content); break;
        case RequestKind::LogEntry: out.payload = decode_log_entry_request(content); break;
        case RequestKind::SavePreset: out.payload = decode_save_preset_request(content); break;
        case RequestKind::UpdatePreset: out.payload = decode_update_preset_request(content); break;
        case RequestKind::ActivatePreset: out.payload = decode_activate_preset_request(content); break;
        case RequestKind::DeletePreset: out.payload = decode_delete_preset_request(content); break;
        case RequestKind::Rig: out.payload = decode_rig_request(content); break;
        case RequestKind::RigIdentify: out.payload = decode_rig_identify_request(content); break;
        case RequestKind::Wsjtx: out.payload = decode_wsjtx_request(content); break;
        case RequestKind::SignProgram: out.payload = decode_sign_program_request(content); break;
        case RequestKind::PreviewProgram: out.payload = decode_preview_program_request(content); break;
        case RequestKind::InstallProgram: out.payload = decode_install_program_request(content); break;
        case RequestKind::EvaluateProgram: out.payload = decode_evaluate_program_request(content); break;
        case RequestKind::CompletionEntries: out.payload = decode_completion_entries_request(content); break;
        case RequestKind::RemoveProgram: out.payload = decode_remove_program_request(content); break;
        case RequestKind::SetProgramActive: out.payload = decode_set_program_active_request(content); break;
        case RequestKind::InstallCatalog: out.payload = decode_install_catalog_request(content); break;
        case RequestKind::RemoveCatalog: out.payload = decode_remove_catalog_request(content); break;
        case RequestKind::PrepareExport: out.payload = decode_prepare_export_request(content); break;
        case RequestKind::PublishExport: out.payload = decode_publish_export_request(content); break;
        default:
            // The content is checked before it is moved into the payload on the next line. The
            // shape is read only for its refusals: unknown or missing fields and a wrong length.
            if (!read_by_field_types(kind, content)) json::read_record(d, content, info(kind).shape);
            out.payload = RequestContent{std::move(content)};
            break;
    }
    return out;
}

// Root is `Value&` for a request handed over (its parts are moved into the content) and
// `const Value&` for one read where it lies (only the content is copied).
template <class Root>
Request decode_request(Root& root) {
    const json::Decoder& d = payload_decoder();
    d.check(root);
    if (root.truncated) d.syntax_error();
    if (root.type == Type::Object) {
        // Stays empty until the tag is met, which tells a missing tag from a repeated one. The
        // kind is not needed before the walk ends, since the content is gathered in the same way
        // for all kinds.
        std::optional<RequestKind> kind;
        Value content = Value::object();
        // Members are visited by key and not as written, so the first refusal does not depend on
        // the order of the text. A fault in "call" is reported before an unknown command, because
        // "call" sorts before "command".
        for (size_t i : walk_order(root)) {
            auto& m = root.members[i];
            if (!m.key_valid) d.syntax_error();
            if (next_key_is_command(m.key)) {
                // Tested before the second tag is decoded, so a repeat is refused as a duplicate
                // even when its value is no known command.
                if (kind) throw Error("duplicate field `command`");
                kind = decode_command_tag(m.value);
                continue;
            }
            Member held;
            held.key = m.key;
            held.value = take(m.value);
            // The walk is ascending, so the top level of content comes out sorted without a sort
            // of its own; take sorts the levels below.
            content.members.push_back(std::move(held));
        }
        // Reported only after the walk, so a malformed member is refused ahead of the missing tag.
        if (!kind) throw Error("missing field `command`");
        return decode_content(*kind, std::move(content));
    }
    if (root.type == Type::Array) {
        if (root.items.empty()) throw Error("missing field `command`");
        // Here the tag is decoded first, so an unknown command is refused before the other
        // elements are looked at.
        RequestKind kind = decode_command_tag(root.items[0]);
        Value content = Value::array();
        // Starts at 1 to leave the tag out: ["delete", id, heads] gives the content [id, heads],
        // whose positions then match the field list from 0.
        for (size_t i = 1; i < root.items.size(); ++i) content.items.push_back(take(root.items[i]));
        return decode_content(kind, std::move(content));
    }
    shape_refusal(root);
}

// Looks in the typed structs first and then in held content. A request with neither, or of a kind
// without such a field, counts as a real run.
bool dry_run_requested(const Request& request) {
    if (const auto* p = request.get<AssignActivityRequest>()) return p->dry_run;
    if (const auto* p = request.get<MarkConfirmationRequest>()) return p->dry_run;
    const RequestContent* content = request.get<RequestContent>();
    if (!content) return false;
    std::span<const RequestField> fields = request_fields(request.kind);
    // The index matters for the array form, where the flag has no name. In "selection channels
    // date ?dry_run" it is 3, so an array of three elements carries no flag.
    for (size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].name != "dry_run") continue;
        const Value* flag = nullptr;
        if (content->value.is_object())
            flag = content->value.find("dry_run");
        else if (content->value.is_array() && i < content->value.items.size())
            flag = &content->value.items[i];
        // Only a true Boolean counts. A flag that is missing, null or of another type means a real
        // run.
        return flag && flag->type == Type::Bool && flag->boolean;
    }
    return false;
}

}  // namespace

std::string_view kind_name(RequestKind kind) { return kKinds[kind_index(kind)].name; }

// The view points into the static table and stays valid for the life of the program.
std::string_view variant_name(RequestKind kind) { return info(kind).variant; }

bool has_fields(RequestKind kind) { return !kKinds[kind_index(kind)].fields.empty(); }

// The question is put by name and not by index, so the names in kKinds must be the ones that
// logbooks::is_read_only_kind knows.
bool is_read_only(RequestKind kind) { return logbooks::is_read_only_kind(kind_name(kind)); }

std::span<const RequestField> request_fields(RequestKind kind) { return info(kind).fields; }

// Compares exactly, case included, and goes through the table in order; the position found is the
// enum value.
RequestKind match_request_command(std::string_view name) {
    for (size_t k = 0; k < kRequestKindCount; ++k)
        if (kKinds[k].name == name) return static_cast<RequestKind>(k);
    // The list of all names is needed only for a refusal, so it is built at the first one and kept
    // for later ones.
    static const std::string expected = [] {
        std::vector<std::string_view> names;
        for (const KindSpec& k : kKinds) names.push_back(k.name);
        return json::expected_names(names);
    }();
    throw Error("unknown variant `" + std::string(name) + "`, expected " + expected);
}

RequestKind decode_command_tag(const Value& tag) {
    const json::Decoder& d = payload_decoder();
    d.check(tag);
    // The type is tested before str is used, so a number or null as the tag is refused as a wrong
    // type and not looked up as a name.
    if (!tag.is_string()) d.invalid_type(tag, "variant identifier");
    return match_request_command(tag.str);
}

Request request_from_invoke(const Value& args) {
    const std::string prefix = "invalid args `request` for command `desktop_request`: ";
    // Arguments that are not an object are treated like an object without the key, so both get the
    // same refusal.
    const Value* request = args.is_object() ? args.find("request") : nullptr;
    if (!request) throw Error(prefix + "command desktop_request missing required key request");
    try {
        // The pointer is to const, so decode_request takes its copying form and the arguments stay
        // unchanged for the caller.
        return decode_request(*request);
    } catch (const Error& refusal) {
        // Puts the prefix before the reader's own words, for example before "missing field
        // `command`", and passes the first error on with the new one.
        throw Error(prefix + refusal.what(), refusal);
    }
}

// The parameter is this function's own value, so decode_request is instantiated for a non-const
// root and moves the parts out. Pass the request with std::move to avoid a copy on the way in.
Request request_from_value(Value value) { return decode_request(value); }

// Tells whether a request counts as a change to be announced. A kind that is not read-only does,
// except that these two do so only on a real run. Their dry_run flag is read from the decoded
// request, so this must be asked after decoding.
bool request_notifies(const Request& request) {
    if (is_read_only(request.kind)) return false;
    if (request.kind == RequestKind::MarkConfirmation || request.kind == RequestKind::AssignActivity)
        return !dry_run_requested(request);
    return true;
}

// Works on its own copy, so the caller's value keeps its order unless it was moved in. It can
// throw, since normalise refuses a truncated value or an invalid key at any depth.
Value with_sorted_keys(Value value) {
    normalise(value);
    return value;
}

}  // namespace vantrel::requests
