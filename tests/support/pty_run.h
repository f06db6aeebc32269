// Runs a command with its standard error (and optionally output) on a new pseudo-terminal,
// recording the raw bytes it writes there, for tests of what a person at a terminal sees.
#pragma once

#include <string>
#include <vector>

namespace zorvane::testing {

// A signal sent to the command's process group, as a terminal's interrupt key would.
struct pty_signal {
    int number = 0;          // 0: none
    std::string after_text;  // wait until this appears on the terminal or standard output
    int after_ms = 0;        // then wait this long (from the start when after_text is empty)
};

struct pty_command {
    std::string directory;
    std::vector<std::string> argv;  // argv[0] is looked up on PATH
    bool stderr_on_pty = true;      // false: standard error goes to a pipe, captured in `err`
    bool stdout_on_pty = false;     // false: standard output goes to a pipe, captured in `out`
    unsigned short columns = 80;
    pty_signal signal;
    int timeout_ms = 20000;  // then the process group is killed and `timed_out` set
};

struct pty_result {
    std::string pty;  // exactly the bytes written to the terminal; no output processing
    std::string out;
    std::string err;
    int exit_code = -1;  // when the command exited
    int killed_by = 0;   // the signal that ended it, 0 when it exited
    bool signal_sent = false;
    bool timed_out = false;
};

// Standard input is /dev/null; the terminal is the command's controlling terminal.
pty_result pty_run(const pty_command& command);

}  // namespace zorvane::testing
