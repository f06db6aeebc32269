// Start-up and close-down around the scan; every line not about one image is here.
#include "driver/command_line.h"

#include <optional>
#include <string_view>

#include "driver/file_image_store.h"
#include "driver/firmware_run.h"
#include "io/text_writer.h"
#include "output/tail_log.h"
#include "platform/files.h"

namespace zorvane {
namespace {

namespace text {
constexpr const char* banner = "Zorvane v%s\n";
constexpr const char* usage =
    "use: Zorvane file_with_firmware [options]\n"
    "options:\n"
    "\tf - full description\n"
    "\tf2 - extended description\n"
    "\ts - save firmware with version-date-time file name\n"
    "\tsu - save firmware with kobrix-like file name\n";
constexpr const char* firmware_file = "Firmware file : %s\n";
constexpr const char* open_error = "firmware file open error - exit\n";
}  // namespace text

namespace status {
constexpr int ok = 0;
constexpr int open_failed = 1;
constexpr int read_errors = 1;
constexpr int usage = 2;
}  // namespace status

int run_file(const char* path, const run_options& options, text_writer& out, bool interactive) {
    out.print(text::firmware_file, platform::console_text(path));
    platform::input_file firmware;
    if (!firmware.open(path)) {
        out.print(text::open_error);
        return status::open_failed;
    }
    platform::output_file log;
    const bool log_open = options.tail_log && log.open_append(tail_log_name);
    file_image_store images(path, firmware);
    // Threads only for files large enough to repay starting them.
    std::optional<work_pool> pool;
    if (firmware.size() >= parallel_scan_threshold) pool.emplace(processor_count());
    firmware_run run{options,
                     firmware,
                     out,
                     log_open ? &log : nullptr,
                     &images,
                     interactive,
                     pool ? &*pool : nullptr};
    const run_counts counts = scan_firmware(run);
    return counts.unreadable_runs != 0 ? status::read_errors : status::ok;
}

}  // namespace

int run_command_line(int argc, const char* const* argv, byte_sink& console, bool interactive) {
    text_writer out(console);
    out.print(text::banner, tool_version);
    if (argc < 2) {
        out.print(text::usage);
        return status::usage;
    }
    const std::string_view first = argv[1];
    if (first == "-h" || first == "--help") {
        out.print(text::usage);
        return status::ok;
    }
    if (first == "-V" || first == "--version") return status::ok;
    const run_options options = argc > 2 ? parse_option_word(argv[2]) : run_options{};
    return run_file(argv[1], options, out, interactive);
}

}  // namespace zorvane
