// The ring of result slots: workers take the next task in file order when a slot is
// free, the consumer takes slots back strictly in that order.
#include "scan/ordered_scan.h"

#include <chrono>

namespace zorvane {

struct ordered_scan::file_state {
    enum class phase { start, ranges, end, done };

    planned_file file;
    std::uint64_t size = 0;
    std::uint64_t blocks = 0;  // the last one may be partial
    std::uint64_t next_block = 0;
    phase next = phase::start;
};

struct ordered_scan::task {
    std::uint64_t sequence = 0;
    bool starts_file = false;
    bool ends_file = false;
    bool has_range = false;
    std::shared_ptr<file_state> file;
    block_range range{0, 0};
};

namespace {

// Each worker reads a range in pieces this long into a buffer of its own, which stays in
// its core's cache between the read and the search; only what was found is kept.
constexpr std::size_t piece_blocks = 512;

}  // namespace

struct ordered_scan::slot {
    slot(std::size_t range_blocks, bool keep_headers) {
        result.offsets.reserve(range_blocks);
        if (keep_headers) result.headers.reserve(range_blocks * header_block::readable);
        texts.report_end.reserve(range_blocks);
        texts.log_end.reserve(range_blocks);
    }

    bool ready = false;
    std::uint64_t sequence = 0;
    bool starts_file = false;
    bool ends_file = false;
    bool has_range = false;
    std::shared_ptr<file_state> file;
    range_result result;
    rendered_texts texts;
};

ordered_scan::ordered_scan(scan_plan& plan, const header_renderer& renderer, work_pool& pool,
                           settings how)
    : plan_(plan), renderer_(renderer), how_(how), search_(pick_signature_search()) {
    if (how_.slots == 0) how_.slots = 1;
    if (pool.workers() == 0) how_.use_pool = false;
    slots_.reserve(how_.slots);
    for (std::size_t i = 0; i < how_.slots; ++i) {
        slots_.push_back(std::make_unique<slot>(how_.range_blocks, how_.keep_headers));
    }
    if (!how_.use_pool) {
        own_scratch_ = std::make_unique<range_buffer>(piece_blocks);
        return;
    }
    running_workers_ = pool.workers();
    for (std::size_t i = 0; i < pool.workers(); ++i) pool.submit([this] { worker(); });
}

ordered_scan::~ordered_scan() {
    stop();
    std::unique_lock<std::mutex> lock(mutex_);
    workers_gone_.wait(lock, [this] { return running_workers_ == 0; });
}

void ordered_scan::stop() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    slot_free_.notify_all();
    slot_done_.notify_all();
}

// Called with the lock held.
bool ordered_scan::take_task(task& t) {
    if (!current_ || current_->next == file_state::phase::done) {
        if (plan_done_) return false;
        std::optional<planned_file> next = plan_.next_file();
        if (!next) {
            plan_done_ = true;
            current_.reset();
            return false;
        }
        current_ = std::make_shared<file_state>();
        current_->file = std::move(*next);
        if (current_->file.reader && current_->file.streamed) {
            // A stream's length shows only at its end: its ranges are taken one after
            // another until a worker meets the end. One shorter than a block is short.
            const std::uint64_t first = current_->file.reader->wait_for(block_size);
            current_->size = first < block_size ? first : UINT64_MAX;
            current_->blocks = first < block_size ? 1 : UINT64_MAX;
        } else if (current_->file.reader) {
            current_->size = current_->file.reader->size();
            current_->blocks = (current_->size + block_size - 1) / block_size;
        }
    }
    file_state& f = *current_;
    t.sequence = next_sequence_++;
    t.file = current_;
    t.starts_file = f.next == file_state::phase::start;
    t.has_range = false;
    if (!f.file.reader) {
        // Only the failed open to say; there is no end to a file that never opened.
        t.ends_file = false;
        f.next = file_state::phase::done;
        current_.reset();  // the slot's step holds it, and closes it outside the lock
        return true;
    }
    if (f.next == file_state::phase::start) {
        f.next = f.size >= block_size ? file_state::phase::ranges : file_state::phase::end;
    }
    if (f.next == file_state::phase::ranges) {
        const std::uint64_t left = f.blocks - f.next_block;
        t.has_range = true;
        t.range = {f.next_block, left < how_.range_blocks ? left : how_.range_blocks};
        f.next_block += t.range.blocks;
        if (f.next_block >= f.blocks) f.next = file_state::phase::end;
    }
    t.ends_file = f.next == file_state::phase::end;
    if (t.ends_file) {
        f.next = file_state::phase::done;
        current_.reset();
    }
    return true;
}

