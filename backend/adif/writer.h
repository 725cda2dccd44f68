#pragma once
// The ADIF 3.1.5 writer: a header, then one record per contact, each ended by a line feed.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "adif/userdef.h"
#include "model/qso.h"

namespace vantrel::adif {

// `created_timestamp` is "%Y%m%d %H%M%S" (UTC), left out when empty. Never fails.
std::string write_adif(const std::vector<model::Qso>& qsos, std::string_view created_timestamp);
std::string write_adif(const std::vector<const model::Qso*>& qsos, std::string_view created_timestamp);
// The same, the header declaring those of `declared` that the contacts carry (names compared
// ASCII case-insensitively), in their order.
std::string write_adif(const std::vector<const model::Qso*>& qsos, std::string_view created_timestamp,
                       const std::vector<UserDefinedField>& declared);

// "<NAME:bytes>value"; nothing for an empty value.
void write_adif_field(std::string& out, std::string_view name, std::string_view value);

// 14074000 gives "14.074", 7000000 gives "7".
std::string format_frequency_mhz(uint64_t hz);

// The current UTC time as "%Y%m%d %H%M%S".
std::string adif_timestamp_now();

}  // namespace vantrel::adif
