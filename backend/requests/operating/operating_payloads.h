#pragma once
// The payloads of the operating kinds (set_operating, log_entry and the four preset kinds) and
// their decoders. The operating context is read exactly as the store reads its own copy, so a
// client may send back the context a snapshot gave it.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/decode.h"
#include "base/uuid.h"
#include "json/value.h"
#include "model/operating_rules.h"
#include "model/qso.h"

namespace vantrel::requests {

// What the operator typed for one contact; the own station comes from the stored context.
struct EntryForm {
    std::string call;
    std::string rst_sent;
    std::string rst_rcvd;
    std::string their_reference;  // "CODE" or "PROGRAM:CODE"
    std::vector<model::Reference> remote_references;
    std::string exchange_received;
    std::optional<std::string> mode;       // none: the context's mode
    std::optional<std::string> start_utc;  // none: the time the request is handled
    std::string comment;
    std::string gridsquare;
    std::string name;
    std::string qth;
    std::map<std::string, std::string> fields;
    bool operator==(const EntryForm&) const = default;
};

struct LogEntryRequest {
    EntryForm entry;
    bool operator==(const LogEntryRequest&) const = default;
};

// The contacts waiting beside the entry (refused by the log, or parked by a restore), kept with
// the logbook so that a close, a crash or a restart loses none: each {"entry": EntryForm,
// "error": text}, as the screen holds them.
struct KeepUnsavedContactsRequest {
    json::Value contacts = json::Value::array();
    bool operator==(const KeepUnsavedContactsRequest&) const = default;
};

// How many may wait at once: far more than an operator leaves, few enough to stay a small row.
inline constexpr size_t kMaxUnsavedContacts = 200;

struct SetOperatingRequest {
    model::Operating operating;
    bool operator==(const SetOperatingRequest&) const = default;
};

struct SavePresetRequest {
    std::string name;  // trimmed when the version is written
    model::Operating operating;
    bool operator==(const SavePresetRequest&) const = default;
};

struct UpdatePresetRequest {
    Uuid id;
    std::string name;
    model::Operating operating;
    bool operator==(const UpdatePresetRequest&) const = default;
};

// activate_preset and delete_preset.
struct PresetIdRequest {
    Uuid id;
    bool operator==(const PresetIdRequest&) const = default;
};

model::Operating decode_operating(const json::Decoder& d, const json::Value& v);
// "struct EntryForm": thirteen keys, each optional, or an array of up to thirteen values.
EntryForm decode_entry_form(const json::Decoder& d, const json::Value& v);

SetOperatingRequest decode_set_operating_request(const json::Value& content);
LogEntryRequest decode_log_entry_request(const json::Value& content);
KeepUnsavedContactsRequest decode_keep_unsaved_contacts_request(const json::Value& content);
// The kept list as the screen sends it: an array of at most kMaxUnsavedContacts objects with
// exactly "entry" (an EntryForm) and "error" (a string). Throws the reader's refusal.
json::Value decode_unsaved_contacts(const json::Decoder& d, const json::Value& v);
SavePresetRequest decode_save_preset_request(const json::Value& content);
UpdatePresetRequest decode_update_preset_request(const json::Value& content);
PresetIdRequest decode_activate_preset_request(const json::Value& content);
PresetIdRequest decode_delete_preset_request(const json::Value& content);

}  // namespace vantrel::requests
