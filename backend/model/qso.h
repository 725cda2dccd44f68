#pragma once
// The contact record and its program references.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/decode.h"
#include "json/value.h"

namespace vantrel::model {

enum class Side { Local, Remote };

struct Reference {
    std::string program;
    std::string code;
    Side side = Side::Local;
    bool operator==(const Reference&) const = default;
};

struct Qso {
    std::string station_callsign;
    std::string call;
    std::string operator_;  // JSON key "operator"
    std::string start_utc;
    std::optional<std::string> end_utc;
    std::string band;
    std::string mode;
    std::string submode;
    std::optional<uint64_t> frequency_hz;
    std::string rst_sent;
    std::string rst_rcvd;
    std::string gridsquare;
    std::string my_gridsquare;
    std::vector<Reference> references;
    std::string comment;
    std::map<std::string, std::string> fields;  // ascending byte order of the names
    bool operator==(const Qso&) const = default;
};

// Value form: members in declared order with the record's omission rules. `compact` of it is
// the compact text; `canonical` the canonical text; `sorted` the reply form.
json::Value to_value(const Qso& q);
std::string compact_text(const Qso& q);
std::string canonical_text(const Qso& q);
// Appends exactly the canonical text of to_value(q) to `out` without building the value tree:
// the form every signed event and view holds, written once per record on the write path.
void append_canonical(std::string& out, const Reference& r);
void append_canonical(std::string& out, const Qso& q);

// Readers (object or array form), for use as nested rules and from whole texts.
const json::Record<Reference>& reference_record();
const json::Record<Qso>& qso_record();
Side read_side(const json::Decoder& d, const json::Value& v);
Qso read_qso(const json::Decoder& d, const json::Value& v);
Qso parse_qso(std::string_view text);

}  // namespace vantrel::model
