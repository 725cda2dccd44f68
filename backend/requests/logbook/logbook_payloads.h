#pragma once
// The payloads of the logbook kinds (init, rename_logbook, the recovery kit and the update
// check) and their decoders (see request_fields.h for what a decoder is given).
#include <optional>
#include <string>

#include "json/value.h"

namespace vantrel::requests {

// Sets this computer up: a new logbook, or ready to join one by pairing.
struct InitRequest {
    std::string name;  // the device name, not trimmed here
    bool join_device = false;
    std::optional<std::string> logbook;
    bool listener = false;
    bool operator==(const InitRequest&) const = default;
};

// Gives the active logbook a new name, replicated as a collection setting.
struct RenameLogbookRequest {
    std::string name;  // not trimmed here
    bool operator==(const RenameLogbookRequest&) const = default;
};

// Seals the collection's administrator key into a new kit file.
struct ExportRecoveryRequest {
    std::string path;
    std::string passphrase;
    bool operator==(const ExportRecoveryRequest&) const = default;
};

// Reads a kit's header; needs no passphrase.
struct InspectRecoveryRequest {
    std::string path;
    bool operator==(const InspectRecoveryRequest&) const = default;
};

// Opens a kit and makes this (empty) logbook a new device of its collection.
struct RestoreRecoveryRequest {
    std::string path;
    std::string passphrase;
    std::string name;  // the device name, not trimmed here
    bool operator==(const RestoreRecoveryRequest&) const = default;
};

// Asks the update endpoint; without `now` at most once per UTC day, and only while allowed.
struct CheckUpdateRequest {
    bool now = false;
    bool operator==(const CheckUpdateRequest&) const = default;
};

// Turns the daily update check on or off.
struct SetUpdateCheckRequest {
    bool enabled = true;
    bool operator==(const SetUpdateCheckRequest&) const = default;
};

InitRequest decode_init_request(const json::Value& content);
RenameLogbookRequest decode_rename_logbook_request(const json::Value& content);
ExportRecoveryRequest decode_export_recovery_request(const json::Value& content);
InspectRecoveryRequest decode_inspect_recovery_request(const json::Value& content);
RestoreRecoveryRequest decode_restore_recovery_request(const json::Value& content);
CheckUpdateRequest decode_check_update_request(const json::Value& content);
SetUpdateCheckRequest decode_set_update_check_request(const json::Value& content);

}  // namespace vantrel::requests
