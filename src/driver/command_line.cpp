// Start-up and close-down around the scan; every line not about one image is here.
#include "driver/command_line.h"

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "driver/file_image_store.h"
#include "driver/firmware_run.h"
#include "driver/reader_watch.h"
#include "driver/scripting_options.h"
#include "driver/scripting_run.h"
#include "driver/stream_image_store.h"
#include "driver/usage_text.h"
#include "io/text_writer.h"
#include "output/tail_log.h"
#include "platform/clock.h"
#include "platform/directories.h"
#include "platform/stream_input.h"
#include "report/progress_line.h"

namespace zorvane {
namespace {

namespace text {
constexpr const char* firmware_file = "Firmware file : %s\n";
constexpr const char* open_error = "firmware file open error - exit\n";
}  // namespace text

namespace status {
constexpr int ok = 0;
constexpr int open_failed = 1;
constexpr int read_errors = 1;
constexpr int waiting_lost = 1;
constexpr int usage = 2;
}  // namespace status

// Copies at once when saving: enough to keep a disk's queue full, few enough that the
// report never waits long for the one it must show next.
constexpr std::size_t parallel_copies = 4;

// The person at the terminal: the progress line, and Ctrl-C; and whoever reads the
// report, who may have gone while nothing was written (asked as the scan moves on).
class watched_run final : public run_observer {
  public:
    watched_run(progress_meter* meter, text_writer& text, platform::console_output& out)
        : meter_(meter), reader_(text, out) {}
    bool requested() const override { return platform::interrupted() || reader_.went(); }
    void scanned(std::uint64_t bytes, std::uint64_t, std::uint32_t images) override {
        if (meter_ != nullptr) meter_->update(platform::monotonic_ms(), bytes, images);
        reader_.gone();
    }

