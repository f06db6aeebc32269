// Files wait in lanes, in file order: a lane is one file, or a container whose members
// join it one by one. Workers take what they can, the file being written first, and do
// the slow asks (a container's next member, a stream's first block) outside the lock;
// the consumer takes each file's steps back strictly in order.
#include "scan/ordered_scan.h"

#include <atomic>
#include <chrono>

namespace zorvane {

struct ordered_scan::file_state {
    enum class phase { open, probe, start, ranges, end, done };

    planned_file file;
    std::uint64_t size = 0;
    std::uint64_t blocks = 0;  // the last one may be partial
    std::uint64_t next_block = 0;
    phase next = phase::start;
    bool probing = false;      // a worker waits outside the lock for its first block
    bool opening = false;      // the worker of its first step opens it outside the lock
    bool written = false;      // the consumer has taken a step of it
    std::size_t running = 0;   // its steps being worked on
    std::deque<slot*> steps;   // taken, in order, until the consumer is done with them
    std::size_t released = 0;  // of those at the front, the ones whose bytes went early
    // Before the consumer reaches it: the front steps searched whose waiting tails are
    // known, and the tails of those not yet kept.
    std::size_t seen = 0;
    std::vector<std::uint64_t> tails;
    // Of the ranges searched so far: how many blocks, and the bytes of results they made.
    std::uint64_t searched_blocks = 0;
    std::uint64_t result_bytes = 0;

    bool is_stream() const { return file.streamed && file.reader != nullptr; }
};

struct ordered_scan::lane {
    std::shared_ptr<scan_plan> members;  // a container's; null for a lone file
    std::deque<std::shared_ptr<file_state>> files;
    bool asking = false;
    bool exhausted = false;  // no more files come
    // Counted among the lanes at the front with nothing left to take, which choose()
    // steps over; as a stream's, too.
    bool passed = false;
    bool passed_as_stream = false;

    bool all_taken() const {
        if (!exhausted || asking) return false;
        for (const std::shared_ptr<file_state>& f : files) {
            if (f->next != file_state::phase::done) return false;
        }
        return true;
    }

    // Whether it reads streams: their rings stay until the lane is written.
    bool streams() const {
        if (members) return true;
        return !files.empty() && files.front()->is_stream();
    }
};

struct ordered_scan::task {
    enum class kind { none, run, probe, ask_lane, ask_plan };

    kind what = kind::none;
    slot* into = nullptr;
    lane* from = nullptr;
    bool starts_file = false;
    bool ends_file = false;
    bool has_range = false;
    std::shared_ptr<file_state> file;
    block_range range{0, 0};
    std::uint64_t use = 0;  // of the slot, when it was taken
    bool opens = false;     // the first step of a file not yet open: its range comes after
};

// What the consumer let go of, destroyed once the lock is released: closing a file or
// ending a stream's reader must not hold up the workers.
struct ordered_scan::leftovers {
    std::vector<std::shared_ptr<file_state>> files;
    std::vector<std::unique_ptr<lane>> lanes;
};

namespace {

// Each worker reads a range in pieces this long into a buffer of its own, which stays in
// its core's cache between the read and the search; only what was found is kept.
constexpr std::size_t piece_blocks = 512;

// A slot beyond the fixed ones gives back what a dense range made it grow to.
constexpr std::size_t kept_capacity = 64 * 1024;

// A file's ranges grow up to this many times the settings' length, while the results of
// one range stay under `grown_results`: each range costs a hand-over to a worker and back
// to the consumer, which on many cores cost more than reading half a megabyte.
constexpr std::uint64_t most_growth = 16;
constexpr std::uint64_t grown_results = 256 * 1024;
// A file this small, and no longer than a few ranges, is one range: in a tree of them the
// hand-overs, not the reads, set the pace.
constexpr std::uint64_t small_file_blocks = 2048;  // 1 MiB
constexpr std::uint64_t small_file_ranges = 4;
// Ready steps the consumer takes in one pass through the lock, besides the one it came for.
constexpr std::size_t taken_together = 16;

// Results held, below which files' ranges may take slots beyond the fixed ones: up to
// this many times the fixed ones, and as many more files in flight. With fewer, one file
// read late (its worker preempted) soon left every other worker without work.
constexpr std::size_t file_ahead_bytes = 1024 * 1024;
constexpr std::size_t files_ahead_per_slot = 4;

// The lock is held for a microsecond or two at a time; a thread that finds it held and
// sleeps is woken, on a guest whose idle processors halt, a few hundred microseconds
// later. So it tries again for a moment first.
void pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// About 25 microseconds: with a file handed over every few microseconds, five left the
// workers asleep on a lock that was free most of the time they slept.
constexpr int lock_tries = 1000;

void lock_soon(std::unique_lock<std::mutex>& lock) {
    for (int tries = 0; tries < lock_tries; ++tries) {
        if (lock.try_lock()) return;
        pause();
    }
    lock.lock();
}

// About a hundred microseconds of watching, with at least so many workers.
constexpr int watch_tries = 4000;
constexpr std::size_t watching_workers = 4;
constexpr std::uint64_t watched_results = 64 * 1024;

std::uint64_t end_of(const range_result& result) {
    return (result.range.first_block + result.range.blocks) * block_size;
}

template <typename Container>
void give_back_if_large(Container& c) {
    if (c.capacity() * sizeof(typename Container::value_type) > kept_capacity) Container().swap(c);
}

}  // namespace

struct ordered_scan::slot {
    slot(std::size_t range_blocks, bool keep_headers, bool reserved) : fixed(reserved) {
        if (!fixed) return;
        result.offsets.reserve(range_blocks);
        if (keep_headers) result.headers.reserve(range_blocks * header_block::readable);
        texts.report_end.reserve(range_blocks);
        texts.log_end.reserve(range_blocks);
    }

