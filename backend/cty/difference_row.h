#pragma once
// One row of a comparison report: a contact of the log and a service's record side by side,
// with the fields on which they disagree.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/uuid.h"
#include "json/value.h"
#include "model/qso.h"

namespace vantrel::cty {

struct DifferenceRow {
    Uuid id;
    std::string call;
    std::string band;
    std::string here_utc;
    std::string here_mode;
    std::string there_call;
    std::string there_utc;
    std::string there_mode;
    std::string there_band;
    int64_t minutes = 0;
    std::vector<std::string> differs;  // of "call", "time", "mode", "band", in that order
    std::optional<std::string> kind;
    bool operator==(const DifferenceRow&) const = default;
};

DifferenceRow difference_row(const Uuid& id, const model::Qso& here, const model::Qso& there, int64_t minutes);

// Declared order; `kind` left out when absent.
json::Value to_value(const DifferenceRow& row);

}  // namespace vantrel::cty
