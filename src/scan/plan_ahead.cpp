// One thread asks the inner plan; the scan's workers take what it found, in order.
#include "scan/plan_ahead.h"

#include <utility>

namespace zorvane {

plan_ahead::plan_ahead(scan_plan& inner, std::size_t ahead)
    : inner_(inner), ahead_(ahead > 0 ? ahead : 1), asker_([this] { ask_ahead(); }) {}

plan_ahead::~plan_ahead() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    room_.notify_one();
    asker_.join();
}

// Once the queue is full the asking thread sleeps until half of it has gone, then fills
// it again: woken for every file taken, it cost the scan a wake-up per file, made while
// the scan's own lock was held.
void plan_ahead::ask_ahead() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (!stopping_ && (ready_.size() >= ahead_ || asking_)) {
            asker_sleeps_ = true;
            room_.wait(lock,
                       [this] { return stopping_ || (!asking_ && ready_.size() <= ahead_ / 2); });
            asker_sleeps_ = false;
        }
        if (stopping_ || inner_done_) return;
        asking_ = true;
        lock.unlock();
        std::optional<planned_file> file = inner_.next_file();
        lock.lock();
        asking_ = false;
        if (!file) {
            inner_done_ = true;
            arrived_.notify_all();
            return;
        }
        ready_.push_back(std::move(*file));
        arrived_.notify_one();
    }
}

std::optional<planned_file> plan_ahead::next_file() {
    std::unique_lock<std::mutex> lock(mutex_);
    // With nothing ready and no question under way (the thread has not yet run: a new
    // thread takes longer to start on an idle machine than most questions take), this
    // thread asks itself rather than wait for it.
    if (ready_.empty() && !inner_done_ && !asking_) return ask_here(lock);
    arrived_.wait(lock, [this] { return inner_done_ || !ready_.empty(); });
    if (ready_.empty()) return std::nullopt;
    planned_file file = std::move(ready_.front());
    ready_.pop_front();
    const bool wake = asker_sleeps_ && ready_.size() <= ahead_ / 2;
    lock.unlock();
    if (wake) room_.notify_one();
    return file;
}

std::optional<planned_file> plan_ahead::ask_here(std::unique_lock<std::mutex>& lock) {
    asking_ = true;
    lock.unlock();
    std::optional<planned_file> file = inner_.next_file();
    lock.lock();
    asking_ = false;
    if (!file) inner_done_ = true;
    const bool wake = asker_sleeps_;
    lock.unlock();
    // The thread may go on: it waited for the question, or it ends.
    if (wake) room_.notify_one();
    arrived_.notify_all();
    return file;
}

bool plan_ahead::would_wait() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return ready_.empty() && !inner_done_;
}

}  // namespace zorvane