  private:
    progress_meter* meter_;
    reader_watch reader_;
};

// Standard input or a FIFO: read once, front to back, by a thread of its own.
int run_stream(std::unique_ptr<byte_stream> input, const run_options& options, text_writer& out,
               progress_erasing_sink& console, console_streams& streams) {
    work_pool pool(processor_count());
    stream_spool stream(std::move(input), classic_stream_geometry(pool.workers(), options));
    platform::output_file log;
    const bool log_open = options.tail_log && log.open_append(tail_log_name);
    stream_image_store images(stream);
    std::optional<progress_meter> meter;
    if (streams.err.is_terminal()) {
        meter.emplace(streams.err, progress_meter::unknown_total, platform::monotonic_ms());
        console.attach(&*meter);
    }
    watched_run observer(meter ? &*meter : nullptr, out, streams.out);
    firmware_run run{
        options, stream, out, log_open ? &log : nullptr, &images, {}, streams.out.is_interactive()};
    run.pool = &pool;
    run.observer = &observer;
    run.stream = &stream;
    run.console_is_terminal = streams.out.is_interactive();
    const run_counts counts = scan_firmware(run);
    out.flush();
    console.attach(nullptr);
    if (counts.end == run_end::waiting_lost) {
        text_writer err(streams.err);
        err.print(usage_text::waiting_lost, counts.waiting_failure);
        return status::waiting_lost;
    }
    return counts.unreadable_runs != 0 ? status::read_errors : status::ok;
}

int run_file(const char* path, const run_options& options, text_writer& out,
             progress_erasing_sink& console, console_streams& streams) {
    out.print(text::firmware_file, platform::console_text(path));
    platform::input_file firmware;
    const bool standard_input = std::string_view(path) == "-";
    const platform::standard_input_kind input_kind =
        standard_input ? platform::standard_input_is() : platform::standard_input_kind::file;
    if (input_kind == platform::standard_input_kind::terminal) {
        out.print(text::open_error);
        return status::open_failed;
    }
    if (input_kind == platform::standard_input_kind::stream ||
        (!standard_input && platform::names_fifo(path))) {
        auto input = std::make_unique<platform::stream_input>();
        std::string reason;
        if (standard_input) {
            input->open_standard_input();
        } else if (!input->open(path, reason)) {
            out.print(text::open_error);
            return status::open_failed;
        }
        return run_stream(std::move(input), options, out, console, streams);
    }
    if (!(standard_input ? firmware.open_standard_input() : firmware.open(path))) {
        out.print(text::open_error);
        return status::open_failed;
    }
    platform::output_file log;
    const bool log_open = options.tail_log && log.open_append(tail_log_name);
    file_image_store images(path, firmware);
    // Threads only for files large enough to repay starting them.
    std::optional<work_pool> pool;
    if (firmware.size() >= parallel_scan_threshold) pool.emplace(processor_count());
    std::optional<progress_meter> meter;
    if (streams.err.is_terminal()) {
        meter.emplace(streams.err, firmware.size(), platform::monotonic_ms());
        console.attach(&*meter);
    }
    watched_run observer(meter ? &*meter : nullptr, out, streams.out);
    // Several saves at once, in a file large enough for threads: each copy thread gets a
    // store of its own.
    std::vector<std::unique_ptr<file_image_store>> copy_stores;
    std::vector<image_store*> copy_store_list;
    if (options.save != save_mode::none && pool) {
        for (std::size_t i = 0; i < parallel_copies; ++i) {
            copy_stores.push_back(std::make_unique<file_image_store>(path, firmware));
            copy_store_list.push_back(copy_stores.back().get());
        }
    }
    firmware_run run{options,
                     firmware,
                     out,
                     log_open ? &log : nullptr,
                     &images,
                     copy_store_list,
                     streams.out.is_interactive()};
    run.pool = pool ? &*pool : nullptr;
    run.observer = &observer;
    run.console_is_terminal = streams.out.is_interactive();
    const run_counts counts = scan_firmware(run);
    out.flush();
    console.attach(nullptr);
    return counts.unreadable_runs != 0 ? status::read_errors : status::ok;
}

// A word after the file that starts with "--" is a long option in the wrong place, not a
// word of letters: "--json" holds an "s" and would save every image.
bool is_misplaced_long_option(const std::vector<std::string>& args) {
    return args.size() > 2 && args[2].rfind("--", 0) == 0;
}

int misplaced_option_error(const std::string& word, console_streams& streams) {
    text_writer err(streams.err);
    err.print(usage_text::option_after_path, word);
    err.print(usage_text::scripting);
    return status::usage;
}

// In the path's place a word that begins with "--" and names nothing is a mistyped
// option rather than a missing firmware file: "--jsn" would say "firmware file open
// error". A file of that name, odd as it is, is scanned.
bool is_unknown_long_option(const std::vector<std::string>& args) {
    if (args.size() < 2 || args[1].rfind("--", 0) != 0) return false;
    if (args[1] == "--help" || args[1] == "--version") return false;
    std::string reason;
    return platform::followed_kind(args[1].c_str(), reason) == platform::entry_kind::missing;
}

int unknown_option_error(const std::string& word, console_streams& streams) {
    text_writer err(streams.err);
    err.print(usage_text::usage_error, unknown_option_message(word));
    err.print(usage_text::scripting);
    return status::usage;
}

int run_classic(const std::vector<std::string>& args, console_streams& streams) {
    if (is_unknown_long_option(args)) return unknown_option_error(args[1], streams);
    if (is_misplaced_long_option(args)) return misplaced_option_error(args[2], streams);
    progress_erasing_sink console(streams.out);
    text_writer out(console);
    out.print(usage_text::banner, tool_version);
    if (args.size() < 2) {
        out.print(usage_text::classic);
        return finish_run(streams, out, status::usage);
    }
    const std::string_view first = args[1];
    if (first == "-h" || first == "--help") {
        print_help(out);
        return finish_run(streams, out, status::ok);
    }
    if (first == "-V" || first == "--version") return finish_run(streams, out, status::ok);
    const run_options options = args.size() > 2 ? parse_option_word(args[2]) : run_options{};
    const int result = run_file(args[1].c_str(), options, out, console, streams);
    return finish_run(streams, out, result);
}

}  // namespace

void print_help(text_writer& out) {
    out.print(usage_text::classic);
    out.print(usage_text::classic_help_only);
    out.print(usage_text::scripting);
    out.print(usage_text::compare);
}

int finish_run(console_streams& streams, text_writer& out, int status) {
    out.flush();
    if (platform::interrupted()) return streams.interrupts.exit_status();
    using failure = platform::console_output::failure_kind;
    switch (streams.out.failure()) {
        case failure::none:
            return status;
        case failure::broken_pipe:
            return status::ok;
        case failure::interrupted:
            return streams.interrupts.exit_status();
        case failure::error:
            break;
    }
    text_writer err(streams.err);
    err.print(usage_text::stdout_failed, streams.out.failure_reason());
    return 1;
}

int run_command_line(const std::vector<std::string>& args, console_streams& streams) {
    if (args.size() >= 2 && is_scripting_option(args[1])) return run_scripting(args, streams);
    return run_classic(args, streams);
}

}  // namespace zorvane
