// Scans a sequence of files in ranges of whole blocks, on the pool's threads, and hands
// the results to one consumer strictly in file order: the output is the same whatever
// the number of threads. At most a fixed number of ranges are in flight, so memory stays
// bounded whatever the size and the number of the files. Streams that arrive slowly (a
// member being unpacked, a pipe) are read side by side: the files after the one being
// written may be searched ahead of it, their results kept until their turn.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "io/byte_source.h"
#include "io/file_identity.h"
#include "io/replayed_files.h"
#include "scan/header_block.h"
#include "scan/range_scan.h"
#include "scan/work_pool.h"

namespace zorvane {

class scan_plan;

// Opens a planned file on the thread that first works on it, outside the scan's lock:
// one thread opening every file of a tree in turn set the pace of the whole scan.
class file_opener {
  public:
    virtual ~file_opener() = default;
    // The reader, or null with `error` in the system's words; `identity` of what opened.
    virtual std::shared_ptr<positional_reader> open(std::string& error,
                                                    file_identity& identity) = 0;
};

// A file to scan, or one that could not be opened.
struct planned_file {
    std::string path;
    std::shared_ptr<positional_reader> reader;  // null when it did not open
    std::string open_error;                     // why, when reader is null
    // Read front to back as it arrives: its size is known only at its end.
    bool streamed = false;
    // Whatever the plan keeps with the file for its consumer (a member's names, say).
    std::shared_ptr<const void> context{};
    // Not a file but a container: its files, in their order, come from this plan here,
    // each asked for only once the one before it has ended. Null for a file.
    std::shared_ptr<scan_plan> members{};
    // Of the file on disk (of the outermost one, for a member), for its consumer to tell
    // whether it changed since an earlier run.
    file_identity identity{};
    // Files an earlier run read, unchanged since, whose records stand in for their scan;
    // such a planned file has no reader.
    std::shared_ptr<const replayed_files> replayed{};
    // A file not opened yet: the scan opens it through this, and sets `reader` (or
    // `open_error`) and `identity` before its first step is handed out.
    std::shared_ptr<file_opener> opener{};
};

// Where the files come from; asked for the next one only as work runs short, from one
// thread at a time.
class scan_plan {
  public:
    virtual ~scan_plan() = default;
    virtual std::optional<planned_file> next_file() = 0;
    // Whether next_file() would have to wait (for a walk running ahead, say), so that the
    // scan asks for it outside its lock instead.
    virtual bool would_wait() { return false; }
};

// Whatever a renderer keeps from header to header (formatters and their buffers), made
// once per slot so that no header allocates.
struct render_scratch {
    virtual ~render_scratch() = default;
};

// What a header's text waits for in a stream: the 16 bytes at `bytes_at` (its tail),
// when it needs them, and the stream holding its first `hold` bytes.
struct waiting_note {
    static constexpr std::size_t tail_bytes = 16;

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
    // Numbers a renderer keeps for each header besides its texts, the same count for
    // each, for a consumer that draws rather than prints (where an image's parts lie).
    std::vector<std::uint32_t> values;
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
    // With settings::find_fills, the blocks all 0x00 or all 0xFF, in runs.
    std::vector<fill_run> fills;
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
        bool find_fills = false;          // for consumers that draw the blank blocks
        // Files after the one being written may be searched ahead of it, in slots beyond
        // `slots`, while the results they keep stay under `ahead_bytes`.
        std::size_t ahead_slots = 0;
        std::size_t ahead_bytes = SIZE_MAX;
        // Streams and containers read at once, and ranges of one stream searched at once:
        // a stream brings its bytes at its own pace, and more workers waiting on it would
        // only wait.
        std::size_t open_streams = 1;
        std::size_t stream_ranges = SIZE_MAX;
        // A stream not yet being written lets go of the bytes of ranges that were searched
        // and wait for nothing; the consumer lets go of the rest as it takes them.
        bool release_early = false;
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
    struct lane;
    struct leftovers;

    // What a thread does once it lets go of the lock, so that none of it holds up the
    // others: wake-ups, and closing the files the consumer is done with.
    struct after_unlock {
        bool wake_worker = false;
        bool wake_consumer = false;
        std::vector<std::shared_ptr<file_state>> closing;
    };

