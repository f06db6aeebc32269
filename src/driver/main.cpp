// Entry point: hands the arguments and standard output to the tool.
#include <string>
#include <vector>

#include "driver/command_line.h"
#include "platform/files.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args = zorvane::platform::command_line_arguments(argc, argv);
    std::vector<const char*> pointers;
    for (const std::string& a : args) pointers.push_back(a.c_str());
    zorvane::platform::console_output console;
    return zorvane::run_command_line(static_cast<int>(pointers.size()), pointers.data(), console,
                                     console.is_interactive());
}
