// The tool as a function of its arguments: banner, usage, opening the files, the run.
#pragma once

#include <string>
#include <vector>

#include "driver/version.h"
#include "io/text_writer.h"
#include "platform/files.h"
#include "platform/interrupt.h"

namespace zorvane {

// The process's standard streams and its watch for interrupts.
struct console_streams {
    platform::console_output& out;
    platform::error_output& err;
    platform::interrupt_watch& interrupts;
};

// Exit status: 0 after a run (also after a file shorter than one block), 2 after the
// usage text for a missing argument, 1 when the firmware file does not open, when some of
// it could not be read, or when standard output failed; 128 + the signal when
// interrupted.
int run_command_line(const std::vector<std::string>& args, console_streams& streams);

// What -h and --help print after the banner: the six stored usage lines, the letters they
// leave out, then the scripting interface and the comparison.
void print_help(text_writer& out);

// Flushes standard output and turns how the run ended into its exit status: `status`, or
// 128 + the signal after an interrupt, 0 when the reader of a pipe went away, 1 with a
// line on standard error when standard output failed.
int finish_run(console_streams& streams, text_writer& out, int status);

}  // namespace zorvane