    bool choose(task& t, bool head_only);
    bool take_from(file_state& f, const std::shared_ptr<file_state>& shared, bool head, task& t);
    slot* free_slot(const file_state& f, bool head);
    slot* make_slot(bool fixed);
    // Free slots, those not made yet counted in.
    std::size_t free_fixed_count() const { return free_fixed_.size() + unmade_fixed_; }
    bool has_free_ahead() const { return !free_ahead_.empty() || unmade_ahead_ != 0; }
    bool slot_for_file_after_head() const;
    std::uint64_t range_length(const file_state& f) const;
    std::uint64_t first_range_blocks(std::uint64_t blocks) const;
    void open_first_step(task& t);
    void keep_open_outcome(slot& s, file_state& f);
    void perform(task& t, std::unique_lock<std::mutex>& lock, range_buffer& scratch,
                 std::unique_ptr<render_scratch>& render, after_unlock& after);
    void let_go(std::unique_lock<std::mutex>& lock, after_unlock& after);
    bool release_head(leftovers& gone);
    void run_task(const task& t, range_buffer& scratch, std::unique_ptr<render_scratch>& render);
    // Whether the step is the consumer's next, for the caller to wake it once the lock is
    // let go.
    bool finish_task(const task& t);
    static task task_of(slot& s);
    void hand_out(slot& s, scan_step& step);
    void take_ready_behind();
    void note_stream_end(const task& t);
    void release_searched(file_state& f);
    void add_lane(planned_file file);
    std::shared_ptr<file_state> make_file(planned_file file) const;
    void drop_consumed(leftovers& gone);
    slot* head_step() const;
    bool is_head_step(const slot* s) const;
    bool nothing_to_take() const;
    void pass(lane& l);
    bool passed_written() const;
    void worker();
    static bool needs_worker(const lane& l);
    void start_workers();

    scan_plan& plan_;
    const header_renderer& renderer_;
    settings how_;
    std::size_t reserve_ = 1;  // free slots only the file being written may take
    std::size_t workers_ = 0;  // of the pool, when the scan uses it
    // Until the workers start, at the first file to be read: files with nothing to read
    // (given from the catalogue, not opened, shorter than a block) need none, and the
    // consumer takes them itself.
    work_pool* idle_pool_ = nullptr;
    signature_search_fn search_;
    std::unique_ptr<range_buffer> own_scratch_;  // the consumer's, when it does the work
    std::unique_ptr<render_scratch> own_render_;
    after_unlock own_after_;
    // The consumer's release of a file's step waits for its next call, which takes the
    // lock anyway: one hand-over per step instead of two. A stream's is done at once, as
    // its reader may wait for the room.
    std::size_t releases_due_ = 0;
    bool step_streamed_ = false;
    // Steps ready behind the one handed out, taken in the same pass through the lock.
    std::vector<slot*> taken_;
    std::size_t taken_next_ = 0;
    std::vector<std::unique_ptr<slot>> slots_;

    std::mutex mutex_;
    std::condition_variable slot_done_;  // the consumer waits for its next step
    std::condition_variable work_;       // the workers wait for something to take
    std::vector<slot*> free_fixed_;
    std::vector<slot*> free_ahead_;
    std::size_t unmade_fixed_ = 0;
    std::size_t unmade_ahead_ = 0;
    std::deque<std::unique_ptr<lane>> lanes_;  // in file order, until consumed
    std::size_t passed_lanes_ = 0;             // at the front of lanes_, with nothing to take
    std::size_t passed_streams_ = 0;           // of those, the ones reading streams
    std::size_t held_bytes_ = 0;               // of results searched and not yet taken
    std::size_t files_ahead_ = 0;              // slots beyond the fixed ones held by files
    bool plan_done_ = false;
    bool stopping_ = false;
    std::size_t running_workers_ = 0;
    std::size_t sleeping_workers_ = 0;  // of those, the ones waiting for work_
    std::size_t file_runs_ = 0;         // steps of files, not streams, being worked on
    bool asking_plan_ = false;          // a worker waits outside the lock for the plan
    // Files the consumer is done with, for the next worker to close outside the lock.
    std::vector<std::shared_ptr<file_state>> closing_;
    std::condition_variable workers_gone_;
};

}  // namespace zorvane
