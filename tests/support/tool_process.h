// Runs the built tool with bytes on its standard input and both output streams captured,
// optionally as an unprivileged user (POSIX only).
#pragma once

#include <poll.h>

#include <string>
#include <vector>

namespace zorvane::testing {

struct tool_streams {
    std::string out;
    std::string err;
    int status = -1;  // exit code, 128 + the signal when killed
};

struct tool_input {
    std::string stdin_bytes;  // all of standard input; it is closed after them
    bool as_nobody = false;   // when run by root: a copy of the tool runs as uid and gid 65534
};

// Status 126 when the tool could not be started as asked (the user could not be taken,
// or no place was found that the user can run a copy of the tool from), with the
// reason in `err` where there is one.
tool_streams run_tool_streams(const std::string& directory, const std::vector<std::string>& args,
                              const tool_input& input = {});

// In a child just forked: runs the built tool with `args` in `directory`, in place of the
// child; status 126 when it cannot enter the directory, 127 when the tool will not start.
[[noreturn]] void exec_tool_in(const std::string& directory, const std::vector<std::string>& args);

// Runs the tool once for each of `runs`, all at the same time, in `directory`, standard
// output thrown away: each run's standard error and exit status, in the order given.
std::vector<tool_streams> run_tools_at_once(const std::string& directory,
                                            const std::vector<std::vector<std::string>>& runs);

// One read of a child's output that poll() found ready, appended to `into`; at its end
// the descriptor is closed and set to -1, which poll() then passes over.
void take_output(pollfd& output, std::string& into);

// The uid the unprivileged runs take.
inline constexpr unsigned nobody_id = 65534;

}  // namespace zorvane::testing
