/*
 * Turns the JSON content of the operating requests into typed structs for the arms. Each request
 * decoder holds a static record that pairs JSON keys with struct members and the function reading
 * each value, and hands it to decode_payload. Nested values (the context, the entry form, the
 * waiting contacts) have decoders that take the json::Decoder, so that a record can name them as a
 * field's function. The records are built on first use and shared by later calls, so they must not
 * depend on a single request.
 */
#include "requests/operating/operating_payloads.h"

#include "requests/request_fields.h"
#include "store/operating.h"

namespace vantrel::requests {
namespace {
// Given to a field that the payload may leave out; a field declared without it must be there.
constexpr json::Presence A = json::Presence::Absent;
using json::field;
}  // namespace

// Borrows the store's own record, so a change to that record also changes what set_operating,
// save_preset and update_preset accept.
model::Operating decode_operating(const json::Decoder& d, const json::Value& v) {
    return json::read_record(d, v, store::operating_record());
}

// An empty object is a valid form here: the strings stay empty, and mode and start_utc stay unset,
// which is not the same as an empty text. The form may also come as an array, whose values have no
// keys to tell them apart, so keep the order of the fields and add a new one at the end.
EntryForm decode_entry_form(const json::Decoder& d, const json::Value& v) {
    static const json::Record<EntryForm> rec{
        "EntryForm",
        {
            field("call", &EntryForm::call, decode_string_field, A, A),
            field("rst_sent", &EntryForm::rst_sent, decode_string_field, A, A),
            field("rst_rcvd", &EntryForm::rst_rcvd, decode_string_field, A, A),
            field("their_reference", &EntryForm::their_reference, decode_string_field, A, A),
            field("remote_references", &EntryForm::remote_references, decode_reference_list_field, A, A),
            field("exchange_received", &EntryForm::exchange_received, decode_string_field, A, A),
            field("mode", &EntryForm::mode, decode_optional_string_field, A, A),
            field("start_utc", &EntryForm::start_utc, decode_optional_string_field, A, A),
            field("comment", &EntryForm::comment, decode_string_field, A, A),
            field("gridsquare", &EntryForm::gridsquare, decode_string_field, A, A),
            field("name", &EntryForm::name, decode_string_field, A, A),
            field("qth", &EntryForm::qth, decode_string_field, A, A),
            field("fields", &EntryForm::fields, decode_field_map, A, A),
        },
    };
    return json::read_record(d, v, rec);
}

SetOperatingRequest decode_set_operating_request(const json::Value& content) {
    static const json::Record<SetOperatingRequest> rec{"variant Request::SetOperating",
                                                       {field("operating", &SetOperatingRequest::operating, decode_operating)}};
    return decode_payload(content, rec);
}

LogEntryRequest decode_log_entry_request(const json::Value& content) {
    static const json::Record<LogEntryRequest> rec{"variant Request::LogEntry",
                                                   {field("entry", &LogEntryRequest::entry, decode_entry_form)}};
    return decode_payload(content, rec);
}

namespace {

// Exists only as the target of the check below; the values read into it are dropped.
struct UnsavedContact {
    EntryForm entry;
    std::string error;
};

}  // namespace

// Checks the list but returns JSON, not structs. It serves both ways: the request that stores the
// list and the arm that reads the stored row back, so a stricter rule here can also refuse a row
// kept earlier. One bad item refuses the whole list.
json::Value decode_unsaved_contacts(const json::Decoder& d, const json::Value& v) {
    static const json::Record<UnsavedContact> rec{
        "UnsavedContact",
        {
            field("entry", &UnsavedContact::entry, decode_entry_form),
            field("error", &UnsavedContact::error, decode_string_field),
        },
    };
    if (!v.is_array()) d.invalid_type(v, "a sequence");
    // A list of 200 passes and one of 201 is refused before its items are read.
    if (v.items.size() > kMaxUnsavedContacts)
        d.invalid_length(v.items.size(), "at most " + std::to_string(kMaxUnsavedContacts) + " contacts", v.end);
    json::Value kept = json::Value::array();
    for (const json::Value& item : v.items) {
        // The object form only: the screen reads back what it sent.
        if (!item.is_object()) d.invalid_type(item, rec.type_phrase());
        // Read as the log reads its entry, so that what comes back is a form the entry takes.
        (void)json::read_record(d, item, rec);
        // Keeps the item as it came rather than rebuilding it from the struct, so keys the form
        // left out stay left out.
        kept.push(item);
    }
    return kept;
}

// The limits on the list hold before the arm writes anything. An empty array passes and tells the
// arm to remove the row.
KeepUnsavedContactsRequest decode_keep_unsaved_contacts_request(const json::Value& content) {
    static const json::Record<KeepUnsavedContactsRequest> rec{
        "variant Request::KeepUnsavedContacts",
        {field("contacts", &KeepUnsavedContactsRequest::contacts, decode_unsaved_contacts)},
    };
    return decode_payload(content, rec);
}

SavePresetRequest decode_save_preset_request(const json::Value& content) {
    static const json::Record<SavePresetRequest> rec{
        "variant Request::SavePreset",
        {
            field("name", &SavePresetRequest::name, decode_string_field),
            field("operating", &SavePresetRequest::operating, decode_operating),
        },
    };
    return decode_payload(content, rec);
}

// The context is a required key, so a change of name alone must still send it.
UpdatePresetRequest decode_update_preset_request(const json::Value& content) {
    static const json::Record<UpdatePresetRequest> rec{
        "variant Request::UpdatePreset",
        {
            field("id", &UpdatePresetRequest::id, decode_uuid_field),
            field("name", &UpdatePresetRequest::name, decode_string_field),
            field("operating", &UpdatePresetRequest::operating, decode_operating),
        },
    };
    return decode_payload(content, rec);
}

// Shares its struct with delete_preset; the two records differ only in the variant name.
PresetIdRequest decode_activate_preset_request(const json::Value& content) {
    static const json::Record<PresetIdRequest> rec{"variant Request::ActivatePreset",
                                                   {field("id", &PresetIdRequest::id, decode_uuid_field)}};
    return decode_payload(content, rec);
}

PresetIdRequest decode_delete_preset_request(const json::Value& content) {
    static const json::Record<PresetIdRequest> rec{"variant Request::DeletePreset",
                                                   {field("id", &PresetIdRequest::id, decode_uuid_field)}};
    return decode_payload(content, rec);
}

}  // namespace vantrel::requests
