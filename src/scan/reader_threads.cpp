// One queue of jobs; a job is let go of before it is told ended, so that a stream's last
// owner is the one that waits for it, as with a thread joined.
#include "scan/reader_threads.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

namespace zorvane {

struct reader_threads::shared {
    struct queued {
        ticket id;
        std::function<void()> job;
    };

    std::mutex mutex;
    std::condition_variable wake;   // for idle threads: a job, or the end
    std::condition_variable ended;  // a job ended, or a thread did
    std::deque<queued> jobs;
    std::vector<ticket> unfinished;  // queued or running
    ticket last = 0;
    std::size_t idle = 0;
    std::size_t waiting = 0;  // for a job's end: told only then, as most are never waited for
    bool closing = false;
    // By thread: inside a job, and returned for good.
    std::vector<bool> busy;
    std::vector<bool> gone;

    void work(std::size_t index);
};

void reader_threads::shared::work(std::size_t index) {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        if (jobs.empty()) {
            if (closing) break;
            ++idle;
            wake.wait(lock, [this] { return closing || !jobs.empty(); });
            --idle;
            continue;
        }
        const ticket id = jobs.front().id;
        {
            std::function<void()> job = std::move(jobs.front().job);
            jobs.pop_front();
            busy[index] = true;
            lock.unlock();
            job();
        }
        lock.lock();
        busy[index] = false;
        unfinished.erase(std::find(unfinished.begin(), unfinished.end(), id));
        if (waiting > 0) ended.notify_all();
    }
    gone[index] = true;
    ended.notify_all();
}

reader_threads::reader_threads() : shared_(std::make_shared<shared>()) {}

reader_threads::~reader_threads() {
    shared& s = *shared_;
    std::unique_lock<std::mutex> lock(s.mutex);
    s.closing = true;
    s.wake.notify_all();
    const auto settled = [&s] {
        for (std::size_t i = 0; i < s.gone.size(); ++i) {
            if (!s.gone[i] && !s.busy[i]) return false;
        }
        return true;
    };
    s.ended.wait(lock, settled);
    const std::vector<bool> gone = s.gone;
    lock.unlock();
    for (std::size_t i = 0; i < threads_.size(); ++i) {
        if (gone[i]) {
            threads_[i].join();
        } else {
            threads_[i].detach();
        }
    }
}

reader_threads::ticket reader_threads::start(std::function<void()> job) {
    shared& s = *shared_;
    std::unique_lock<std::mutex> lock(s.mutex);
    const ticket id = ++s.last;
    s.jobs.push_back({id, std::move(job)});
    s.unfinished.push_back(id);
    if (s.jobs.size() <= s.idle) {
        // Woken after the lock is let go, so that the thread does not wake only to wait
        // for it.
        lock.unlock();
        s.wake.notify_one();
        return id;
    }
    // Started under the lock, so that jobs started at once start no more than they need;
    // the new thread waits for the lock before it looks at the queue.
    const std::size_t index = threads_.size();
    s.busy.push_back(false);
    s.gone.push_back(false);
    threads_.emplace_back([state = shared_, index] { state->work(index); });
    return id;
}

void reader_threads::wait(ticket job) {
    shared& s = *shared_;
    std::unique_lock<std::mutex> lock(s.mutex);
    ++s.waiting;
    s.ended.wait(lock, [&s, job] {
        return std::find(s.unfinished.begin(), s.unfinished.end(), job) == s.unfinished.end();
    });
    --s.waiting;
}

std::size_t reader_threads::started() const {
    const std::lock_guard<std::mutex> lock(shared_->mutex);
    return threads_.size();
}

}  // namespace zorvane
