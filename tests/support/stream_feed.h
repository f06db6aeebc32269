// Runs the built tool with its input arriving as a stream: written by the test into a
// pipe on standard input or into a named FIFO given as a path, all at once or in pieces
// with pauses, optionally stopping at a point to look at (or signal) the running tool.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "support/tool_process.h"

namespace zorvane::testing {

enum class feed_way {
    standard_input,  // a pipe on standard input; "{in}" in the arguments becomes "-"
    named_fifo,      // a FIFO in a directory of its own; "{in}" becomes its path
};

struct feed_plan {
    feed_way way = feed_way::standard_input;
    std::size_t piece = 0;  // 0: everything in one write
    int pause_ms = 0;       // between pieces
    // Called once this many bytes are written (when set); returning false stops the feed
    // there, with the stream held open until the tool exits (killed after 10 s).
    std::size_t stop_at = 0;
    std::function<bool(pid_t tool)> at_stop;
    std::string tmpdir;  // TMPDIR for the tool when not empty
};

// Runs the tool in `directory` with `args`, "{in}" standing for the stream.
tool_streams run_tool_fed(const std::string& directory, std::vector<std::string> args,
                          const std::string& bytes, const feed_plan& plan = {});

// Runs the tool in `directory` with standard input the descriptor `input` (a socket, a
// file); TMPDIR set when `tmpdir` is not empty.
tool_streams run_tool_on_descriptor(const std::string& directory,
                                    const std::vector<std::string>& args, int input,
                                    const std::string& tmpdir = "");

}  // namespace zorvane::testing
