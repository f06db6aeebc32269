// Entry point: hands the arguments and the standard streams to the tool.
#include <string>
#include <vector>

#include "catalog/uri_password.h"
#include "driver/command_line.h"
#include "platform/files.h"
#include "platform/interrupt.h"

int main(int argc, char** argv) {
    zorvane::platform::reserve_standard_descriptors();
    // Trees are scanned with hundreds of files open at once, ahead of the one written.
    zorvane::platform::reserve_descriptor_room(1024);
    const std::vector<std::string> args = zorvane::platform::command_line_arguments(argc, argv);
    // The arguments are copied: a server's password is blanked out of the ones that
    // others can read while the run lasts.
    for (int i = 1; i < argc; ++i) {
        for (const auto& [from, to] : zorvane::catalog::password_spans(argv[i])) {
            for (std::size_t at = from; at < to; ++at) argv[i][at] = 'x';
        }
    }
    // First, so that a closed pipe or an early Ctrl-C meets the tool's own handling.
    zorvane::platform::interrupt_watch interrupts;
    zorvane::platform::console_output out;
    zorvane::platform::error_output err;
    zorvane::console_streams streams{out, err, interrupts};
    const int status = zorvane::run_command_line(args, streams);
    interrupts.notify_cleaned_up();
    return status;
}