    std::size_t size_of_results() const {
        return result.offsets.size() * sizeof(std::uint64_t) + result.headers.size() +
               texts.report.size() + texts.log.size() + texts.waiting_state.size() +
               texts.report_end.size() * 2 * sizeof(std::uint32_t) +
               result.fills.size() * sizeof(fill_run) + texts.values.size() * sizeof(std::uint32_t);
    }

    void recycle() {
        file.reset();
        opened.reader.reset();
        opened.pending = false;
        ready = false;
        searched.store(false, std::memory_order_relaxed);
        if (fixed) return;
        give_back_if_large(result.offsets);
        give_back_if_large(result.headers);
        give_back_if_large(result.fills);
        give_back_if_large(texts.report);
        give_back_if_large(texts.log);
        give_back_if_large(texts.report_end);
        give_back_if_large(texts.log_end);
        give_back_if_large(texts.waiting);
        give_back_if_large(texts.waiting_state);
        give_back_if_large(texts.values);
    }

    const bool fixed;
    bool ready = false;
    // Set by the worker once its range was searched, before it takes the lock back, for
    // the consumer to watch without the lock.
    std::atomic<bool> searched{false};
    // Each time the slot is taken, and the last of those whose step was finished: the
    // consumer may finish a step it waits for itself, which its worker then leaves be.
    std::uint64_t use = 0;
    std::uint64_t finished_use = 0;
    bool starts_file = false;
    bool ends_file = false;
    bool has_range = false;
    bool for_file = false;  // a slot beyond the fixed ones, taken by a file's range
    std::size_t held = 0;   // bytes of results counted in held_bytes_
    // The first step of a file its worker opened: what the open gave, for whoever finishes
    // the step to keep with the file, under the lock.
    struct open_outcome {
        bool pending = false;
        std::shared_ptr<positional_reader> reader;
        std::string error;
        file_identity identity;
        std::uint64_t size = 0;
        std::uint64_t blocks = 0;
        std::uint64_t next_block = 0;
        file_state::phase next = file_state::phase::done;
    } opened;
    std::shared_ptr<file_state> file;
    range_result result;
    rendered_texts texts;
};

ordered_scan::ordered_scan(scan_plan& plan, const header_renderer& renderer, work_pool& pool,
                           settings how)
    : plan_(plan), renderer_(renderer), how_(how), search_(pick_signature_search()) {
    if (how_.slots == 0) how_.slots = 1;
    if (how_.open_streams == 0) how_.open_streams = 1;
    if (how_.stream_ranges == 0) how_.stream_ranges = 1;
    if (pool.workers() == 0) how_.use_pool = false;
    // The file being written can always take a slot, so the files searched ahead of it,
    // holding theirs until their turn, never keep it waiting.
    reserve_ = how_.stream_ranges < how_.slots / 2 ? how_.stream_ranges : how_.slots / 2;
    if (reserve_ == 0) reserve_ = 1;
    // Slots are made as they are first taken: a run of few files, or of files given from
    // the catalogue alone, needs few or none of the thousand.
    slots_.reserve(how_.slots + how_.ahead_slots);
    free_fixed_.reserve(how_.slots);
    free_ahead_.reserve(how_.ahead_slots);
    unmade_fixed_ = how_.slots;
    unmade_ahead_ = how_.ahead_slots;
    taken_.reserve(taken_together);
    if (!how_.use_pool) {
        own_scratch_ = std::make_unique<range_buffer>(piece_blocks);
        return;
    }
    workers_ = pool.workers();
    idle_pool_ = &pool;
}

// Called with the lock held: a slot never taken before, which stays the scan's.
ordered_scan::slot* ordered_scan::make_slot(bool fixed) {
    std::size_t& unmade = fixed ? unmade_fixed_ : unmade_ahead_;
    --unmade;
    slots_.push_back(std::make_unique<slot>(how_.range_blocks, how_.keep_headers, fixed));
    return slots_.back().get();
}

// Called with the lock held, by the consumer, for the first file that needs a worker;
// each worker waits for the lock before it takes anything. All start at once: started
// one or two at a time as steps were taken, they spared a run of one small file a
// millisecond and cost a tree of a thousand files as much, waiting for each other.
void ordered_scan::start_workers() {
    work_pool& pool = *idle_pool_;
    idle_pool_ = nullptr;
    running_workers_ = workers_;
    for (std::size_t i = 0; i < workers_; ++i) pool.submit([this] { worker(); });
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
    work_.notify_all();
    slot_done_.notify_all();
}

std::shared_ptr<ordered_scan::file_state> ordered_scan::make_file(planned_file file) const {
    auto f = std::make_shared<file_state>();
    f->file = std::move(file);
    if (f->file.opener && !f->file.reader) {
        f->next = file_state::phase::open;
    } else if (f->is_stream()) {
        // A stream's length shows only at its end: its ranges are taken one after
        // another until a worker meets the end. Its first block is waited for first.
        f->next = file_state::phase::probe;
    } else if (f->file.reader) {
        f->size = f->file.reader->size();
        f->blocks = (f->size + block_size - 1) / block_size;
    }
    return f;
}

// Whether a file's steps need a worker: to open it, read it, or unpack it. Files given
// from the catalogue, files that did not open and files shorter than a block are one
// step each with nothing to read, which the consumer takes itself: a run of only those
// starts no thread.
bool ordered_scan::needs_worker(const lane& l) {
    if (l.members) return true;
    const file_state& f = *l.files.front();
    if (f.file.opener && !f.file.reader) return true;
    return f.is_stream() || f.size >= block_size;
}

void ordered_scan::add_lane(planned_file file) {
    auto l = std::make_unique<lane>();
    if (file.members) {
        l->members = std::move(file.members);
    } else {
        l->files.push_back(make_file(std::move(file)));
        l->exhausted = true;
    }
    if (idle_pool_ != nullptr && needs_worker(*l)) start_workers();
    lanes_.push_back(std::move(l));
}

// Called with the lock held. The next thing to do, the file being written first; with
// `head_only`, for that file alone (the consumer doing the work itself).
bool ordered_scan::choose(task& t, bool head_only) {
    // The lanes at the front with nothing left to take are stepped over: with many small
    // files in flight, walking them on every call held the lock several times longer.
    bool head = passed_written();  // no file still to be written comes before
    if (head_only && !head) return false;
    std::size_t streams = passed_streams_;
    // Once there is no slot for a file after the one being written, there is none for
    // the files after it either: with many small files in flight, trying each of them
    // held the lock many times longer than taking one.
    const bool file_room = slot_for_file_after_head();
    for (std::size_t i = passed_lanes_; i < lanes_.size(); ++i) {
        const std::unique_ptr<lane>& l = lanes_[i];
        if (l->streams()) ++streams;
        for (const std::shared_ptr<file_state>& f : l->files) {
            if (f->next == file_state::phase::done && f->steps.empty()) continue;  // written
            const bool may_take = head || file_room || f->is_stream();
            if (f->next != file_state::phase::done && may_take && take_from(*f, f, head, t))
                return true;
            head = false;
            if (head_only) return false;
        }
        if (i == passed_lanes_ && l->all_taken()) pass(*l);
        if (l->exhausted) continue;
        const bool last_ended =
            l->files.empty() || l->files.back()->next == file_state::phase::done;
        if (!l->asking && last_ended) {
            l->asking = true;
            t.what = task::kind::ask_lane;
            t.from = l.get();
            return true;
        }
        head = false;  // its next member comes before anything after it
        if (head_only) return false;
    }
    if (plan_done_) return false;
    if (!head) {
        if (head_only || streams >= how_.open_streams) return false;
        const std::size_t ahead = how_.ahead_slots > 0 ? files_ahead_per_slot * how_.slots : 0;
        if (lanes_.size() >= how_.slots + ahead) return false;
        if (free_fixed_count() <= reserve_ && !has_free_ahead()) return false;
    }
    // Asked here, under the lock, when the plan has files opened ahead: handing each
    // question to another thread would cost a wake-up per file. When it would wait (the
    // walk fell behind), the worker asks outside the lock, and the others go on.
    if (asking_plan_) return false;
    if (plan_.would_wait()) {
        asking_plan_ = true;
        t.what = task::kind::ask_plan;
        return true;
    }
    std::optional<planned_file> next = plan_.next_file();
    if (!next) {
        plan_done_ = true;
        work_.notify_all();  // the workers may be done, and the consumer may wait to learn it
        slot_done_.notify_all();
        return false;
    }
    add_lane(std::move(*next));
    return choose(t, head_only);
}

// Called with the lock held: the next step of `f`, when it may be taken now.
bool ordered_scan::take_from(file_state& f, const std::shared_ptr<file_state>& shared, bool head,
                             task& t) {
    if (f.probing || f.opening) return false;
    if (f.next == file_state::phase::probe) {
        f.probing = true;
        t.what = task::kind::probe;
        t.file = shared;
        return true;
    }
    // One worker waiting on each stream after the first keeps every stream read.
    if (f.is_stream() && f.running >= (head ? how_.stream_ranges : 1)) return false;
    // A stream's ring holds so many ranges besides those already let go; a file keeps
    // to the fixed slots, so that the results made ahead of the consumer stay few.
    const std::uint64_t held = f.file.reader ? f.file.reader->ranges_held() : UINT64_MAX;
    if (f.steps.size() - f.released >= (held < how_.slots ? held : how_.slots)) return false;
    slot* const s = free_slot(f, head);
    if (s == nullptr) return false;
    f.steps.push_back(s);
    t.use = ++s->use;
    ++f.running;
    if (!f.is_stream()) ++file_runs_;
    t.what = task::kind::run;
    t.into = s;
    t.file = shared;
    t.opens = f.next == file_state::phase::open;
    t.starts_file = f.next == file_state::phase::start || t.opens;
    t.has_range = false;
    if (t.opens) {
        // Its size, so its first range, is known once it is open.
        f.opening = true;
        return true;
    }
    if (!f.file.reader) {
        // Only the failed open to say; there is no end to a file that never opened.
        t.ends_file = false;
        f.next = file_state::phase::done;
        return true;
    }
    if (f.next == file_state::phase::start) {
        f.next = f.size >= block_size ? file_state::phase::ranges : file_state::phase::end;
    }
    if (f.next == file_state::phase::ranges) {
        const std::uint64_t left = f.blocks - f.next_block;
        const std::uint64_t length = range_length(f);
        t.has_range = true;
        t.range = {f.next_block, left < length ? left : length};
        f.next_block += t.range.blocks;
        if (f.next_block >= f.blocks) f.next = file_state::phase::end;
    }
    t.ends_file = f.next == file_state::phase::end;
    if (t.ends_file) f.next = file_state::phase::done;
    return true;
}

// Called with the lock held: how many blocks the next range of `f` takes. A file is cut
// into ranges that shrink as its end nears (a share of what is left for each worker), so
// that the workers finish together; they stay short where the ranges searched so far made
// many results, so that the memory of results made ahead stays as it is with short ones.
// A stream's ranges are fixed: its ring was made for them.
std::uint64_t ordered_scan::range_length(const file_state& f) const {
    const std::uint64_t shortest = how_.range_blocks;
    if (f.is_stream()) {
        const std::uint64_t set = f.file.reader->range_bytes() / block_size;
        return set > shortest ? set : shortest;
    }
    if (f.next_block == 0) return first_range_blocks(f.blocks);
    if (workers_ < 2 || f.searched_blocks == 0) return shortest;
    // With files after it in flight, the workers go on to them: its ranges need not
    // shrink for the workers to finish together, and each one fewer is a hand-over less.
    const bool followed = lanes_.back()->files.empty() || lanes_.back()->files.back().get() != &f;
    std::uint64_t length =
        followed ? shortest * most_growth : (f.blocks - f.next_block) / (2 * workers_);
    if (length > shortest * most_growth) length = shortest * most_growth;
    if (f.result_bytes > 0) {
        const std::uint64_t dense = grown_results * f.searched_blocks / f.result_bytes;
        if (length > dense) length = dense;
    }
    return length > shortest ? length : shortest;
}

// The first range of a file of `blocks`: the whole of a small one, as in a tree of them
// the hand-overs, not the reads, set the pace.
std::uint64_t ordered_scan::first_range_blocks(std::uint64_t blocks) const {
    const std::uint64_t shortest = how_.range_blocks;
    if (blocks <= small_file_blocks && blocks <= shortest * small_file_ranges) return blocks;
    return shortest;
}

// Outside the lock, by the worker of a file's first step that opens it: the open, and
// that step as take_from() would have made it for a file opened already. Kept in the
// slot until the step is finished.
void ordered_scan::open_first_step(task& t) {
    slot::open_outcome& out = t.into->opened;
    out.pending = true;
    out.reader = t.file->file.opener->open(out.error, out.identity);
    out.next_block = 0;
    if (!out.reader) {
        // Only the failed open to say; there is no end to a file that never opened.
        out.size = 0;
        out.blocks = 0;
        out.next = file_state::phase::done;
        t.ends_file = false;
        return;
    }
    out.size = out.reader->size();
    out.blocks = (out.size + block_size - 1) / block_size;
    out.next = out.size >= block_size ? file_state::phase::ranges : file_state::phase::end;
    if (out.next == file_state::phase::ranges) {
        t.has_range = true;
        t.range = {0, first_range_blocks(out.blocks)};
        out.next_block = t.range.blocks;
        if (out.next_block >= out.blocks) out.next = file_state::phase::end;
    }
    t.ends_file = out.next == file_state::phase::end;
    if (t.ends_file) out.next = file_state::phase::done;
}

// Called with the lock held, as the first step of a file opened by its worker finishes:
// the file takes what the open gave, and its further ranges may be taken.
void ordered_scan::keep_open_outcome(slot& s, file_state& f) {
    slot::open_outcome& out = s.opened;
    out.pending = false;
    f.file.reader = std::move(out.reader);
    f.file.open_error = std::move(out.error);
    f.file.identity = out.identity;
    f.size = out.size;
    f.blocks = out.blocks;
    f.next_block = out.next_block;
    f.next = out.next;
    f.opening = false;
    if (f.next == file_state::phase::ranges && sleeping_workers_ > 0) work_.notify_all();
}

// Called with the lock held. The fixed slots serve the file being written and, but for
// the last few, the files after it; the slots beyond them serve only streams searched
// ahead (they bring their bytes slowly, side by side), while their results stay small.
ordered_scan::slot* ordered_scan::free_slot(const file_state& f, bool head) {
    std::vector<slot*>* from = nullptr;
    const bool ahead_room =
        f.is_stream() && has_free_ahead() && (head || held_bytes_ < how_.ahead_bytes);
    // A file's ranges may take as many of the slots beyond the fixed ones as there are
    // fixed ones, while the results held stay small: many small files are searched
    // further ahead of the writer, so that one range late does not stop every worker.
    const bool file_room = !f.is_stream() && has_free_ahead() &&
                           files_ahead_ < files_ahead_per_slot * how_.slots &&
                           held_bytes_ < file_ahead_bytes;
    bool for_file = false;
    if (head && free_fixed_count() != 0) {
        from = &free_fixed_;
    } else if (ahead_room) {
        from = &free_ahead_;
    } else if (!head && free_fixed_count() > reserve_) {
        from = &free_fixed_;
    } else if (file_room) {
        from = &free_ahead_;
        for_file = true;
    }
    if (from == nullptr) return nullptr;
    slot* const s = from->empty() ? make_slot(from == &free_fixed_) : from->back();
    if (!from->empty()) from->pop_back();
    s->for_file = for_file;
    if (for_file) ++files_ahead_;
    return s;
}

// Called with the lock held: whether free_slot() would give a file's range a slot, for a
// file that is not the one being written.
bool ordered_scan::slot_for_file_after_head() const {
    if (free_fixed_count() > reserve_) return true;
    return has_free_ahead() && files_ahead_ < files_ahead_per_slot * how_.slots &&
           held_bytes_ < file_ahead_bytes;
}

// Called with the lock held, which it lets go of while the work is done.
void ordered_scan::perform(task& t, std::unique_lock<std::mutex>& lock, range_buffer& scratch,
                           std::unique_ptr<render_scratch>& render, after_unlock& after) {
    switch (t.what) {
        case task::kind::none:
            return;
        case task::kind::run:
            let_go(lock, after);
            if (t.opens) open_first_step(t);
            run_task(t, scratch, render);
            t.into->searched.store(true, std::memory_order_release);
            lock_soon(lock);
            // The consumer may have finished it already, as it watched for it.
            if (t.into->finished_use >= t.use) return;
            // Woken under the lock, the consumer would only wait again for it: it is woken
            // the next time this thread lets go of the lock, which it does anyway.
            if (finish_task(t)) after.wake_consumer = true;
            return;
        case task::kind::probe: {
            let_go(lock, after);
            const std::uint64_t first = t.file->file.reader->wait_for(block_size);
            lock.lock();
            // One shorter than a block is short.
            file_state& f = *t.file;
            f.size = first < block_size ? first : UINT64_MAX;
            f.blocks = first < block_size ? 1 : UINT64_MAX;
            f.next = file_state::phase::start;
            f.probing = false;
            work_.notify_one();  // its ranges may be more than this worker takes
            return;
        }
        case task::kind::ask_lane: {
            let_go(lock, after);
            std::optional<planned_file> next = t.from->members->next_file();
            lock.lock();
            t.from->asking = false;
            if (next) {
                t.from->files.push_back(make_file(std::move(*next)));
                work_.notify_one();
                return;
            }
            t.from->exhausted = true;
            break;
        }
        case task::kind::ask_plan: {
            let_go(lock, after);
            std::optional<planned_file> next = plan_.next_file();
            lock.lock();
            asking_plan_ = false;
            if (next) {
                add_lane(std::move(*next));
                // The others may have gone to sleep while it was asked for.
                if (sleeping_workers_ > 0) after.wake_worker = true;
                return;
            }
            plan_done_ = true;
            break;
        }
    }
    // Nothing more comes, from the plan or a container: the workers may be done, and the
    // consumer may be waiting to learn it.
    work_.notify_all();
    slot_done_.notify_all();
}

void ordered_scan::let_go(std::unique_lock<std::mutex>& lock, after_unlock& after) {
    lock.unlock();
    if (after.wake_worker) work_.notify_one();
    if (after.wake_consumer) slot_done_.notify_one();
    after.wake_worker = false;
    after.wake_consumer = false;
    after.closing.clear();
}

void ordered_scan::run_task(const task& t, range_buffer& scratch,
                            std::unique_ptr<render_scratch>& render) {
    slot& s = *t.into;
    s.starts_file = t.starts_file;
    s.ends_file = t.ends_file;
    s.has_range = t.has_range;
    s.file = t.file;
    if (!t.has_range) return;
    // A file its worker has just opened keeps its reader in the slot until the step ends.
    positional_reader& reader = t.opens ? *s.opened.reader : *t.file->file.reader;
    range_result& result = s.result;
    rendered_texts& texts = s.texts;
    result.range = t.range;
    result.offsets.clear();
    result.unreadable.clear();
    result.headers.clear();
    result.fills.clear();
    texts.report.clear();
    texts.log.clear();
    texts.report_end.clear();
    texts.log_end.clear();
    texts.waiting.clear();
    texts.waiting_state.clear();
    texts.values.clear();
    // The renderer's scratch belongs to the thread, not the slot: slots searched ahead
    // may be many.
    texts.scratch = std::move(render);
    const std::uint64_t end = t.range.first_block + t.range.blocks;
    for (std::uint64_t first = t.range.first_block; first < end; first += piece_blocks) {
        const std::uint64_t blocks = end - first < piece_blocks ? end - first : piece_blocks;
        scratch.scan(reader, {first, blocks}, search_);
        for (const unreadable_run& run : scratch.unreadable())
            add_unreadable(result.unreadable, run);
        if (how_.find_fills) scratch.list_fills(result.fills);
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
    render = std::move(texts.scratch);
}

// The task a file's slot holds, once its range was searched.
ordered_scan::task ordered_scan::task_of(slot& s) {
    task t;
    t.what = task::kind::run;
    t.into = &s;
    t.file = s.file;
    t.starts_file = s.starts_file;
    t.ends_file = s.ends_file;
    t.has_range = s.has_range;
    t.range = s.result.range;
    t.use = s.use;
    t.opens = s.opened.pending;
    return t;
}

// Called with the lock held, once a step's work is done.
bool ordered_scan::finish_task(const task& t) {
    slot& s = *t.into;
    file_state& f = *t.file;
    if (s.opened.pending) keep_open_outcome(s, f);
    const bool was_done = f.next == file_state::phase::done;
    note_stream_end(t);
    s.ready = true;
    s.finished_use = s.use;
    s.held = s.size_of_results();
    held_bytes_ += s.held;
    if (t.has_range) {
        f.searched_blocks += t.range.blocks;
        f.result_bytes += s.held;
    }
    --f.running;
    if (!f.is_stream()) --file_runs_;
    if (how_.release_early && f.is_stream() && !f.written) release_searched(f);
    // A stream that ended lets its container's next member be asked for.
    if (!was_done && f.next == file_state::phase::done) work_.notify_all();
    // The consumer waits for its next step alone: woken for any other, it would only go
    // back to sleep, on the thread every step passes through.
    return is_head_step(&s);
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
    slot& s = *t.into;
    if (size <= first && first != 0) {
        s.has_range = false;
    } else {
        s.ends_file = true;
    }
}

// Called with the lock held, for a stream the consumer has not reached: the bytes of the
// ranges searched are needed by no one but for the tails that headers wait for, which
// the stream keeps aside as they pass, so its reader may go on. A tail still to come, or
// one the stream has no room to keep, holds everything from it on.
void ordered_scan::release_searched(file_state& f) {
    std::uint64_t searched = 0;  // the end of the front ranges searched
    std::size_t ready = 0;
    for (const slot* s : f.steps) {
        if (!s->ready) break;
        if (ready++ < f.seen) continue;
        for (const waiting_note& note : s->texts.waiting) {
            if (note.bytes_at != UINT64_MAX) f.tails.push_back(note.bytes_at);
        }
    }
    f.seen = ready;
    for (std::size_t i = ready; i-- > 0;) {
        if (f.steps[i]->has_range) {
            searched = end_of(f.steps[i]->result);
            break;
        }
    }
    std::uint64_t upto = searched;
    std::size_t left = 0;
    for (const std::uint64_t tail : f.tails) {
        const bool arrived = tail + waiting_note::tail_bytes <= searched;
        if (arrived && f.file.reader->keep(tail, waiting_note::tail_bytes)) continue;
        if (tail < upto) upto = tail;
        f.tails[left++] = tail;
    }
    f.tails.resize(left);
    std::size_t released = 0;
    while (released < ready) {
        const slot* s = f.steps[released];
        if (s->has_range && end_of(s->result) > upto) break;
        ++released;
    }
    if (released <= f.released) return;
    f.released = released;
    if (upto != 0) f.file.reader->release_before(upto);
}

ordered_scan::slot* ordered_scan::head_step() const {
    if (lanes_.empty() || lanes_.front()->files.empty()) return nullptr;
    const file_state& f = *lanes_.front()->files.front();
    return f.steps.empty() ? nullptr : f.steps.front();
}

bool ordered_scan::is_head_step(const slot* s) const {
    for (const std::unique_ptr<lane>& l : lanes_) {
        for (const std::shared_ptr<file_state>& f : l->files) {
            if (!f->steps.empty()) return f->steps.front() == s;
            if (f->next != file_state::phase::done) return false;
        }
        if (!l->exhausted) return false;
    }
    return false;
}

// Called with the lock held: the files and lanes the consumer is done with leave.
void ordered_scan::drop_consumed(leftovers& gone) {
    while (!lanes_.empty()) {
        lane& l = *lanes_.front();
        while (!l.files.empty() && l.files.front()->steps.empty() &&
               l.files.front()->next == file_state::phase::done) {
            gone.files.push_back(std::move(l.files.front()));
            l.files.pop_front();
        }
        if (!l.files.empty() || !l.exhausted) return;
        if (l.passed) --passed_lanes_;
        if (l.passed_as_stream) --passed_streams_;
        gone.lanes.push_back(std::move(lanes_.front()));
        lanes_.pop_front();
    }
}

bool ordered_scan::nothing_to_take() const {
    if (!plan_done_) return false;
    for (std::size_t i = passed_lanes_; i < lanes_.size(); ++i) {
        if (!lanes_[i]->all_taken()) return false;
    }
    return true;
}

// Called with the lock held, for the first lane not yet passed once it has nothing left
// to take: nothing it holds changes again but its steps, written one by one.
void ordered_scan::pass(lane& l) {
    l.passed = true;
    ++passed_lanes_;
    if (!l.streams()) return;
    l.passed_as_stream = true;
    ++passed_streams_;
}

// Called with the lock held: whether every file of the lanes passed was written.
bool ordered_scan::passed_written() const {
    for (std::size_t i = 0; i < passed_lanes_; ++i) {
        for (const std::shared_ptr<file_state>& f : lanes_[i]->files) {
            if (!f->steps.empty()) return false;
        }
    }
    return true;
}

void ordered_scan::worker() {
    range_buffer scratch(piece_blocks);
    std::unique_ptr<render_scratch> render;
    after_unlock after;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (stopping_) break;
        task t;
        if (choose(t, false)) {
            // The writer wakes a worker only when none is awake, so the ones awake wake
            // the others while there is room for more: each wake-up left to the writer
            // costs the thread every step passes through.
            if (sleeping_workers_ > 0 && free_fixed_count() > reserve_) after.wake_worker = true;
            after.closing.swap(closing_);
            perform(t, lock, scratch, render, after);
            continue;
        }
        if (after.wake_consumer || !closing_.empty()) {
            after.closing.swap(closing_);
            let_go(lock, after);
            lock.lock();
            continue;
        }
        if (nothing_to_take()) break;
        ++sleeping_workers_;
        work_.wait(lock);
        --sleeping_workers_;
    }
    // Closed before it counts itself gone: once none runs, the scan may be destroyed.
    after.closing.swap(closing_);
    lock.unlock();
    after.closing.clear();
    lock.lock();
    --running_workers_;
    // The others may be waiting for what this one would have taken; the consumer may
    // be waiting to learn that nothing more comes.
    work_.notify_all();
    slot_done_.notify_all();
    workers_gone_.notify_all();
}

ordered_scan::status ordered_scan::next(scan_step& step, unsigned wait_ms) {
    leftovers gone;  // destroyed after the lock is let go
    std::unique_lock<std::mutex> lock(mutex_, std::defer_lock);
    // Steps found ready behind the last one handed out go without the lock: with many
    // small files, a pass through it for every step kept the workers waiting for it.
    if (taken_next_ < taken_.size()) {
        hand_out(*taken_[taken_next_++], step);
        return status::ready;
    }
    lock_soon(lock);
    bool wake = false;
    for (; releases_due_ > 0; --releases_due_) wake = release_head(gone) || wake;
    if (wake) {
        lock.unlock();
        work_.notify_one();
        lock.lock();
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    bool watched = false;
    for (;;) {
        drop_consumed(gone);
        slot* const s = head_step();
        // A file's step its worker searched, but has not yet given back (it waits for the
        // lock, or lost its processor): the consumer finishes it, as its worker would.
        if (s != nullptr && !s->ready && s->searched.load(std::memory_order_acquire) &&
            !s->file->file.streamed) {
            finish_task(task_of(*s));
        }
        if (s != nullptr && s->ready) {
            hand_out(*s, step);
            if (!step_streamed_) take_ready_behind();
            return status::ready;
        }
        if (lanes_.empty() && plan_done_) return status::finished;
        if (stopping_ && s == nullptr) return status::finished;
        if (!how_.use_pool || running_workers_ == 0) {
            if (s != nullptr) return status::finished;  // cannot happen alone
            task t;
            if (stopping_ || !choose(t, true)) return status::finished;
            if (!own_scratch_) own_scratch_ = std::make_unique<range_buffer>(piece_blocks);
            perform(t, lock, *own_scratch_, own_render_, own_after_);
            continue;
        }
        // A file's range being searched is done within some hundred microseconds: the
        // consumer watches for it a moment before it sleeps, as being woken costs about
        // as long again, on the thread every step passes through. Not on a few cores, nor
        // in a file whose ranges made many results (their text takes the workers far
        // longer): there watching would only take a processor from them.
        if (!watched && workers_ >= watching_workers && s != nullptr &&
            !lanes_.front()->files.front()->file.streamed &&
            lanes_.front()->files.front()->result_bytes < watched_results) {
            watched = true;
            lock.unlock();
            for (int tries = 0; tries < watch_tries; ++tries) {
                if (s->searched.load(std::memory_order_acquire)) break;
                pause();
            }
            lock_soon(lock);
            continue;
        }
        if (slot_done_.wait_until(lock, deadline) == std::cv_status::timeout) {
            drop_consumed(gone);
            const slot* const arrived = head_step();
            if (arrived == nullptr || !arrived->ready) return status::waiting;
        }
    }
}

void ordered_scan::hand_out(slot& s, scan_step& step) {
    step_streamed_ = s.file->file.streamed;
    step.starts_file = s.starts_file;
    step.ends_file = s.ends_file;
    step.file = &s.file->file;
    step.file_size = s.file->size;
    step.range = s.has_range ? &s.result : nullptr;
    step.texts = &s.texts;
}

// Called with the lock held, once the head step was handed out: the steps of files
// after it in order that are ready already, up to a few, for the next calls to hand out
// without the lock. A stream's step ends them, as its reader may wait for its room.
void ordered_scan::take_ready_behind() {
    taken_.clear();
    taken_next_ = 0;
    bool first = true;  // the head step itself, handed out already
    for (const std::unique_ptr<lane>& l : lanes_) {
        for (const std::shared_ptr<file_state>& f : l->files) {
            if (f->file.streamed) return;
            for (slot* const s : f->steps) {
                if (first) {
                    first = false;
                    continue;
                }
                if (!s->ready && s->searched.load(std::memory_order_acquire)) {
                    finish_task(task_of(*s));
                }
                if (!s->ready || taken_.size() == taken_together) return;
                taken_.push_back(s);
            }
            if (f->next != file_state::phase::done) return;
        }
        if (!l->exhausted) return;
    }
}

void ordered_scan::release() {
    if (!step_streamed_) {
        ++releases_due_;
        return;
    }
    leftovers gone;
    bool wake = false;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        wake = release_head(gone);
    }
    // A slot came free for one worker (who wakes the next if there is more to take).
    if (wake) work_.notify_one();
}

// Called with the lock held: the consumer is done with its step. Whether a worker should
// be woken for the slot that came free.
bool ordered_scan::release_head(leftovers& gone) {
    slot* const s = head_step();
    file_state& f = *s->file;
    // The ranges after this one start at its end; a stream may let go of what is before.
    if (s->has_range && f.file.streamed) {
        f.file.reader->release_before(end_of(s->result));
    }
    f.written = true;
    f.steps.pop_front();
    if (f.released > 0) --f.released;
    held_bytes_ -= s->held;
    if (s->for_file) --files_ahead_;
    std::shared_ptr<file_state> done = std::move(s->file);
    s->recycle();
    (s->fixed ? free_fixed_ : free_ahead_).push_back(s);
    drop_consumed(gone);
    // A file's last step closes it: the next worker does that outside the lock, off the
    // thread every step passes through. Without workers the consumer does, once it has
    // let go of the lock.
    if (how_.use_pool && running_workers_ > 0) {
        for (std::shared_ptr<file_state>& file : gone.files) closing_.push_back(std::move(file));
        gone.files.clear();
        closing_.push_back(std::move(done));
    } else {
        gone.files.push_back(std::move(done));
    }
    // A worker on a file's range takes the slot once done; one on a stream may wait
    // long for its bytes.
    return sleeping_workers_ > 0 && file_runs_ == 0;
}

}  // namespace zorvane
