/*
 * Reads the content of one request into its typed struct. Each decoder hands decode_payload the
 * content together with a record that lists the field names, the members they fill and the rule
 * that reads each one. One record serves both forms: an object is matched by key, an array by the
 * order of the list, so reordering a record changes what an array request means. The records are
 * function-local statics, built on first use and then shared by later calls, and nothing else is
 * kept between requests.
 */
#include "requests/payloads.h"

#include "requests/request_fields.h"

namespace vantrel::requests {
namespace {

// The marks are given as a pair, object form first and array form second: A, R lets a key be
// missing but wants the array element, while A, A lets both be missing. A field without marks is
// required in both forms.
constexpr json::Presence R = json::Presence::Required;
constexpr json::Presence A = json::Presence::Absent;

// The two optional fields stand last, so an array may stop after the second element: ["Shack",
// false] leaves logbook empty and listener false, the initial values in InitRequest.
const json::Record<InitRequest>& init_record() {
    static const json::Record<InitRequest> rec{
        "variant Request::Init",
        {
            json::field("name", &InitRequest::name, decode_string_field),
            json::field("join_device", &InitRequest::join_device, decode_bool_field),
            json::field("logbook", &InitRequest::logbook, decode_optional_string_field, A, A),
            json::field("listener", &InitRequest::listener, decode_bool_field, A, A),
        },
    };
    return rec;
}

// The id of a save may be left out of the object (a new contact) but holds its position,
// possibly null, in the array form.
const json::Record<SaveRequest>& save_record() {
    // With {"qso":…,"expected_heads":[],"restore":false} the id is none and a new contact is asked
    // for. The same request as an array is [null, qso, [], false]; without the null the qso would
    // be read in the id's place.
    static const json::Record<SaveRequest> rec{
        "variant Request::Save",
        {
            json::field("id", &SaveRequest::id, decode_optional_uuid_field, A, R),
            json::field("qso", &SaveRequest::qso, decode_qso),
            json::field("expected_heads", &SaveRequest::expected_heads, decode_string_list_field),
            json::field("restore", &SaveRequest::restore, decode_bool_field),
        },
    };
    return rec;
}

// T needs the members id and expected_heads, in the types these rules return. Callers pass a
// string literal as the name, which lives as long as their static record.
template <class T>
json::Record<T> removal_record(std::string_view name) {
    return json::Record<T>{
        name,
        {
            json::field("id", &T::id, decode_uuid_field),
            json::field("expected_heads", &T::expected_heads, decode_string_list_field),
        },
    };
}

template <class T>
json::Record<T> ids_record(std::string_view name) {
    return json::Record<T>{name, {json::field("ids", &T::ids, decode_uuid_list_field)}};
}

}  // namespace

InitRequest decode_init_request(const json::Value& content) { return decode_payload(content, init_record()); }

RenameLogbookRequest decode_rename_logbook_request(const json::Value& content) {
    static const json::Record<RenameLogbookRequest> rec{
        "variant Request::RenameLogbook",
        {json::field("name", &RenameLogbookRequest::name, decode_string_field)},
    };
    return decode_payload(content, rec);
}

ExportRecoveryRequest decode_export_recovery_request(const json::Value& content) {
    static const json::Record<ExportRecoveryRequest> rec{
        "variant Request::ExportRecovery",
        {
            json::field("path", &ExportRecoveryRequest::path, decode_string_field),
            json::field("passphrase", &ExportRecoveryRequest::passphrase, decode_string_field),
        },
    };
    return decode_payload(content, rec);
}

InspectRecoveryRequest decode_inspect_recovery_request(const json::Value& content) {
    static const json::Record<InspectRecoveryRequest> rec{
        "variant Request::InspectRecovery",
        {json::field("path", &InspectRecoveryRequest::path, decode_string_field)},
    };
    return decode_payload(content, rec);
}

// All of path, passphrase and name are required, and in this order in an array, so a shorter array
// is refused and not completed with empty strings.
RestoreRecoveryRequest decode_restore_recovery_request(const json::Value& content) {
    static const json::Record<RestoreRecoveryRequest> rec{
        "variant Request::RestoreRecovery",
        {
            json::field("path", &RestoreRecoveryRequest::path, decode_string_field),
            json::field("passphrase", &RestoreRecoveryRequest::passphrase, decode_string_field),
            json::field("name", &RestoreRecoveryRequest::name, decode_string_field),
        },
    };
    return decode_payload(content, rec);
}

SaveRequest decode_save_request(const json::Value& content) { return decode_payload(content, save_record()); }

DeleteRequest decode_delete_request(const json::Value& content) {
    // The template returns a new record on each call; the static here keeps one for this kind,
    // under its own name in refusals.
    static const auto rec = removal_record<DeleteRequest>("variant Request::Delete");
    return decode_payload(content, rec);
}

PurgeRequest decode_purge_request(const json::Value& content) {
    static const auto rec = removal_record<PurgeRequest>("variant Request::Purge");
    return decode_payload(content, rec);
}

HistoryRequest decode_history_request(const json::Value& content) {
    static const json::Record<HistoryRequest> rec{
        "variant Request::History",
        {json::field("id", &HistoryRequest::id, decode_uuid_field)},
    };
    return decode_payload(content, rec);
}

RestoreContactsRequest decode_restore_contacts_request(const json::Value& content) {
    static const auto rec = ids_record<RestoreContactsRequest>("variant Request::RestoreContacts");
    return decode_payload(content, rec);
}

PurgeContactsRequest decode_purge_contacts_request(const json::Value& content) {
    static const auto rec = ids_record<PurgeContactsRequest>("variant Request::PurgeContacts");
    return decode_payload(content, rec);
}

// With `now` left out the content is {} or [], and both decode to now = false, the ordinary check.
CheckUpdateRequest decode_check_update_request(const json::Value& content) {
    static const json::Record<CheckUpdateRequest> rec{
        "variant Request::CheckUpdate",
        {json::field("now", &CheckUpdateRequest::now, decode_bool_field, A, A)},
    };
    return decode_payload(content, rec);
}

// The struct starts with enabled = true, but the field is required: a request without it is
// refused and does not count as turning the check on.
SetUpdateCheckRequest decode_set_update_check_request(const json::Value& content) {
    static const json::Record<SetUpdateCheckRequest> rec{
        "variant Request::SetUpdateCheck",
        {json::field("enabled", &SetUpdateCheckRequest::enabled, decode_bool_field)},
    };
    return decode_payload(content, rec);
}

}  // namespace vantrel::requests
