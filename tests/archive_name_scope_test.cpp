// While an archive's headers are read, the thread's locale is UTF-8 so that the library
// gives multibyte names; around it, the thread's own locale is untouched. Scopes come and
// go on every header of every archive, on many threads at once, nested where a member is
// an archive itself.
#include <gtest/gtest.h>

#include <clocale>
#include <cstddef>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/archive_names.h"

namespace zorvane::testing {
namespace {

#if defined(_WIN32)
TEST(ArchiveNameScope, IsNotNeededOnWindows) {
    GTEST_SKIP() << "names come from the library's UTF-16 there";
}
#else

// Whether the calling thread's locale holds multibyte characters.
bool thread_is_utf8() {
    return MB_CUR_MAX > 1;
}

// Opens `depth` scopes one inside the other, and says at each level whether the thread
// was UTF-8 inside it and, once it closed, whether the thread was as before.
void nest(std::size_t depth, std::vector<int>& inside, std::vector<int>& after) {
    if (depth == 0) return;
    const bool before = thread_is_utf8();
    {
        const platform::archive_name_scope scope;
        inside.push_back(thread_is_utf8() ? 1 : 0);
        nest(depth - 1, inside, after);
        inside.push_back(thread_is_utf8() ? 1 : 0);
    }
    after.push_back(thread_is_utf8() == before ? 1 : 0);
}

TEST(ArchiveNameScope, IsUtf8InsideAndTheThreadsOwnAfterAtEveryDepth) {
    ASSERT_FALSE(thread_is_utf8()) << "the tests run in the C locale";
    struct depth_case {
        std::size_t depth;
        int rounds;
    };
    for (const depth_case c :
         {depth_case{1, 1}, depth_case{1, 500}, depth_case{2, 3}, depth_case{4, 200}}) {
        SCOPED_TRACE(c.depth);
        for (int round = 0; round < c.rounds; ++round) {
            std::vector<int> inside;
            std::vector<int> after;
            nest(c.depth, inside, after);
            ASSERT_EQ(inside, std::vector<int>(2 * c.depth, 1)) << "round " << round;
            ASSERT_EQ(after, std::vector<int>(c.depth, 1)) << "round " << round;
        }
        EXPECT_FALSE(thread_is_utf8());
    }
}

TEST(ArchiveNameScope, ServesManyThreadsAtOnceWithoutTouchingTheOthers) {
    constexpr std::size_t threads = 8;
    constexpr int rounds = 2000;
    std::vector<int> good(threads, 0);
    std::vector<std::thread> running;
    for (std::size_t t = 0; t < threads; ++t) {
        running.emplace_back([t, &good] {
            for (int round = 0; round < rounds; ++round) {
                std::vector<int> inside;
                std::vector<int> after;
                nest(1 + static_cast<std::size_t>(round % 3), inside, after);
                const bool all_inside = inside == std::vector<int>(inside.size(), 1);
                const bool all_after = after == std::vector<int>(after.size(), 1);
                if (all_inside && all_after && !thread_is_utf8()) ++good[t];
            }
        });
    }
    for (std::thread& t : running) t.join();
    EXPECT_EQ(good, std::vector<int>(threads, rounds));
    EXPECT_FALSE(thread_is_utf8());
}

#endif

}  // namespace
}  // namespace zorvane::testing
