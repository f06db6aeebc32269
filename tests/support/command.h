// Runs a helper program (losetup, fusermount3) to completion and captures what it prints.
#pragma once

#include <string>
#include <vector>

namespace zorvane::testing {

struct command_result {
    std::string output;  // standard output and standard error, interleaved
    int status = -1;     // exit code; -1 when it could not run or was killed
};

command_result run_command(const std::vector<std::string>& argv);

}  // namespace zorvane::testing
