#pragma once
// Today's date in UTC, as the system writes it into file names and report requests.
#include <string>

namespace vantrel {

// "2026-12-15"
std::string utc_date_today();

}  // namespace vantrel
