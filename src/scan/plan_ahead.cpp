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

void plan_ahead::ask_ahead() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        room_.wait(lock, [this] { return stopping_ || ready_.size() < ahead_; });
        if (stopping_) return;
        lock.unlock();
        std::optional<planned_file> file = inner_.next_file();
        lock.lock();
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
    arrived_.wait(lock, [this] { return inner_done_ || !ready_.empty(); });
    if (ready_.empty()) return std::nullopt;
    planned_file file = std::move(ready_.front());
    ready_.pop_front();
    lock.unlock();
    room_.notify_one();
    return file;
}

}  // namespace zorvane
