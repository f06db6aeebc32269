// The tool's version, shown in the banner; the build and the packages read it from here.
#pragma once

namespace zorvane {

inline constexpr const char* tool_version = "0.33a";

}  // namespace zorvane
