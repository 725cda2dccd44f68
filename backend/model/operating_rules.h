#pragma once
// The operating context (what the station is doing while it logs), the rules it meets before it
// is stored, and the rig settings' radio endpoint, whose JSON lives beside those rules.
//
// The JSON forms of the context are the store's (store/operating.h); only the value and its
// rules live here, so that the contact model can check a context without the store.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/decode.h"
#include "json/value.h"
#include "model/qso.h"

namespace vantrel::model {

// Twenty members in declared order; the default value is the empty operating context.
struct Operating {
    std::string station_callsign;
    std::string operator_;  // JSON key "operator"
    std::string my_gridsquare;
    std::string band;
    std::string mode;
    std::string submode;
    std::optional<uint64_t> frequency_hz;
    std::vector<Reference> references;
    std::string contest_id;
    uint32_t serial = 0;
    std::string tx_pwr;
    std::string my_rig;
    std::string my_antenna;
    std::string my_city;
    std::string my_name;
    std::string my_country;
    std::string my_dxcc;
    std::vector<std::string> rig_choices;
    std::vector<std::string> antenna_choices;
    std::string icon;
    bool operator==(const Operating&) const = default;
};

// Throws vantrel::Error carrying exactly the message of the first rule the context breaks;
// nothing is corrected.
void validate_operating(const Operating& operating);

// An equipment text cut at ";" and ",", each piece trimmed of Unicode white space, empty pieces
// dropped and later repeats (ASCII letters compared without case) dropped; first appearance order.
std::vector<std::string> split_choice_list(std::string_view text);

// ---- Rig settings endpoint ------------------------------------------------------------------

// One rigctld endpoint of the rig settings.
struct Radio {
    std::string name;
    std::string host;
    uint16_t port = 0;
    bool operator==(const Radio&) const = default;
};

json::Value to_value(const Radio& radio);
// "struct Radio": three required keys, undeclared keys refused, or an array of the three values.
const json::Record<Radio>& radio_record();

}  // namespace vantrel::model
