// The threads that streams' readers take turns on: one after another they share one
// thread, at once each has its own, a job waited for has let go of what it held, and one
// stuck when the threads end is left to finish on its own.
#include "scan/reader_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace zorvane {
namespace {

// A gate jobs wait at until it opens.
struct gate {
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t arrived = 0;
    bool open = false;

    void arrive_and_wait_open() {
        std::unique_lock<std::mutex> lock(mutex);
        ++arrived;
        changed.notify_all();
        changed.wait(lock, [this] { return open; });
    }
    void wait_arrived(std::size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this, count] { return arrived >= count; });
    }
    void let_through() {
        const std::lock_guard<std::mutex> lock(mutex);
        open = true;
        changed.notify_all();
    }
};

TEST(ReaderThreads, StreamsOneAfterAnotherShareOneThread) {
    reader_threads threads;
    std::atomic<int> ran{0};
    for (int i = 0; i < 300; ++i) {
        const reader_threads::ticket job = threads.start([&ran] { ++ran; });
        threads.wait(job);
        ASSERT_EQ(ran.load(), i + 1);
    }
    EXPECT_EQ(threads.started(), 1u);
}

TEST(ReaderThreads, JobsAtOnceEachHaveAThreadAndAreReusedAfter) {
    reader_threads threads;
    constexpr std::size_t at_once = 6;
    for (int round = 0; round < 3; ++round) {
        gate all_in;
        std::vector<reader_threads::ticket> jobs;
        for (std::size_t i = 0; i < at_once; ++i)
            jobs.push_back(threads.start([&all_in] { all_in.arrive_and_wait_open(); }));
        // Each waits for the others: they can only all arrive on threads of their own.
        all_in.wait_arrived(at_once);
        all_in.let_through();
        for (const reader_threads::ticket job : jobs) threads.wait(job);
    }
    EXPECT_EQ(threads.started(), at_once);
}

TEST(ReaderThreads, AJobWaitedForHasLetGoOfWhatItHeld) {
    reader_threads threads;
    for (int i = 0; i < 50; ++i) {
        auto held = std::make_shared<int>(i);
        const std::weak_ptr<int> watch = held;
        const reader_threads::ticket job = threads.start([kept = std::move(held)] { (void)*kept; });
        threads.wait(job);
        ASSERT_TRUE(watch.expired()) << "job " << i;
    }
}

TEST(ReaderThreads, AJobStuckAtTheEndIsLeftToFinishOnItsOwn) {
    auto stuck = std::make_shared<gate>();
    auto finished = std::make_shared<std::atomic<bool>>(false);
    {
        reader_threads threads;
        threads.start([stuck, finished] {
            stuck->arrive_and_wait_open();
            finished->store(true);
        });
        stuck->wait_arrived(1);
        const reader_threads::ticket quick = threads.start([] {});
        threads.wait(quick);
    }  // returns with the first job still inside its wait
    EXPECT_FALSE(finished->load());
    stuck->let_through();
    while (!finished->load()) std::this_thread::yield();
}

}  // namespace
}  // namespace zorvane
