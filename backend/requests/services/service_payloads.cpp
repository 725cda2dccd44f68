/*
 * Decodes the payloads of the QRZ logbook, eQSL and LoTW kinds. Each decoder lists its fields as
 * JSON name, member and field decoder, and read() turns the list into a record for decode_payload.
 * Fields marked kOpt may be left out and then keep the default of their struct. The QRZ key and
 * the eQSL password are wiped from memory when their request is destroyed.
 */
#include "requests/services/service_payloads.h"

#include "crypto/identity.h"
#include "requests/request_fields.h"

namespace vantrel::requests {
namespace {

using json::field;
using json::Value;
// Given twice to a field that may be left out. What leaving it out means is decided by the
// member's default: false, an empty string or list, or nullopt.
constexpr json::Presence kOpt = json::Presence::Absent;

// Null is caught before decode_contact_selection, which gets only the value and not the decoder.
// The resulting nullopt means everything waiting, not an empty selection.
std::optional<ContactSelection> decode_optional_selection(const json::Decoder& d, const Value& v) {
    d.check(v);
    if (v.is_null()) return std::nullopt;
    return decode_contact_selection(v);
}

// Keys are station callsigns and values are TQSL station locations, so a callsign has at most one
// location.
std::map<std::string, std::string> decode_locations(const json::Decoder& d, const Value& v) { return d.string_map(v, "a map"); }

// T is named at each call because a braced field list gives the compiler nothing to deduce it
// from. The record is local and the fields are moved into it, so nothing is shared between calls.
template <class T>
T read(const Value& content, std::string_view name, std::vector<json::Field<T>> fields) {
    const json::Record<T> rec{name, std::move(fields), false};
    return decode_payload(content, rec);
}

}  // namespace

// Declaring a destructor leaves the struct without a move constructor, so even std::move copies
// the key. Each copy wipes its own when it goes; a string taken out of the request is not covered.
SetQrzRequest::~SetQrzRequest() { crypto::wipe_string(key); }
SetEqslRequest::~SetEqslRequest() { crypto::wipe_string(password); }

// Keeps the order of the groups and of the ids in them: [[a, b], [c]] gives two groups, of 2 and
// 1. An empty array gives no groups, and an element that fails to decode fails the whole field.
std::vector<std::vector<Uuid>> decode_uuid_groups_field(const json::Decoder& d, const Value& v) {
    std::vector<std::vector<Uuid>> out;
    for (const Value& item : d.sequence(v)) out.push_back(decode_uuid_list_field(d, item));
    return out;
}

SetQrzRequest decode_set_qrz_request(const Value& content) {
    return read<SetQrzRequest>(
        content, "variant Request::SetQrz",
        {field("call", &SetQrzRequest::call, decode_string_field), field("key", &SetQrzRequest::key, decode_string_field)});
}

ClearQrzRequest decode_clear_qrz_request(const Value& content) {
    return read<ClearQrzRequest>(content, "variant Request::ClearQrz",
                                 {field("call", &ClearQrzRequest::call, decode_string_field)});
}

// `upload` is not marked kOpt, unlike the other flags here, because it decides whether contacts
// are sent to QRZ.
QrzConfirmRequest decode_qrz_confirm_request(const Value& content) {
    return read<QrzConfirmRequest>(content, "variant Request::QrzConfirm",
                                   {field("ids", &QrzConfirmRequest::ids, decode_uuid_list_field),
                                    field("upload", &QrzConfirmRequest::upload, decode_bool_field)});
}

QrzSendMissingRequest decode_qrz_send_missing_request(const Value& content) {
    return read<QrzSendMissingRequest>(content, "variant Request::QrzSendMissing",
                                       {field("ids", &QrzSendMissingRequest::ids, decode_uuid_list_field)});
}

// With both fields left out, the request takes every missing record that the log still lacks and
// gives it no work profile. Any entry in close_kinds turns it to the close records instead.
QrzImportMissingRequest decode_qrz_import_missing_request(const Value& content) {
    return read<QrzImportMissingRequest>(
        content, "variant Request::QrzImportMissing",
        {field("activity", &QrzImportMissingRequest::activity, decode_optional_uuid_field, kOpt, kOpt),
         field("close_kinds", &QrzImportMissingRequest::close_kinds, decode_string_list_field, kOpt, kOpt)});
}

QrzTrashSparesRequest decode_qrz_trash_spares_request(const Value& content) {
    return read<QrzTrashSparesRequest>(content, "variant Request::QrzTrashSpares",
                                       {field("groups", &QrzTrashSparesRequest::groups, decode_uuid_groups_field)});
}

// The nickname may be left out and is then an empty string; user and password are not marked
// optional.
SetEqslRequest decode_set_eqsl_request(const Value& content) {
    return read<SetEqslRequest>(content, "variant Request::SetEqsl",
                                {field("user", &SetEqslRequest::user, decode_string_field),
                                 field("password", &SetEqslRequest::password, decode_string_field),
                                 field("nickname", &SetEqslRequest::nickname, decode_string_field, kOpt, kOpt)});
}

ClearEqslRequest decode_clear_eqsl_request(const Value& content) {
    return read<ClearEqslRequest>(content, "variant Request::ClearEqsl",
                                  {field("user", &ClearEqslRequest::user, decode_string_field)});
}

EqslSendRequest decode_eqsl_send_request(const Value& content) {
    return read<EqslSendRequest>(content, "variant Request::EqslSend",
                                 {field("selection", &EqslSendRequest::selection, decode_optional_selection, kOpt, kOpt)});
}

SetLotwRequest decode_set_lotw_request(const Value& content) {
    return read<SetLotwRequest>(content, "variant Request::SetLotw",
                                {field("user", &SetLotwRequest::user, decode_string_field),
                                 field("password", &SetLotwRequest::password, decode_string_field)});
}

ClearLotwRequest decode_clear_lotw_request(const Value& content) {
    return read<ClearLotwRequest>(content, "variant Request::ClearLotw",
                                  {field("user", &ClearLotwRequest::user, decode_string_field)});
}

// Left out, `everything` is false, and only confirmations since the last receipt are asked for.
LotwReceiveRequest decode_lotw_receive_request(const Value& content) {
    return read<LotwReceiveRequest>(content, "variant Request::LotwReceive",
                                    {field("everything", &LotwReceiveRequest::everything, decode_bool_field, kOpt, kOpt)});
}

SetTqslRequest decode_set_tqsl_request(const Value& content) {
    return read<SetTqslRequest>(content, "variant Request::SetTqsl", {field("path", &SetTqslRequest::path, decode_string_field)});
}

// `locations` is not marked optional, so a caller with no location to name passes an empty map.
LotwSendRequest decode_lotw_send_request(const Value& content) {
    return read<LotwSendRequest>(content, "variant Request::LotwSend",
                                 {field("locations", &LotwSendRequest::locations, decode_locations)});
}

}  // namespace vantrel::requests
