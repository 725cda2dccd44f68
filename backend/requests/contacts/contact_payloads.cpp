/*
 * Turns the JSON payload of each contact request into its typed struct. A record ties field names
 * to struct members and to the decoders that fill them, and decode_payload applies it. The records
 * are function-local statics, built on the first request of their kind and reused afterwards.
 */
#include "requests/contacts/contact_payloads.h"

#include "requests/request_fields.h"

namespace vantrel::requests {
namespace {

// Used as a pair in the save record: the first rule is for the object form, the second for the
// array form.
constexpr json::Presence R = json::Presence::Required;
constexpr json::Presence A = json::Presence::Absent;

// The id of a save may be left out of the object (a new contact) but holds its position,
// possibly null, in the array form.
const json::Record<SaveRequest>& save_record() {
    // The fields stand in the order of the array form, so moving one changes how array payloads
    // are read.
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

// Fits a request type that has both an id and an expected_heads member, which lets the two removal
// requests share one field table.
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

// Needs only an ids member that the list decoder can fill.
template <class T>
json::Record<T> ids_record(std::string_view name) {
    return json::Record<T>{name, {json::field("ids", &T::ids, decode_uuid_list_field)}};
}

}  // namespace

SaveRequest decode_save_request(const json::Value& content) { return decode_payload(content, save_record()); }

DeleteRequest decode_delete_request(const json::Value& content) {
    // Each decoder holds its own static, so the shared template still yields a separate record and
    // name for each request type.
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

}  // namespace vantrel::requests
