#pragma once
// The typed reading of the QRZ logbook, eQSL and LoTW kinds' payloads, done while the request is
// decoded so that a malformed payload is refused before any logbook is opened and with the
// request's own prefix. The arms read the same content again for their values.
#include "json/value.h"
#include "requests/request.h"

namespace vantrel::requests {

// A list of UUID lists: an array whose every element is a UUID list.
std::vector<std::vector<Uuid>> decode_uuid_groups_field(const json::Decoder& d, const json::Value& v);

// Reads the content of a service kind by its fields' types; false for any other kind.
bool check_service_payload(RequestKind kind, const json::Value& content);

}  // namespace vantrel::requests
