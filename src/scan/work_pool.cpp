// A plain job queue over threads started as the jobs need them.
#include "scan/work_pool.h"

#include "platform/processors.h"

namespace zorvane {

work_pool::~work_pool() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
}

void work_pool::submit(std::function<void()> job) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        jobs_.push_back(std::move(job));
        // Started under the lock, so that two jobs at once start no more than they need;
        // the new thread waits for the lock before it looks at the queue.
        if (jobs_.size() > idle_ && threads_.size() < workers_) {
            if (threads_.empty()) threads_.reserve(workers_);
            threads_.emplace_back([this] { work(); });
            return;
        }
    }
    wake_.notify_one();
}

std::size_t work_pool::started() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return threads_.size();
}

void work_pool::work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (jobs_.empty()) {
            if (closing_) return;
            ++idle_;
            wake_.wait(lock, [this] { return closing_ || !jobs_.empty(); });
            --idle_;
            continue;
        }
        {
            // Run, and let go of, outside the lock.
            std::function<void()> job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            job();
        }
        lock.lock();
    }
}

std::size_t processor_count() {
    return platform::usable_processors();
}

}  // namespace zorvane
