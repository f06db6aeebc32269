// --compare A B: both dumps scanned side by side by the scripting interface's engine,
// their images paired and compared field by field and part by part.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "driver/command_line.h"
#include "driver/scripting_options.h"

namespace zorvane {

// Exit status as cmp has it: 0 when every image is paired and the same, 1 when anything
// differs (an image cut short by the end of its file too), 2 on trouble (an input that
// cannot be opened or read, a damaged container).
int run_compare(const scripting_options& options, console_streams& streams);

// Whether --compare stands among the options (before the first path or "--").
bool asks_for_compare(const std::vector<std::string>& args);
// A comparison's options may also follow its two dumps ("--compare A B --json"): the
// arguments with every option moved before the dumps and "--" between, or nothing when
// no option follows a dump.
std::optional<std::vector<std::string>> options_before_dumps(const std::vector<std::string>& args);
// An option among them that means nothing to a comparison, named; or nothing.
std::string compare_option_conflict(const std::vector<std::string>& args);
// What is wrong with the dumps --compare was given, or nothing.
std::string compare_usage_problem(const scripting_options& options);

// A usage error of --compare: the line, the usage of --compare, status 2.
int compare_usage_error(console_streams& streams, const std::string& message);

}  // namespace zorvane
