#pragma once
// The program's version: the update check sends it, and a session tells it to the other device.
#include <string_view>

namespace vantrel {

inline constexpr std::string_view kProgramVersion = "0.38.0";

}  // namespace vantrel
