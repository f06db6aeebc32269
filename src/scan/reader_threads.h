// Threads for jobs that each last as long as a stream does (a spool's reader): one whose
// job ended takes the next, so a run over thousands of small members starts as many
// threads as streams are read at once, not one a member. Each thread started and ended
// maps and unmaps its stack, which stops every processor running one of the run's threads.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace zorvane {

class reader_threads {
  public:
    using ticket = std::uint64_t;

    reader_threads();
    // Waits for the threads that are idle; one still inside a job (a read of a pipe that
    // stopped answering) is left to end on its own, holding only the shared state.
    ~reader_threads();
    reader_threads(const reader_threads&) = delete;
    reader_threads& operator=(const reader_threads&) = delete;

    // Runs `job` on an idle thread, or on a new one when none is idle.
    ticket start(std::function<void()> job);
    // Returns once the job has ended and what it held has been let go of.
    void wait(ticket job);
    // How many threads were started so far.
    std::size_t started() const;

  private:
    struct shared;
    std::shared_ptr<shared> shared_;
    std::vector<std::thread> threads_;  // under the shared state's lock
};

}  // namespace zorvane
