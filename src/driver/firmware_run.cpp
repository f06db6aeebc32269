// The main loop and the closing lines of a run.
#include "driver/firmware_run.h"

#include <memory>
#include <optional>

#include "driver/classic_renderer.h"
#include "output/image_extraction.h"
#include "output/parallel_extraction.h"
#include "output/tail_log.h"
#include "record/image_record.h"
#include "scan/ordered_scan.h"

namespace zorvane {
namespace {

namespace text {
constexpr const char* read_error = "Read firmware file error - exit\n";
constexpr const char* unreadable = "Read firmware file error at %X - skip\n";
constexpr const char* end_of_file = "End of file - exit\n";
constexpr const char* found = "Found %u firmware images!\n";
constexpr const char* saved = "Saved %u firmware images!\n";
}  // namespace text

// Catalogues of dense dumps run to hundreds of megabytes; large writes halve what the
// file system charges for them.
constexpr std::size_t tail_log_buffer = 256 * 1024;
constexpr unsigned progress_interval_ms = 100;

// The log is written only after the reports of its images reached the console, so a
// console that fails never leaves the log ahead of what the user saw.
class log_after_console final : public byte_sink {
  public:
    log_after_console(text_writer& console, byte_sink& log) : console_(console), log_(log) {}
    bool write(const void* bytes, std::size_t size) override {
        return console_.flush() && log_.write(bytes, size);
    }

  private:
    text_writer& console_;
    byte_sink& log_;
};

// Room for an unreadable run's line, formatted apart.
constexpr std::size_t short_line = 64;

class one_file_plan final : public scan_plan {
  public:
    explicit one_file_plan(positional_reader& file)
        : file_(std::shared_ptr<positional_reader>(), &file) {}
    std::optional<planned_file> next_file() override {
        if (given_) return std::nullopt;
        given_ = true;
        return planned_file{std::string(), file_, std::string()};
    }

  private:
    std::shared_ptr<positional_reader> file_;  // not owned: the caller keeps the file open
    bool given_ = false;
};

class classic_loop {
  public:
    explicit classic_loop(const firmware_run& run) : run_(run) {
        if (run.tail_log != nullptr) {
            log_sink_.emplace(run.console, *run.tail_log);
            log_.emplace(*log_sink_, tail_log_buffer);
        }
        if (run.options.save == save_mode::none || run.images == nullptr) return;
        if (run.copy_stores.size() >= 2) {
            parallel_.emplace(run.copy_stores, run.console, run.options.save, stop());
        } else {
            extractor_.emplace(*run.images, run.console, run.options.save, stop());
        }
    }

    run_counts run(ordered_scan& scan, std::uint64_t size) {
        scan_step step;
        while (counts_.end == run_end::finished) {
            const ordered_scan::status got = scan.next(step, progress_interval_ms);
            if (got == ordered_scan::status::finished) break;
            if (got == ordered_scan::status::ready) {
                if (step.range != nullptr) {
                    take_range(*step.range, *step.texts);
                    scanned_ = range_end(*step.range, size);
                }
                scan.release();
            }
            if (run_.observer != nullptr) run_.observer->scanned(scanned_, size, counts_.found);
            if (stop().requested()) counts_.end = run_end::interrupted;
        }
        scan.stop();
        if (counts_.end == run_end::finished) show_unreadable(joiner_.take());
        if (parallel_) {
            if (counts_.end == run_end::console_failed) {
                parallel_->abandon();
            } else {
                parallel_->finish();
            }
        }
        if (run_.console.failed()) counts_.end = run_end::console_failed;
        // The last copies may still have been running when the interrupt came.
        if (counts_.end == run_end::finished && stop().requested()) {
            counts_.end = run_end::interrupted;
        }
        return counts_;
    }

  private:
    const interruption& stop() const {
        return run_.observer != nullptr ? static_cast<const interruption&>(*run_.observer)
                                        : nobody_;
    }

    static std::uint64_t range_end(const range_result& range, std::uint64_t size) {
        const std::uint64_t end = (range.range.first_block + range.range.blocks) * block_size;
        return end < size ? end : size;
    }

