#pragma once
// The written forms and the reader of the operating context, and the device's operating state
// (the context in force and the active activity, both kept in `meta`).
#include <optional>
#include <string>
#include <string_view>

#include "json/decode.h"
#include "json/value.h"
#include "model/operating_rules.h"
#include "store/versioned.h"

namespace vantrel::store {

using model::Operating;

// Declared order with the omissions of the record: `my_name`, `my_country`, `my_dxcc` and `icon`
// only when not empty, the two choice lists only when not empty, `frequency_hz` null when absent.
json::Value to_value(const Operating& operating);
std::string compact_text(const Operating& operating);
std::string canonical_text(const Operating& operating);
// The reply form: the same members, every object's members in ascending key order.
json::Value reply_value(const Operating& operating);

// "struct Operating": every member may be left out (object and array form alike) and then takes
// its empty value; undeclared keys are refused.
const json::Record<Operating>& operating_record();
Operating read_operating_json(const json::Decoder& d, const json::Value& v);
Operating parse_operating(std::string_view text);
// From a value already parsed as part of a larger message.
Operating read_operating_content(const json::Value& v);

// What `meta` says about the operating state of this device.
struct OperatingState {
    Operating operating;               // the empty context when `operating` is missing
    std::optional<Activity> activity;  // none when `active_activity` is missing
    bool operator==(const OperatingState&) const = default;
};

// From the texts of the meta entries `operating` and `active_activity` (absent: nullopt). A
// damaged entry fails the whole read with its reading message.
OperatingState read_operating_state(const std::optional<std::string>& operating_text,
                                    const std::optional<std::string>& activity_text);

}  // namespace vantrel::store
