#pragma once
// The country data compiled into the program (written at build time from the installed
// hamradio-files and trustedqsl packages by tools/country_data.cpp).
#include <string_view>

namespace vantrel::cty {

// cty.csv exactly as the package ships it.
std::string_view embedded_country_table();
// The DXCC entity list: one JSON array of {"code","name","deleted"}, ascending by code.
std::string_view embedded_dxcc_list();
// The table's own date (its =VERyyyymmdd token) as YYYY-MM-DD.
std::string_view country_table_version();

}  // namespace vantrel::cty
