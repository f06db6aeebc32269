// The scripting interface: JSON Lines records over many files and directory trees.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "driver/command_line.h"
#include "driver/scripting_options.h"

namespace zorvane {

// Exit status 0 when no error record was written, 1 otherwise, 2 for a usage error.
int run_scripting(const std::vector<std::string>& args, console_streams& streams);

}  // namespace zorvane
