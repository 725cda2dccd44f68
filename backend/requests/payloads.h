#pragma once
// The typed payloads of the request kinds whose fields are read into records, and their
// decoders. A decoder takes what the envelope left of one request after the tag: the object of
// the remaining keys (in ascending byte order, a repeated key kept for the decoder to refuse) or
// the array of the remaining elements. Refusals are thrown as vantrel::Error with the reader's text.
#include <optional>
#include <string>
#include <vector>

#include "json/uuid.h"
#include "json/value.h"
#include "model/qso.h"

namespace vantrel::requests {

// Sets this computer up: a new logbook, or ready to join one by pairing.
struct InitRequest {
    std::string name;  // the device name, not trimmed here
    bool join_device = false;
    std::optional<std::string> logbook;
    bool listener = false;
    bool operator==(const InitRequest&) const = default;
};

// A new version of one contact; no id asks for a new contact.
struct SaveRequest {
    std::optional<Uuid> id;
    model::Qso qso;
    std::vector<std::string> expected_heads;  // taken as they come; checked against the view later
    bool restore = false;
    bool operator==(const SaveRequest&) const = default;
};

// Moves one contact to the trash.
struct DeleteRequest {
    Uuid id;
    std::vector<std::string> expected_heads;
    bool operator==(const DeleteRequest&) const = default;
};

// Erases one contact of the trash on every device.
struct PurgeRequest {
    Uuid id;
    std::vector<std::string> expected_heads;
    bool operator==(const PurgeRequest&) const = default;
};

struct HistoryRequest {
    Uuid id;
    bool operator==(const HistoryRequest&) const = default;
};

struct RestoreContactsRequest {
    std::vector<Uuid> ids;  // order and repeats kept
    bool operator==(const RestoreContactsRequest&) const = default;
};

struct PurgeContactsRequest {
    std::vector<Uuid> ids;
    bool operator==(const PurgeContactsRequest&) const = default;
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

InitRequest decode_init_request(const json::Value& content);
RenameLogbookRequest decode_rename_logbook_request(const json::Value& content);
ExportRecoveryRequest decode_export_recovery_request(const json::Value& content);
InspectRecoveryRequest decode_inspect_recovery_request(const json::Value& content);
RestoreRecoveryRequest decode_restore_recovery_request(const json::Value& content);
SaveRequest decode_save_request(const json::Value& content);
DeleteRequest decode_delete_request(const json::Value& content);
PurgeRequest decode_purge_request(const json::Value& content);
HistoryRequest decode_history_request(const json::Value& content);
RestoreContactsRequest decode_restore_contacts_request(const json::Value& content);
PurgeContactsRequest decode_purge_contacts_request(const json::Value& content);
CheckUpdateRequest decode_check_update_request(const json::Value& content);
SetUpdateCheckRequest decode_set_update_check_request(const json::Value& content);

}  // namespace vantrel::requests
