// Where a password stands in a server URI, so that the process can blank it out of the
// arguments others see (ps, /proc/PID/cmdline), and leave it out of every text it prints.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorvane::catalog {

// Each [begin, end) of `argument` that holds a password: the one after "user:" in a
// postgresql:// URI (the scheme in any letter case), and the value of each "password="
// parameter after its '?'.
std::vector<std::pair<std::size_t, std::size_t>> password_spans(std::string_view argument);

// The passwords themselves, as the server is given them: each span above with its
// %XX escapes decoded.
std::vector<std::string> password_values(std::string_view argument);

// `argument` without its passwords: "user:secret@" becomes "user@", and each password
// parameter is left out with its separator.
std::string without_passwords(std::string_view argument);

}  // namespace zorvane::catalog
