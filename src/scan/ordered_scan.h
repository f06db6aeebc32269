// Scans a sequence of files in ranges of whole blocks, on the pool's threads, and hands
// the results to one consumer strictly in file order: the output is the same whatever
// the number of threads. At most a fixed number of ranges are in flight, so memory stays
// bounded whatever the size and the number of the files.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "io/byte_source.h"
#include "scan/header_block.h"
#include "scan/range_scan.h"
#include "scan/work_pool.h"

namespace zorvane {

// A file to scan, or one that could not be opened.
struct planned_file {
    std::string path;
    std::shared_ptr<positional_reader> reader;  // null when it did not open
    std::string open_error;                     // why, when reader is null
    // Read front to back as it arrives: its size is known only at its end.
    bool streamed = false;
    // Whatever the plan keeps with the file for its consumer (a member's names, say).
    std::shared_ptr<const void> context{};
};

// Where the files come from; asked for the next one only as work runs short, from one
// thread at a time.
class scan_plan {
  public:
    virtual ~scan_plan() = default;
    virtual std::optional<planned_file> next_file() = 0;
};

// Whatever a renderer keeps from header to header (formatters and their buffers), made
// once per slot so that no header allocates.
struct render_scratch {
    virtual ~render_scratch() = default;
};

// What a header's text waits for in a stream: the 16 bytes at `bytes_at` (its tail),
// when it needs them, and the stream holding its first `hold` bytes.
struct waiting_note {
    std::uint32_t index;     // of the header in its range
    std::uint64_t bytes_at;  // UINT64_MAX: no bytes to take
    std::uint64_t hold;
};

// Text made for each header in the worker that found it, for the consumer to write.
struct rendered_texts {
    std::string report;
    std::string log;
    std::vector<std::uint32_t> report_end;  // per header: the end of its text in report
    std::vector<std::uint32_t> log_end;
    std::unique_ptr<render_scratch> scratch;
    // Headers whose text could not be made yet, because a stream had not brought the
    // bytes it needs (a tail far ahead): their texts are empty, and `waiting_state`
    // holds what the renderer keeps to finish them later, the same size for each.
    std::vector<waiting_note> waiting;
    std::vector<std::uint8_t> waiting_state;

    // Notes that header `index` waits for the stream, with the renderer's state for it.
    void wait(const waiting_note& note, const void* state, std::size_t size) {
        waiting.push_back(note);
        const auto* bytes = static_cast<const std::uint8_t*>(state);
        waiting_state.insert(waiting_state.end(), bytes, bytes + size);
    }

    // The texts of headers from .. to - 1, back to back.
    std::string_view reports(std::size_t from, std::size_t to) const {
        return span(report, report_end, from, to);
    }
    std::string_view logs(std::size_t from, std::size_t to) const {
        return span(log, log_end, from, to);
    }

  private:
    static std::string_view span(const std::string& text, const std::vector<std::uint32_t>& ends,
                                 std::size_t from, std::size_t to) {
        const std::uint32_t begin = from == 0 ? 0 : ends[from - 1];
        return std::string_view(text).substr(begin, ends[to - 1] - begin);
    }
};

// One found header as the workers see it: the header, where it lies, and the range it
// was found in (which holds most tails).
struct found_in_range {
    header_block header;
    std::uint64_t offset;
    const range_buffer& range;
    positional_reader& file;
    const planned_file& source;  // what the plan said of the file: its path and context
};

// The per-header work done in the workers, beside the search. Called from several
// threads at once; must keep no state of its own.
class header_renderer {
  public:
    virtual ~header_renderer() = default;
    virtual void render(const found_in_range& found, rendered_texts& into) const = 0;
};

// What one range gave, kept for the consumer: the headers found and the unreadable runs.
struct range_result {
    block_range range{0, 0};
    std::vector<std::uint64_t> offsets;  // of each header found, increasing
    std::vector<unreadable_run> unreadable;
    // With settings::keep_headers, each header's readable bytes, back to back.
    std::vector<std::uint8_t> headers;

    header_block header(std::size_t i) const {
        return header_block(headers.data() + i * header_block::readable);
    }
};

// A range in file order: `headers(from, to)` for each stretch of headers between two
// unreadable runs, `unreadable(run)` for each run.
template <typename Headers, typename Unreadable>
void in_file_order(const range_result& range, Headers&& headers, Unreadable&& unreadable) {
    std::size_t from = 0;
    for (const unreadable_run& run : range.unreadable) {
        std::size_t to = from;
        while (to < range.offsets.size() && range.offsets[to] < run.offset) ++to;
        if (to > from) headers(from, to);
        from = to;
        unreadable(run);
    }
    if (from < range.offsets.size()) headers(from, range.offsets.size());
}

// One step of the ordered result: one of a file's ranges, with the start of the file
// before it and its end after it where they fall there. A file without ranges (one that
// did not open, or shorter than one block) is one step without a range.
struct scan_step {
    bool starts_file = false;
    bool ends_file = false;
    const planned_file* file = nullptr;
    std::uint64_t file_size = 0;          // of a stream: UINT64_MAX until its end step
    const range_result* range = nullptr;  // null when the step holds none
    const rendered_texts* texts = nullptr;
};

class ordered_scan {
  public:
    struct settings {
        std::size_t range_blocks = 1024;  // 512 KiB
        std::size_t slots = 8;            // ranges in flight
        bool use_pool = true;             // false: the consumer does every step itself
        bool keep_headers = false;        // for consumers that need the header itself
    };

    ordered_scan(scan_plan& plan, const header_renderer& renderer, work_pool& pool, settings how);
    ~ordered_scan();
    ordered_scan(const ordered_scan&) = delete;
    ordered_scan& operator=(const ordered_scan&) = delete;

    enum class status { ready, waiting, finished };
    // The next step in order. With the pool, waits at most `wait_ms` for it (waiting
    // then); the step stays valid until release().
    status next(scan_step& step, unsigned wait_ms);
    void release();

    // No more work is started; what is running finishes.
    void stop();

  private:
    struct slot;
    struct task;
    struct file_state;

    bool take_task(task& t);
    void run_task(const task& t, range_buffer& scratch);
    void note_stream_end(const task& t);
    void worker();

    scan_plan& plan_;
    const header_renderer& renderer_;
    settings how_;
    signature_search_fn search_;
    std::unique_ptr<range_buffer> own_scratch_;  // the consumer's, when it does the work
    std::vector<std::unique_ptr<slot>> slots_;

    std::mutex mutex_;
    std::condition_variable slot_done_;
    std::condition_variable slot_free_;
    std::shared_ptr<file_state> current_;
    bool plan_done_ = false;
    bool stopping_ = false;
    std::uint64_t next_sequence_ = 0;
    std::uint64_t consumed_ = 0;
    std::size_t running_workers_ = 0;
    std::condition_variable workers_gone_;
};

}  // namespace zorvane
