// The comparison's sort of more records than it keeps in memory: in order whatever the
// number of runs, and a temporary folder that cannot be written is a failure that says so.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "driver/compare_sort.h"
#include "support/run_tool.h"

namespace zorvane {
namespace {

struct numbered {
    std::uint32_t key;
    std::uint32_t order;
};
struct by_key_then_order {
    bool operator()(const numbered& x, const numbered& y) const {
        return x.key != y.key ? x.key < y.key : x.order < y.order;
    }
};
using numbered_sort = record_sort<numbered, by_key_then_order>;

std::vector<numbered> shuffled(std::size_t count) {
    std::mt19937 random(5);
    std::vector<numbered> records;
    for (std::size_t i = 0; i < count; ++i) {
        records.push_back(
            {static_cast<std::uint32_t>(random() % 1000), static_cast<std::uint32_t>(i)});
    }
    return records;
}

// In memory alone, from a few runs, and from more runs than one merge takes at once.
TEST(CompareSort, GivesEveryRecordInOrderWhateverTheRuns) {
    struct sort_case {
        const char* what;
        std::size_t records;
        std::size_t memory;
    };
    const sort_case cases[] = {
        {"in memory", 1000, 1 << 20},
        {"a few runs", 5000, 16 * 1024},
        {"runs merged twice", 200000, 16 * 1024},
        {"nothing", 0, 1024},
    };
    for (const sort_case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<numbered> records = shuffled(c.records);
        numbered_sort sort(c.memory);
        for (const numbered& r : records) sort.push(r);
        sort.finish();
        std::vector<numbered> expected = records;
        std::sort(expected.begin(), expected.end(), by_key_then_order());
        numbered got{};
        std::size_t i = 0;
        while (sort.next(got)) {
            ASSERT_LT(i, expected.size());
            ASSERT_EQ(got.key, expected[i].key) << i;
            ASSERT_EQ(got.order, expected[i].order) << i;
            ++i;
        }
        EXPECT_EQ(i, expected.size());
        EXPECT_FALSE(sort.failed());
        EXPECT_EQ(sort.size(), records.size());
    }
}

#ifndef _WIN32
// Windows finds its temporary folder by other names than TMPDIR.
TEST(CompareSort, AMissingTemporaryFolderIsAFailureWithItsReason) {
    const testing::temp_dir dir;
    const char* old = std::getenv("TMPDIR");
    const std::string kept = old != nullptr ? old : "";
    ::setenv("TMPDIR", dir.file("missing").c_str(), 1);
    numbered_sort sort(16 * 1024);
    for (const numbered& r : shuffled(5000)) sort.push(r);
    sort.finish();
    numbered got{};
    EXPECT_FALSE(sort.next(got));
    EXPECT_TRUE(sort.failed());
    EXPECT_EQ(sort.failure(), "TMPDIR " + dir.file("missing") + ": No such file or directory");
    if (old != nullptr) {
        ::setenv("TMPDIR", kept.c_str(), 1);
    } else {
        ::unsetenv("TMPDIR");
    }
}
#endif

}  // namespace
}  // namespace zorvane