void ordered_scan::run_task(const task& t, range_buffer& scratch) {
    slot& s = *slots_[static_cast<std::size_t>(t.sequence % slots_.size())];
    s.sequence = t.sequence;
    s.starts_file = t.starts_file;
    s.ends_file = t.ends_file;
    s.has_range = t.has_range;
    s.file = t.file;
    if (!t.has_range) return;
    positional_reader& reader = *t.file->file.reader;
    range_result& result = s.result;
    rendered_texts& texts = s.texts;
    result.range = t.range;
    result.offsets.clear();
    result.unreadable.clear();
    result.headers.clear();
    texts.report.clear();
    texts.log.clear();
    texts.report_end.clear();
    texts.log_end.clear();
    texts.waiting.clear();
    texts.waiting_state.clear();
    const std::uint64_t end = t.range.first_block + t.range.blocks;
    for (std::uint64_t first = t.range.first_block; first < end; first += piece_blocks) {
        const std::uint64_t blocks = end - first < piece_blocks ? end - first : piece_blocks;
        scratch.scan(reader, {first, blocks}, search_);
        for (const unreadable_run& run : scratch.unreadable())
            add_unreadable(result.unreadable, run);
        for (const std::uint32_t at : scratch.hits()) {
            const std::uint8_t* bytes = scratch.data() + at;
            const found_in_range found{header_block(bytes), scratch.data_offset() + at, scratch,
                                       reader, t.file->file};
            result.offsets.push_back(found.offset);
            if (how_.keep_headers) {
                result.headers.insert(result.headers.end(), bytes, bytes + header_block::readable);
            }
            renderer_.render(found, texts);
            texts.report_end.push_back(static_cast<std::uint32_t>(texts.report.size()));
            texts.log_end.push_back(static_cast<std::uint32_t>(texts.log.size()));
        }
    }
}

// Called with the lock held, once a stream's range was scanned. The range that reached
// the stream's end ends the file, and no more ranges are taken; one taken wholly past
// the end (ranges are taken before the end is known) is a step with nothing in it.
void ordered_scan::note_stream_end(const task& t) {
    if (!t.file->file.streamed || !t.has_range) return;
    positional_reader& reader = *t.file->file.reader;
    if (!reader.size_known()) return;
    const std::uint64_t size = reader.size();
    const std::uint64_t first = t.range.first_block * block_size;
    if (size > first + t.range.blocks * block_size) return;
    t.file->size = size;
    if (t.file->next == file_state::phase::ranges) t.file->next = file_state::phase::done;
    slot& s = *slots_[static_cast<std::size_t>(t.sequence % slots_.size())];
    if (size <= first && first != 0) {
        s.has_range = false;
    } else {
        s.ends_file = true;
    }
}

void ordered_scan::worker() {
    range_buffer scratch(piece_blocks);
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        slot_free_.wait(lock,
                        [this] { return stopping_ || next_sequence_ < consumed_ + slots_.size(); });
        if (stopping_) break;
        task t;
        if (!take_task(t)) break;
        lock.unlock();
        run_task(t, scratch);
        lock.lock();
        note_stream_end(t);
        slots_[static_cast<std::size_t>(t.sequence % slots_.size())]->ready = true;
        // The consumer waits for its next step alone: woken for any other, it would
        // only go back to sleep, on the thread every step passes through.
        if (t.sequence == consumed_) slot_done_.notify_one();
    }
    --running_workers_;
    // The others may be waiting for a slot this one would have taken; the consumer may
    // be waiting to learn that nothing more comes.
    slot_free_.notify_all();
    slot_done_.notify_all();
    workers_gone_.notify_all();
}

ordered_scan::status ordered_scan::next(scan_step& step, unsigned wait_ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    for (;;) {
        slot& s = *slots_[static_cast<std::size_t>(consumed_ % slots_.size())];
        if (s.ready && s.sequence == consumed_) {
            step.starts_file = s.starts_file;
            step.ends_file = s.ends_file;
            step.file = &s.file->file;
            step.file_size = s.file->size;
            step.range = s.has_range ? &s.result : nullptr;
            step.texts = &s.texts;
            return status::ready;
        }
        const bool nothing_left = plan_done_ && next_sequence_ == consumed_ &&
                                  (!current_ || current_->next == file_state::phase::done);
        if (nothing_left || (stopping_ && next_sequence_ == consumed_)) return status::finished;
        if (!how_.use_pool || running_workers_ == 0) {
            if (next_sequence_ != consumed_) return status::finished;  // cannot happen alone
            task t;
            if (stopping_ || !take_task(t)) return status::finished;
            lock.unlock();
            run_task(t, *own_scratch_);
            lock.lock();
            note_stream_end(t);
            s.ready = true;
            continue;
        }
        if (slot_done_.wait_until(lock, deadline) == std::cv_status::timeout) {
            const bool arrived = s.ready && s.sequence == consumed_;
            if (!arrived) return status::waiting;
        }
    }
}

void ordered_scan::release() {
    std::shared_ptr<file_state> done;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        slot& s = *slots_[static_cast<std::size_t>(consumed_ % slots_.size())];
        // The ranges after this one start at its end; a stream may let go of what is before.
        if (s.has_range && s.file->file.streamed) {
            s.file->file.reader->release_before(
                (s.result.range.first_block + s.result.range.blocks) * block_size);
        }
        s.ready = false;
        done = std::move(s.file);
        ++consumed_;
    }
    slot_free_.notify_one();  // one slot came free: one worker can use it
    // The file's last step closes it here, outside the lock the workers wait for.
    done.reset();
}

}  // namespace zorvane