    void take_range(const range_result& range, const rendered_texts& texts) {
        // With nothing to do between two reports, the texts of the headers between two
        // unreadable runs go out in one piece.
        const bool one_by_one = extractor_ || parallel_ || run_.flush_each_image;
        in_file_order(
            range,
            [&](std::size_t from, std::size_t to) {
                if (counts_.end != run_end::finished) return;
                show_unreadable(joiner_.take());
                if (!one_by_one) {
                    put_console(texts.reports(from, to));
                    counts_.found += static_cast<std::uint32_t>(to - from);
                    return;
                }
                for (std::size_t i = from; i < to && counts_.end == run_end::finished; ++i) {
                    take_hit(range, texts, i);
                }
            },
            [&](const unreadable_run& run) {
                if (counts_.end == run_end::finished) show_unreadable(joiner_.add(run));
            });
        if (!one_by_one && log_) log_->put(texts.log);
        if (counts_.end == run_end::finished && run_.console.failed()) {
            counts_.end = run_end::console_failed;
        }
    }

    // Through the copies' queue when saving several at once, so that it waits its turn.
    void put_console(std::string_view text) {
        if (parallel_) {
            parallel_->put(text);
        } else {
            run_.console.put(text);
        }
    }

    void show_unreadable(const std::optional<unreadable_run>& run) {
        if (!run) return;
        line_.clear();
        {
            string_append_sink sink(&line_);
            text_writer out(sink, short_line);
            out.print(text::unreadable, run->offset);
        }
        put_console(line_);
        ++counts_.unreadable_runs;
        if (run_.console.failed()) counts_.end = run_end::console_failed;
    }

    void take_hit(const range_result& range, const rendered_texts& texts, std::size_t i) {
        ++counts_.found;
        put_console(texts.reports(i, i + 1));
        if (log_) log_->put(texts.logs(i, i + 1));
        if (extractor_ || parallel_) {
            const image_record image =
                decode_image(range.header(i), range.offsets[i], run_.firmware.size());
            const bool started =
                extractor_ ? extractor_->extract(image) : parallel_->extract(image);
            if (started) ++counts_.saved;
            if (parallel_) parallel_->flush_ready();
        }
        if (run_.flush_each_image) run_.console.flush();
        if (run_.console.failed()) {
            counts_.end = run_end::console_failed;
        } else if (stop().requested()) {
            counts_.end = run_end::interrupted;
        }
    }

    const firmware_run& run_;
    never_interrupted nobody_;
    std::optional<log_after_console> log_sink_;
    std::optional<text_writer> log_;
    std::optional<image_extractor> extractor_;
    std::optional<parallel_extractor> parallel_;
    unreadable_joiner joiner_;
    std::string line_;  // an unreadable run's line, formatted apart
    std::uint64_t scanned_ = 0;
    run_counts counts_;
};

ordered_scan::settings scan_settings(const firmware_run& run, std::uint64_t size) {
    ordered_scan::settings how;
    const std::size_t workers = run.pool != nullptr ? run.pool->workers() : 0;
    how.use_pool = workers > 0 && (size >= parallel_scan_threshold || run.test_range_blocks != 0);
    // Each worker a range or so ahead of the slowest, so that one range read late (a
    // core taken by another process) does not stop them all; as few as the memory of
    // full descriptions made ahead allows.
    const std::size_t most = run.options.detail == detail_level::summary ? 32 : 16;
    how.slots = how.use_pool ? 2 * workers + 2 : 1;
    if (how.slots > most) how.slots = most;
    if (run.test_range_blocks != 0) how.range_blocks = run.test_range_blocks;
    how.keep_headers = run.options.save != save_mode::none;
    return how;
}

}  // namespace

run_counts scan_firmware(const firmware_run& run) {
    const std::uint64_t size = run.firmware.size();
    if (size < block_size) {
        run.console.print(text::read_error);
        run_counts counts;
        counts.end = run_end::short_file;
        return counts;
    }
    const classic_renderer renderer(run.options.detail, run.tail_log != nullptr);
    one_file_plan plan(run.firmware);
    work_pool no_threads(0);
    ordered_scan scan(plan, renderer, run.pool != nullptr ? *run.pool : no_threads,
                      scan_settings(run, size));
    run_counts counts = classic_loop(run).run(scan, size);
    if (counts.end != run_end::finished) return counts;
    run.console.print(text::end_of_file);
    run.console.print(text::found, counts.found);
    if (counts.saved != 0) run.console.print(text::saved, counts.saved);
    if (run.console.failed()) counts.end = run_end::console_failed;
    return counts;
}

}  // namespace zorvane
