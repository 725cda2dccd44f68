#pragma once
// The payloads of the contact kinds (save, delete, purge, history, restore_contacts and
// purge_contacts) and their decoders (see request_fields.h for what a decoder is given).
#include <optional>
#include <string>
#include <vector>

#include "base/uuid.h"
#include "json/value.h"
#include "model/qso.h"

namespace vantrel::requests {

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

SaveRequest decode_save_request(const json::Value& content);
DeleteRequest decode_delete_request(const json::Value& content);
PurgeRequest decode_purge_request(const json::Value& content);
HistoryRequest decode_history_request(const json::Value& content);
RestoreContactsRequest decode_restore_contacts_request(const json::Value& content);
PurgeContactsRequest decode_purge_contacts_request(const json::Value& content);

}  // namespace vantrel::requests
