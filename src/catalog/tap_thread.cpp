#include "catalog/tap_thread.h"

#include <utility>

namespace zorvane::catalog {
namespace {

// Records made ahead of the database: enough to keep the writer going through a commit.
constexpr std::size_t most_queued_bytes = 4 * 1024 * 1024;
// Records written one after another travel together, up to this much.
constexpr std::size_t joined_bytes = 64 * 1024;
// Items kept for the writer to fill again; more than the queue holds at its busiest is
// memory kept for nothing.
constexpr std::size_t most_spent_items = 64;

}  // namespace

tap_thread::tap_thread(record_tap& tap, text_writer& out)
    : tap_(tap), out_(out), thread_([this] { run(); }) {}

bool tap_thread::write(const void* bytes, std::size_t size) {
    item next = reused();
    next.what = item::kind::bytes;
    next.bytes.assign(static_cast<const char*>(bytes), size);
    push(std::move(next), size);
    return !output_failed();
}

void tap_thread::input_starts(input_note note) {
    // Not a reused item: a note counts nothing against the queue's bound, so one that
    // kept the room of the records it carried before would hold it unseen, a note per
    // input in a queue of many small files.
    push({item::kind::note, std::string(), std::move(note)}, 0);
}

// On the writer's thread: an item the thread gave back, its buffers emptied here, where
// they were made.
tap_thread::item tap_thread::reused() {
    if (spare_.empty()) {
        const std::lock_guard<std::mutex> hold(mutex_);
        spare_.swap(spent_);
    }
    if (spare_.empty()) return item{item::kind::bytes, std::string(), {}};
    item next = std::move(spare_.back());
    spare_.pop_back();
    next.bytes.clear();
    next.counted = 0;
    return next;
}

// On the thread, with the lock held.
void tap_thread::give_back(item&& done) {
    if (done.what != item::kind::bytes) return;
    if (spent_.size() >= most_spent_items) return;
    spent_.push_back(std::move(done));
}

void tap_thread::replay(std::shared_ptr<const replayed_files> files, bool containers_checked) {
    item next{item::kind::replayed, std::string(), {}, std::move(files)};
    next.note.containers_checked = containers_checked;
    const std::size_t size = next.replayed->records.size();
    push(std::move(next), size);
}

void tap_thread::give_replayed(const replayed_files& files, bool containers_checked) {
    std::size_t from = 0;
    for (const replayed_files::file& file : files.files) {
        input_note note;
        note.path = file.path;
        note.identity = file.identity;
        note.replayed = true;
        note.containers_checked = containers_checked;
        note.input_id = file.input_id;
        tap_.input_starts(std::move(note));
        tap_.write(files.records.data() + from, file.records_end - from);
        from = file.records_end;
    }
}

void tap_thread::commit() {
    push({item::kind::commit, std::string(), {}}, 0);
}

void tap_thread::push(item&& next, std::size_t size) {
    std::unique_lock<std::mutex> hold(mutex_);
    changed_.wait(hold, [&] { return queued_bytes_ < most_queued_bytes || ending_; });
    queued_bytes_ += size;
    next.counted = size;
    // The thread waits only on an empty queue: a wake for every record cost more than the
    // record's own work.
    const bool was_empty = queue_.empty();
    if (next.what == item::kind::bytes && !was_empty && queue_.back().what == item::kind::bytes &&
        queue_.back().bytes.size() < joined_bytes) {
        queue_.back().bytes.append(next.bytes);
        queue_.back().counted += size;
        spare_.push_back(std::move(next));
        return;
    }
    queue_.push_back(std::move(next));
    if (was_empty) changed_.notify_all();
}

void tap_thread::run() {
    std::string why;
    if (!tap_.open(why)) {
        open_failure_ = why;
        output_failed_.store(true, std::memory_order_relaxed);
        drop_all();
        return;
    }
    std::unique_lock<std::mutex> hold(mutex_);
    // The thread takes the whole queue at once, and the two exchange their storage: a
    // list of nodes made by the writer and freed here cost a heap lock shared with it.
    std::vector<item> taken;
    for (;;) {
        // Whatever has ended is committed while the records wait for the scan.
        if (queue_.empty() && !ending_) {
            hold.unlock();
            tap_.commit();
            hold.lock();
        }
        changed_.wait(hold, [&] { return !queue_.empty() || ending_; });
        if (queue_.empty()) {
            hold.unlock();
            tap_.finish();
            return;
        }
        taken.swap(queue_);
        for (item& next : taken) {
            // The writer waits only on a full queue.
            const bool was_full = queued_bytes_ >= most_queued_bytes;
            queued_bytes_ -= next.counted;
            if (was_full && queued_bytes_ < most_queued_bytes) changed_.notify_all();
            hold.unlock();
            take(next);
            hold.lock();
            give_back(std::move(next));
        }
        taken.clear();
    }
}

void tap_thread::take(item& next) {
    switch (next.what) {
        case item::kind::bytes:
            tap_.write(next.bytes.data(), next.bytes.size());
            break;
        case item::kind::note:
            tap_.input_starts(std::move(next.note));
            break;
        case item::kind::replayed:
            give_replayed(*next.replayed, next.note.containers_checked);
            break;
        case item::kind::commit:
            tap_.commit();
            break;
    }
    if (out_.failed()) output_failed_.store(true, std::memory_order_relaxed);
}

// The records of a run into a catalogue that could not be opened go nowhere: the run
// stops as it would have before its first record.
void tap_thread::drop_all() {
    std::unique_lock<std::mutex> hold(mutex_);
    for (;;) {
        changed_.wait(hold, [&] { return !queue_.empty() || ending_; });
        if (queue_.empty()) return;
        const bool was_full = queued_bytes_ >= most_queued_bytes;
        for (const item& dropped : queue_) queued_bytes_ -= dropped.counted;
        queue_.clear();
        if (was_full && queued_bytes_ < most_queued_bytes) changed_.notify_all();
    }
}

void tap_thread::finish() {
    {
        const std::lock_guard<std::mutex> hold(mutex_);
        if (ending_) return;
        ending_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

}  // namespace zorvane::catalog
