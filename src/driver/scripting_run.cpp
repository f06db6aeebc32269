// The scripting interface's run: the walk feeds the ordered scan, the workers render each
// image record, one writer emits every file's records whole and in order.
#include "driver/scripting_run.h"

#include <memory>
#include <optional>

#include "driver/classic_renderer.h"
#include "driver/named_paths.h"
#include "driver/path_walk.h"
#include "driver/scripting_options.h"
#include "driver/usage_text.h"
#include "platform/clock.h"
#include "platform/stream_input.h"
#include "record/image_digest.h"
#include "report/json_printer.h"
#include "report/progress_line.h"
#include "scan/ordered_scan.h"
#include "scan/plan_ahead.h"

namespace zorvane {
namespace {

namespace text {
constexpr const char* open_error = "open";
constexpr const char* short_error = "short";
constexpr const char* read_error = "read";
constexpr const char* short_message = "shorter than one 512-byte block";
constexpr const char* read_message = "unreadable data: the device reported an I/O error";
constexpr const char* list_unreadable = "the list of paths could not be read to its end";
}  // namespace text

namespace status {
constexpr int clean = 0;
constexpr int errors = 1;
constexpr int usage = 2;
}  // namespace status

// Ranges in flight stay few enough that a dense file's records, made ahead by the
// workers, cost some megabytes at most.
constexpr std::size_t most_slots = 32;
constexpr unsigned wait_ms = 100;

struct json_scratch final : render_scratch {
    sha256_digest digest;
    aligned_buffer buffer{digest_piece_size};
};

class json_renderer final : public header_renderer {
  public:
    explicit json_renderer(bool sha256) : sha256_(sha256) {}

    void render(const found_in_range& found, rendered_texts& into) const override {
        image_record image = decode_image(found.header, found.offset, found.file.size());
        image.tail = fetch_tail(found, image.full_size);
        if (!sha256_) {
            append_image_record(into.report, found.path, image, nullptr);
            return;
        }
        if (!into.scratch) into.scratch = std::make_unique<json_scratch>();
        auto& scratch = static_cast<json_scratch&>(*into.scratch);
        std::optional<sha256_bytes> digest;
        if (image.complete) {
            digest = digest_range(scratch.digest, found.file, image.offset, image.save_length,
                                  scratch.buffer);
        }
        append_image_record(into.report, found.path, image, &digest);
    }

  private:
    bool sha256_;
};

// Files as the walk finds them, opened as the scan reaches them.
class walk_plan final : public scan_plan {
  public:
    explicit walk_plan(path_walk& walk) : walk_(walk) {}
    std::optional<planned_file> next_file() override {
        walk_item item;
        if (!walk_.next(item)) return std::nullopt;
        planned_file file{std::move(item.path), nullptr, std::move(item.reason)};
        if (item.what == walk_item::kind::open_error) return file;
        auto input = std::make_shared<platform::input_file>();
        if (input->open(file.path.c_str())) {
            file.reader = std::move(input);
        } else {
            file.open_error = input->open_error();
        }
        return file;
    }

  private:
    path_walk& walk_;
};

struct run_totals {
    std::uint64_t files = 0;
    std::uint64_t images = 0;
    std::uint64_t errors = 0;
};

class json_writer {
  public:
    explicit json_writer(text_writer& out) : out_(out) {}

    void take(const scan_step& step) {
        const std::string& path = step.file->path;
        if (step.starts_file) start_file(*step.file, step.file_size);
        if (step.range != nullptr) take_range(path, *step.range, *step.texts);
        if (!step.ends_file) return;
        show_unreadable(path, joiner_.take());
        line_.clear();
        append_end_record(line_, path, file_images_);
        out_.put(line_);
    }

    void error(std::string_view path, std::string_view message) {
        line_.clear();
        append_error_record(line_, path, text::open_error, message, std::nullopt, std::nullopt);
        out_.put(line_);
        ++totals_.errors;
    }

    const run_totals& finish() {
        line_.clear();
        append_summary_record(line_, totals_.files, totals_.images, totals_.errors);
        out_.put(line_);
        return totals_;
    }

  private:
    void start_file(const planned_file& file, std::uint64_t size) {
        if (!file.reader) {
            error(file.path, file.open_error);
            return;
        }
        ++totals_.files;
        file_images_ = 0;
        line_.clear();
        append_begin_record(line_, file.path, size);
        out_.put(line_);
        if (size >= block_size) return;
        line_.clear();
        append_error_record(line_, file.path, text::short_error, text::short_message, std::nullopt,
                            std::nullopt);
        out_.put(line_);
        ++totals_.errors;
    }

    // The records of the images between two unreadable runs go out in one piece, straight
    // from the worker's text.
    void take_range(const std::string& path, const range_result& range,
                    const rendered_texts& texts) {
        in_file_order(
            range,
            [&](std::size_t from, std::size_t to) {
                show_unreadable(path, joiner_.take());
                out_.put(texts.reports(from, to));
                file_images_ += to - from;
                totals_.images += to - from;
            },
            [&](const unreadable_run& run) { show_unreadable(path, joiner_.add(run)); });
    }

