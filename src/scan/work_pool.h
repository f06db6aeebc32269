// The run's worker threads: started by the driver and shared by every scan of the run,
// so one --jobs budget covers a parallel single-file scan and a scan of many files.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace zorvane {

class work_pool {
  public:
    // No threads at all for 0 workers: callers then do the work themselves. A thread
    // starts only for a job no idle thread can take, up to `workers`: a run that gives
    // the pool nothing to do (a catalogued tree that did not change, a path that does
    // not open) never pays for them, nor a batch of few jobs for more than it needs.
    explicit work_pool(std::size_t workers) : workers_(workers) {}
    ~work_pool();
    work_pool(const work_pool&) = delete;
    work_pool& operator=(const work_pool&) = delete;

    std::size_t workers() const { return workers_; }
    void submit(std::function<void()> job);

    // How many threads were started so far.
    std::size_t started();

  private:
    void work();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool closing_ = false;
    std::size_t workers_;
    std::size_t idle_ = 0;  // threads waiting for a job
    std::vector<std::thread> threads_;
};

// The number of processors, at least 1.
std::size_t processor_count();

}  // namespace zorvane
