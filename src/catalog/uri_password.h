// Where a password stands in a server URI on the command line, so that the process can
// blank it out of the arguments others see (ps, /proc/PID/cmdline).
#pragma once

#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

namespace zorvane::catalog {

// Each [begin, end) of `argument` that holds a password: the one after "user:" in a
// postgresql:// URI, and the value of each "password=" parameter after its '?'.
std::vector<std::pair<std::size_t, std::size_t>> password_spans(std::string_view argument);

}  // namespace zorvane::catalog
