#pragma once
// The requests the entry and the table send to change contacts, as the tests of the log reads
// send them.
#include <optional>
#include <vector>

#include "json/reader.h"
#include "json/value.h"
#include "model/qso.h"
#include "base/uuid.h"

namespace vantrel::requests::test_requests {

inline json::Value ids_value(const std::vector<Uuid>& ids) {
    json::Value list = json::Value::array();
    for (const Uuid& id : ids) list.push(json::Value::string(id.str()));
    return list;
}

// A contact saved as the entry saves it: new without an id, else over the heads it was read at.
inline json::Value save(std::optional<Uuid> id, const model::Qso& q, json::Value expected_heads, bool restore = false) {
    json::Value request = json::Value::object();
    request.add("command", json::Value::string("save"));
    request.add("id", id ? json::Value::string(id->str()) : json::Value::null());
    request.add("qso", model::to_value(q));
    request.add("expected_heads", id ? std::move(expected_heads) : json::Value::array());
    request.add("restore", json::Value::from_bool(restore));
    return request;
}

inline json::Value trash(const Uuid& id, json::Value expected_heads) {
    json::Value request = json::parse_value(R"({"command":"delete"})");
    request.add("id", json::Value::string(id.str()));
    request.add("expected_heads", std::move(expected_heads));
    return request;
}

inline json::Value restore(const std::vector<Uuid>& ids) {
    json::Value request = json::parse_value(R"({"command":"restore_contacts"})");
    request.add("ids", ids_value(ids));
    return request;
}

}  // namespace vantrel::requests::test_requests
