/*
 * Turns the JSON content of the logbook requests into their typed structs. Each decoder describes
 * its struct once, as a table that ties a member name to a field and a value decoder, and leaves
 * the work to the shared decode_payload. The tables are function-local statics, built on the first
 * call and reused afterwards. Names and passphrases are not changed here; trimming is left to the
 * code that carries out the request.
 */
#include "requests/logbook/logbook_payloads.h"

#include "requests/request_fields.h"

namespace vantrel::requests {
namespace {

// Short name for the tables below, where it is given twice for a member that need not be sent.
constexpr json::Presence A = json::Presence::Absent;

}  // namespace

// The device name and join_device are basic to the request, while the logbook name and listener
// are extras. When joining a device, init_arm ignores both extras, so sending them then does no
// harm.
InitRequest decode_init_request(const json::Value& content) {
    static const json::Record<InitRequest> rec{
        "variant Request::Init",
        {
            json::field("name", &InitRequest::name, decode_string_field),
            json::field("join_device", &InitRequest::join_device, decode_bool_field),
            json::field("logbook", &InitRequest::logbook, decode_optional_string_field, A, A),
            json::field("listener", &InitRequest::listener, decode_bool_field, A, A),
        },
    };
    return decode_payload(content, rec);
}

RenameLogbookRequest decode_rename_logbook_request(const json::Value& content) {
    static const json::Record<RenameLogbookRequest> rec{
        "variant Request::RenameLogbook",
        {json::field("name", &RenameLogbookRequest::name, decode_string_field)},
    };
    return decode_payload(content, rec);
}

// The passphrase reaches the sealing as decoded, so blanks at its ends are part of it.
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

// Takes no passphrase, since the header is read without opening the kit.
InspectRecoveryRequest decode_inspect_recovery_request(const json::Value& content) {
    static const json::Record<InspectRecoveryRequest> rec{
        "variant Request::InspectRecovery",
        {json::field("path", &InspectRecoveryRequest::path, decode_string_field)},
    };
    return decode_payload(content, rec);
}

// The passphrase must match the one used for sealing character for character; the device name is
// trimmed later, in restore_recovery_arm.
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

// Without the member, now keeps the struct's false, which means the daily check and not a forced
// one.
CheckUpdateRequest decode_check_update_request(const json::Value& content) {
    static const json::Record<CheckUpdateRequest> rec{
        "variant Request::CheckUpdate",
        {json::field("now", &CheckUpdateRequest::now, decode_bool_field, A, A)},
    };
    return decode_payload(content, rec);
}

// Unlike now above, enabled is listed without A: the request has to say which way to switch.
SetUpdateCheckRequest decode_set_update_check_request(const json::Value& content) {
    static const json::Record<SetUpdateCheckRequest> rec{
        "variant Request::SetUpdateCheck",
        {json::field("enabled", &SetUpdateCheckRequest::enabled, decode_bool_field)},
    };
    return decode_payload(content, rec);
}

}  // namespace vantrel::requests