    void show_unreadable(const std::string& path, const std::optional<unreadable_run>& run) {
        if (!run) return;
        line_.clear();
        append_error_record(line_, path, text::read_error, text::read_message, run->offset,
                            run->length);
        out_.put(line_);
        ++totals_.errors;
    }

    text_writer& out_;
    std::string line_;
    unreadable_joiner joiner_;
    std::uint64_t file_images_ = 0;
    run_totals totals_;
};

int usage_error(console_streams& streams, const std::string& message) {
    text_writer err(streams.err);
    err.print(usage_text::usage_error, message);
    err.print(usage_text::scripting);
    return status::usage;
}

// The progress line of the file being written, on a terminal.
class file_progress {
  public:
    file_progress(platform::error_output& err, progress_erasing_sink& console)
        : err_(err), console_(console) {}
    ~file_progress() { end(); }
    file_progress(const file_progress&) = delete;
    file_progress& operator=(const file_progress&) = delete;

    void take(const scan_step& step) {
        if (!err_.is_terminal()) return;
        if (step.starts_file && step.file->reader) {
            meter_.emplace(err_, step.file_size, platform::monotonic_ms());
            console_.attach(&*meter_);
            scanned_ = 0;
        }
        if (step.range != nullptr) {
            const std::uint64_t end =
                (step.range->range.first_block + step.range->range.blocks) * block_size;
            scanned_ = end < step.file_size ? end : step.file_size;
            images_ += static_cast<std::uint32_t>(step.range->offsets.size());
        }
        if (step.ends_file) {
            end();
            return;
        }
        tick();
    }
    void tick() {
        if (meter_) meter_->update(platform::monotonic_ms(), scanned_, images_);
    }

  private:
    void end() {
        console_.attach(nullptr);
        meter_.reset();
        images_ = 0;
    }

    platform::error_output& err_;
    progress_erasing_sink& console_;
    std::optional<progress_meter> meter_;
    std::uint64_t scanned_ = 0;
    std::uint32_t images_ = 0;
};

int scan_all(const scripting_options& options, named_paths& named, text_writer& out,
             file_progress& progress, const nul_separated_paths* list) {
    path_walk walk(named);
    walk_plan walked(walk);
    const json_renderer renderer(options.sha256);
    const std::size_t jobs = options.jobs != 0 ? options.jobs : processor_count();
    // One thread is the writer's; with one job it also does the scanning.
    work_pool pool(jobs > 1 ? jobs : 0);
    ordered_scan::settings how;
    // Twice as many ranges in flight as workers, so none waits while the writer takes
    // its next range; half-size ranges keep a dense file's records made ahead small.
    how.slots = 2 * jobs + 2 < most_slots ? 2 * jobs + 2 : most_slots;
    how.range_blocks = 512;
    // With workers, the walk and the opens run ahead on a thread of their own.
    std::optional<plan_ahead> ahead;
    if (jobs > 1) ahead.emplace(walked, 2 * how.slots);
    scan_plan& plan = ahead ? static_cast<scan_plan&>(*ahead) : walked;
    ordered_scan scan(plan, renderer, pool, how);
    json_writer writer(out);
    scan_step step;
    for (;;) {
        if (platform::interrupted() || out.failed()) break;
        const ordered_scan::status got = scan.next(step, wait_ms);
        if (got == ordered_scan::status::finished) break;
        if (got == ordered_scan::status::waiting) {
            progress.tick();
            continue;
        }
        writer.take(step);
        progress.take(step);
        scan.release();
    }
    scan.stop();
    if (platform::interrupted() || out.failed()) return status::errors;
    if (list != nullptr && list->read_failed())
        writer.error(*options.files0_from, text::list_unreadable);
    return writer.finish().errors == 0 ? status::clean : status::errors;
}

}  // namespace

int run_scripting(const std::vector<std::string>& args, console_streams& streams) {
    const parsed_options parsed = parse_scripting_options(args);
    if (!parsed.error.empty()) return usage_error(streams, parsed.error);
    const scripting_options& options = parsed.options;
    progress_erasing_sink console(streams.out);
    text_writer out(console);
    file_progress progress(streams.err, console);
    if (options.help || options.version) {
        out.print(usage_text::banner, tool_version);
        if (options.help) {
            out.print(usage_text::classic);
            out.print(usage_text::scripting);
        }
        return finish_run(streams, out, status::clean);
    }
    if (!options.files0_from) {
        argument_paths named(options.paths);
        return finish_run(streams, out, scan_all(options, named, out, progress, nullptr));
    }
    platform::stream_input list;
    std::string reason;
    if (*options.files0_from == "-") {
        list.open_standard_input();
    } else if (!list.open(options.files0_from->c_str(), reason)) {
        text_writer err(streams.err);
        err.print(usage_text::usage_error,
                  "cannot read --files0-from " + *options.files0_from + ": " + reason);
        err.print(usage_text::scripting);
        return status::usage;
    }
    nul_separated_paths named(list);
    return finish_run(streams, out, scan_all(options, named, out, progress, &named));
}

}  // namespace zorvane
