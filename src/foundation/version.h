// The program's version: the one text that every message, report and request names.
#pragma once

#include <string_view>

namespace tw {

inline constexpr std::string_view kProgramVersion = "0.1.0";
// The build number the version service compares with the builds it offers.
inline constexpr int kProgramBuild = 1;

}  // namespace tw
