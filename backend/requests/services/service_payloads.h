#pragma once
// The payloads of the QRZ logbook, eQSL and LoTW kinds, and their decoders (see request_fields.h for
// what a decoder is given). The secrets a payload carries are wiped when it goes.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/decode.h"
#include "base/uuid.h"
#include "json/value.h"
#include "requests/log/log_payloads.h"

namespace vantrel::requests {

// A list of UUID lists: an array whose every element is a UUID list.
std::vector<std::vector<Uuid>> decode_uuid_groups_field(const json::Decoder& d, const json::Value& v);

// Adds (or replaces) a QRZ logbook account; the key is checked with QRZ first.
struct SetQrzRequest {
    std::string call, key;
    SetQrzRequest() = default;
    SetQrzRequest(const SetQrzRequest&) = default;
    SetQrzRequest& operator=(const SetQrzRequest&) = default;
    ~SetQrzRequest();
};
struct ClearQrzRequest {
    std::string call;
};
// Which contacts to look up in (or send to) the QRZ logbook; `upload` sends the missing ones too.
struct QrzConfirmRequest {
    std::vector<Uuid> ids;
    bool upload = false;
};
struct QrzSendMissingRequest {
    std::vector<Uuid> ids;
};
// Takes in what the last comparison found missing, or only its close records of these kinds.
struct QrzImportMissingRequest {
    std::optional<Uuid> activity;  // the work profile the taken contacts get
    std::vector<std::string> close_kinds;
};
// Groups of contacts, each one QRZ record's spares, that go to the trash.
struct QrzTrashSparesRequest {
    std::vector<std::vector<Uuid>> groups;
};

struct SetEqslRequest {
    std::string user, password, nickname;
    SetEqslRequest() = default;
    SetEqslRequest(const SetEqslRequest&) = default;
    SetEqslRequest& operator=(const SetEqslRequest&) = default;
    ~SetEqslRequest();
};
struct ClearEqslRequest {
    std::string user;
};
// No selection sends everything waiting.
struct EqslSendRequest {
    std::optional<ContactSelection> selection;
};

struct SetLotwRequest {
    std::string user, password;
};
struct ClearLotwRequest {
    std::string user;
};
// `everything` asks for every confirmation, not only those since the last receipt.
struct LotwReceiveRequest {
    bool everything = false;
};
struct SetTqslRequest {
    std::string path;
};
// The station location of TQSL to sign with, by station callsign.
struct LotwSendRequest {
    std::map<std::string, std::string> locations;
};

SetQrzRequest decode_set_qrz_request(const json::Value& content);
ClearQrzRequest decode_clear_qrz_request(const json::Value& content);
QrzConfirmRequest decode_qrz_confirm_request(const json::Value& content);
QrzSendMissingRequest decode_qrz_send_missing_request(const json::Value& content);
QrzImportMissingRequest decode_qrz_import_missing_request(const json::Value& content);
QrzTrashSparesRequest decode_qrz_trash_spares_request(const json::Value& content);
SetEqslRequest decode_set_eqsl_request(const json::Value& content);
ClearEqslRequest decode_clear_eqsl_request(const json::Value& content);
EqslSendRequest decode_eqsl_send_request(const json::Value& content);
SetLotwRequest decode_set_lotw_request(const json::Value& content);
ClearLotwRequest decode_clear_lotw_request(const json::Value& content);
LotwReceiveRequest decode_lotw_receive_request(const json::Value& content);
SetTqslRequest decode_set_tqsl_request(const json::Value& content);
LotwSendRequest decode_lotw_send_request(const json::Value& content);

}  // namespace vantrel::requests
