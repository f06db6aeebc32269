/*
 * Checks that aligned_buffer gives page-aligned memory, writable to its last byte, at sizes from
 * zero to 64 MiB, and that a move, by construction or by assignment, passes on the same memory and
 * leaves the source null.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "io/aligned_buffer.h"

namespace zorvane {
namespace {

bool page_aligned(const void* p) {
    return reinterpret_cast<std::uintptr_t>(p) % aligned_buffer::alignment == 0;
}

TEST(AlignedBuffer, EverySizeStartsOnAPageAndIsWholeUsable) {
    // Several at once, so one lucky page-aligned heap block cannot hide a misaligned one.
    std::vector<aligned_buffer> held;
    // Size zero must still give a non-null, aligned pointer; 4097 is one byte past 4096, so it
    // ends off a round size.
    for (const std::size_t size :
         {std::size_t{0}, std::size_t{1}, std::size_t{17}, std::size_t{4096}, std::size_t{4097},
          std::size_t{256 * 1024 + 512}, std::size_t{64 << 20}}) {
        aligned_buffer buffer(size);
        ASSERT_NE(buffer.data(), nullptr) << size;
        EXPECT_TRUE(page_aligned(buffer.data())) << size;
        EXPECT_EQ(buffer.size(), size);
        // With size zero, size - 1 would wrap round to a huge index, so no byte is touched.
        if (size > 0) {
            std::memset(buffer.data(), 0xA5, size);
            EXPECT_EQ(buffer.data()[size - 1], 0xA5);
        }
        held.push_back(std::move(buffer));
    }
    for (const aligned_buffer& buffer : held) EXPECT_TRUE(page_aligned(buffer.data()));
}

TEST(AlignedBuffer, MoveHandsOverTheMemoryAndEmptiesTheSource) {
    aligned_buffer first(1000);
    first.data()[999] = 7;
    const std::uint8_t* const memory = first.data();

    aligned_buffer second(std::move(first));
    EXPECT_EQ(second.data(), memory);
    EXPECT_EQ(second.size(), 1000u);
    EXPECT_EQ(first.data(), nullptr);  // NOLINT(bugprone-use-after-move): the moved-from state
    EXPECT_EQ(first.size(), 0u);

    // The target already holds 10 bytes, so this move assigns over a live buffer, not an empty
    // one.
    aligned_buffer third(10);
    third = std::move(second);
    EXPECT_EQ(third.data(), memory);
    EXPECT_EQ(third.data()[999], 7);
    EXPECT_EQ(second.data(), nullptr);  // NOLINT(bugprone-use-after-move)
}

}  // namespace
}  // namespace zorvane
