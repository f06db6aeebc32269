#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "scan/plan_ahead.h"

namespace zorvane {
namespace {

// Files named "0", "1", ... that never open, counting how many were asked for.
class counting_plan final : public scan_plan {
  public:
    explicit counting_plan(std::size_t files) : files_(files) {}
    std::optional<planned_file> next_file() override {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (asked_ == files_) return std::nullopt;
        planned_file file{std::to_string(asked_++), nullptr, "no such file"};
        changed_.notify_all();
        return file;
    }
    // Waits until `count` files were asked for, or all of them.
    std::size_t wait_for(std::size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return asked_ >= count || asked_ == files_; });
        return asked_;
    }
    std::size_t asked() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return asked_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    const std::size_t files_;
    std::size_t asked_ = 0;
};

TEST(PlanAhead, HandsOverEveryFileInTheInnerOrderThenStaysDone) {
    for (const std::size_t ahead :
         {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{4}}) {
        counting_plan inner(50);
        plan_ahead plan(inner, ahead);
        for (std::size_t i = 0; i < 50; ++i) {
            const std::optional<planned_file> file = plan.next_file();
            ASSERT_TRUE(file) << i << " of 50, " << ahead << " ahead";
            EXPECT_EQ(file->path, std::to_string(i));
            EXPECT_EQ(file->open_error, "no such file");
        }
        EXPECT_FALSE(plan.next_file());
        EXPECT_FALSE(plan.next_file());
    }
}

// Opened files wait ahead of the scan, so how many there are is bounded: the walk of a
// huge tree must not hold thousands of descriptors.
TEST(PlanAhead, AsksNoFurtherAheadThanAllowedAndStopsWhenDestroyed) {
    counting_plan inner(1000);
    {
        plan_ahead plan(inner, 3);
        for (int i = 0; i < 5; ++i) ASSERT_TRUE(plan.next_file());
        // The asker refills only once half the queue has gone, so it may rest with two
        // of the three waiting.
        EXPECT_GE(inner.wait_for(5 + 2), 5u + 2u);
    }
    EXPECT_GE(inner.asked(), 5u + 2u);
    EXPECT_LE(inner.asked(), 5u + 3u);
}

// Files that come only as the test lets them: the first `allowed`, then the end.
class gated_plan final : public scan_plan {
  public:
    std::optional<planned_file> next_file() override {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return asked_ < allowed_ || ended_; });
        if (asked_ == allowed_) return std::nullopt;
        return planned_file{std::to_string(asked_++), nullptr, "no such file"};
    }
    void allow(std::size_t files) {
        const std::lock_guard<std::mutex> lock(mutex_);
        allowed_ = files;
        changed_.notify_all();
    }
    void end() {
        const std::lock_guard<std::mutex> lock(mutex_);
        ended_ = true;
        changed_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t allowed_ = 0;
    std::size_t asked_ = 0;
    bool ended_ = false;
};

// The scan asks inside its lock only when a file is ready or the walk has ended: a
// question that waited there held up every worker and the writer.
TEST(PlanAhead, WouldWaitOnlyWhileNoFileIsReadyAndMoreMayCome) {
    gated_plan inner;
    plan_ahead plan(inner, 4);
    EXPECT_TRUE(plan.would_wait());
    inner.allow(1);
    while (plan.would_wait()) std::this_thread::yield();
    const std::optional<planned_file> first = plan.next_file();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->path, "0");
    EXPECT_TRUE(plan.would_wait());
    inner.end();
    while (plan.would_wait()) std::this_thread::yield();
    EXPECT_FALSE(plan.next_file());
    EXPECT_FALSE(plan.would_wait());
}

}  // namespace
}  // namespace zorvane
