// A plain job queue over a fixed set of threads.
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
        // Started under the lock, so that two first jobs start them once; each waits for
        // the lock before it looks at the queue.
        if (threads_.empty() && workers_ != 0) {
            threads_.reserve(workers_);
            for (std::size_t i = 0; i < workers_; ++i) threads_.emplace_back([this] { work(); });
        }
    }
    wake_.notify_one();
}

void work_pool::work() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return closing_ || !jobs_.empty(); });
            if (jobs_.empty()) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
    }
}

std::size_t processor_count() {
    return platform::usable_processors();
}

}  // namespace zorvane
