// The main loop and the closing lines of a run.
#include "driver/firmware_run.h"

#include <algorithm>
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
    one_file_plan(positional_reader& file, bool streamed)
        : file_(std::shared_ptr<positional_reader>(), &file), streamed_(streamed) {}
    std::optional<planned_file> next_file() override {
        if (given_) return std::nullopt;
        given_ = true;
        planned_file file{std::string(), file_, std::string()};
        file.streamed = streamed_;
        return file;
    }

  private:
    std::shared_ptr<positional_reader> file_;  // not owned: the caller keeps the file open
    bool streamed_;
    bool given_ = false;
};

// A stream is scanned in ranges this long: as many in flight as workers and a few more.
constexpr std::size_t stream_range_blocks = 512;
constexpr std::size_t most_slots = 16;

std::size_t slots_for(std::size_t workers) {
    return workers + 4 < most_slots ? workers + 4 : most_slots;
}

class classic_loop {
  public:
    classic_loop(const firmware_run& run, const classic_renderer& renderer) : run_(run) {
        if (run.tail_log != nullptr) {
            log_sink_.emplace(run.console, *run.tail_log);
            log_.emplace(*log_sink_, tail_log_buffer);
            if (run.stream != nullptr) waits_.emplace(*log_, renderer);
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
                // Tails the stream brought are taken before its bytes may go.
                if (waits_) waits_->advance(*run_.stream);
                check_waiting();
                if (run_.flush_each_image) run_.console.flush();
                scan.release();
            }
            if (run_.observer != nullptr) run_.observer->scanned(scanned_, size, counts_.found);
            if (stop().requested()) counts_.end = run_end::interrupted;
        }
        scan.stop();
        // A stream stopped by the request ends as if it had ended; that end is not true.
        if (counts_.end == run_end::finished && stop().requested()) {
            counts_.end = run_end::interrupted;
        }
        if (counts_.end == run_end::finished) show_unreadable(joiner_.take());
        if (counts_.end == run_end::finished && run_.stream != nullptr) end_stream();
        if (parallel_) {
            if (counts_.end == run_end::console_failed || counts_.end == run_end::waiting_lost) {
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

    // The log lines that waited are gone: nothing more may be reported, logged or saved.
    void check_waiting() {
        if (!waits_ || !waits_->failed() || counts_.end != run_end::finished) return;
        counts_.end = run_end::waiting_lost;
        counts_.waiting_failure = waits_->failure();
    }

    // Everything the stream held is known now; a failed read ended it where it stopped.
    void end_stream() {
        if (waits_) waits_->end_stream(*run_.stream);
        check_waiting();
        if (counts_.end != run_end::finished) return;
        const std::optional<std::uint64_t> failed = run_.stream->failed_at();
        if (failed) show_unreadable(unreadable_run{*failed, 0});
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
        if (!one_by_one && log_) put_logs(texts, 0, range.offsets.size());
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

    // The log lines of headers from .. to - 1; in a stream some may have to wait.
    void put_logs(const rendered_texts& texts, std::size_t from, std::size_t to) {
        if (from == to) return;
        if (waits_) {
            waits_->put_range(texts, &rendered_texts::logs, from, to);
            check_waiting();
        } else {
            log_->put(texts.logs(from, to));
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
        if (log_) put_logs(texts, i, i + 1);
        if (counts_.end != run_end::finished) return;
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
    std::optional<waiting_output> waits_;  // log lines that wait for a stream's tails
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
    if (run.stream != nullptr) {
        // Must match the geometry the stream was made with: it holds that many ranges.
        how.use_pool = workers > 0;
        how.slots = slots_for(workers);
        how.range_blocks = run.test_range_blocks != 0 ? run.test_range_blocks : stream_range_blocks;
        how.keep_headers = run.options.save != save_mode::none;
        return how;
    }
    how.use_pool = workers > 0 && (size >= parallel_scan_threshold || run.test_range_blocks != 0);
    // Each worker a range or so ahead of the slowest, so that one range read late (a
    // core taken by another process) does not stop them all; as few as the memory of
    // full descriptions made ahead allows.
    const std::size_t most = run.options.detail == detail_level::summary ? 32 : 12;
    how.slots = how.use_pool ? 2 * workers + 2 : 1;
    if (how.slots > most) how.slots = most;
    if (run.test_range_blocks != 0) how.range_blocks = run.test_range_blocks;
    how.keep_headers = run.options.save != save_mode::none;
    return how;
}

}  // namespace

spool_geometry classic_stream_geometry(std::size_t workers, const run_options& options,
                                       std::size_t test_range_blocks) {
    spool_geometry geometry;
    geometry.range_bytes =
        (test_range_blocks != 0 ? test_range_blocks : stream_range_blocks) * block_size;
    geometry.ranges_in_flight = slots_for(workers);
    // Only a save reads an image's bytes past its range; tails can wait their turn.
    if (options.save == save_mode::none) geometry.lookahead = small_lookahead;
    return geometry;
}

run_counts scan_firmware(const firmware_run& run) {
    // A stream may keep its first block a long while: the lines so far are shown first.
    if (run.stream != nullptr) run.console.flush();
    const std::uint64_t size =
        run.stream != nullptr ? (run.stream->wait_for(block_size) < block_size ? 0 : UINT64_MAX)
                              : run.firmware.size();
    if (size < block_size && run.observer != nullptr && run.observer->requested()) {
        run_counts counts;  // a stream ended by a request to stop is not a short file
        counts.end = run_end::interrupted;
        return counts;
    }
    if (size < block_size) {
        run.console.print(text::read_error);
        run_counts counts;
        counts.end = run_end::short_file;
        return counts;
    }
    const classic_renderer renderer(
        run.options.detail, run.tail_log != nullptr,
        run.console_is_terminal ? report_target::terminal : report_target::file);
    one_file_plan plan(run.firmware, run.stream != nullptr);
    work_pool no_threads(0);
    ordered_scan scan(plan, renderer, run.pool != nullptr ? *run.pool : no_threads,
                      scan_settings(run, size));
    run_counts counts = classic_loop(run, renderer).run(scan, size);
    if (counts.end != run_end::finished) return counts;
    run.console.print(text::end_of_file);
    run.console.print(text::found, counts.found);
    if (counts.saved != 0) run.console.print(text::saved, counts.saved);
    if (run.console.failed()) counts.end = run_end::console_failed;
    return counts;
}

}  // namespace zorvane
