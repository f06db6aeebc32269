// Asks a plan for its files on a thread of its own, a bounded number ahead of the scan.
// A plan that walks directories and opens each file costs tens of microseconds per file,
// which the ordered scan would otherwise spend inside its critical section, where every
// worker and the writer wait for it: with many small files that alone was a third of
// the run.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "scan/ordered_scan.h"

namespace zorvane {

class plan_ahead final : public scan_plan {
  public:
    // `inner` must outlive this; it is asked from one thread at a time (the one started
    // here, or the scan's when nothing is ready and that one is not asking), and no more
    // than `ahead` (at least 1) of its files wait, opened, for the scan.
    plan_ahead(scan_plan& inner, std::size_t ahead);
    // Stops asking; waits for the question under way, if any, to be answered.
    ~plan_ahead() override;
    plan_ahead(const plan_ahead&) = delete;
    plan_ahead& operator=(const plan_ahead&) = delete;

    // The inner plan's files in its order; waits for the next when none is ready.
    std::optional<planned_file> next_file() override;
    bool would_wait() override;

  private:
    void ask_ahead();
    std::optional<planned_file> ask_here(std::unique_lock<std::mutex>& lock);

    scan_plan& inner_;
    const std::size_t ahead_;
    std::mutex mutex_;
    std::condition_variable room_;     // the asking thread waits for it
    std::condition_variable arrived_;  // next_file() waits for it
    std::deque<planned_file> ready_;
    bool asker_sleeps_ = false;  // it is woken only when it sleeps and has room to fill
    bool asking_ = false;        // the inner plan is being asked, on either thread
    bool inner_done_ = false;
    bool stopping_ = false;
    std::thread asker_;  // last: started once everything else is set up
};

}  // namespace zorvane
