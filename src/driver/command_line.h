// The tool as a function of its arguments: banner, usage, opening the files, the run.
#pragma once

#include "driver/version.h"
#include "io/byte_sink.h"

namespace zorvane {

// Exit status: 0 after a run (also after a file shorter than one block), 2 after the
// usage text for a missing argument, 1 when the firmware file does not open.
int run_command_line(int argc, const char* const* argv, byte_sink& console, bool interactive);

}  // namespace zorvane
