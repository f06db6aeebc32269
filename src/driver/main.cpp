// Entry point: hands the arguments and standard output to the tool.
#include "driver/command_line.h"
#include "platform/files.h"

int main(int argc, char** argv) {
    zorvane::platform::console_output console;
    return zorvane::run_command_line(argc, argv, console, console.is_interactive());
}
