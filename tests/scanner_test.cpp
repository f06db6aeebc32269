/*
 * Compares the block scanner with a simple reference that applies the same search rule byte by
 * byte. Test files are built in memory, seeded with signatures by put_signature(), and scanned by
 * each search kind through fast_scan() with several read sizes. The answer is a list of offsets,
 * or no value when the file is too short to start on. Hand-written cases fix the rule itself, and
 * the later tests compare both scanners over many sizes, positions and kinds of data.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <vector>

#include "fixture/firmware_file.h"
#include "scan/block_scanner.h"
#include "support/memory_io.h"

namespace zorvane {
namespace {

using bytes = std::vector<std::uint8_t>;
using offsets = std::vector<std::uint64_t>;

// A signature spans 512 bytes from p, and at() throws if it would not fit in the file.
void put_signature(bytes& file, std::size_t p) {
    file.at(p) = 'P';
    file.at(p + 1) = 'S';
    file.at(p + 510) = 0x55;
    file.at(p + 511) = 0xAA;
}

// The rule as it reads: a 1024-byte window, one 512-byte read per step, every start
// position of the first half tested byte by byte, the first hit wins.
std::optional<offsets> reference_scan(const bytes& file) {
    std::uint8_t window[1024];
    // No value stands for a failed start, which differs from an empty list of hits; scan_with()
    // returns the same when prime() fails.
    if (file.size() < 512) return std::nullopt;
    std::memcpy(window, file.data(), 512);
    offsets found;
    for (std::uint64_t k = 0;; ++k) {
        if (k != 0) std::memcpy(window, window + 512, 512);
        const std::uint64_t next = (k + 1) * 512;
        // A block is searched only when the block after it is whole, so the last block of a file
        // never is, and a partial tail is ignored.
        if (next + 512 > file.size()) break;
        std::memcpy(window + 512, file.data() + next, 512);
        // With p at most 511, the last byte tested is window[1022]. The offset is put together
        // from step and position: a header at 700 is found at k = 1, p = 188.
        for (std::size_t p = 0; p < 512; ++p) {
            if (window[p] == 0x50 && window[p + 1] == 0x53 && window[p + 510] == 0x55 &&
                window[p + 511] == 0xAA) {
                found.push_back(512 * k + p);
                break;
            }
        }
    }
    return found;
}

constexpr search_kind all_kinds[] = {search_kind::best, search_kind::sse2, search_kind::portable};

std::optional<offsets> scan_with(const bytes& file, std::size_t read_size, std::size_t max_read,
                                 search_kind kind) {
    testing::memory_source source(file, max_read);
    block_scanner scanner(source, read_size, kind);
    if (!scanner.prime()) return std::nullopt;
    offsets found;
    // Even a hit at p 511 leaves 1024 - 511 = 513 bytes of its two whole blocks for the
    // comparison.
    while (const auto hit = scanner.next()) {
        // The block handed out is the file's bytes at the offset, plus the byte after.
        EXPECT_EQ(
            std::memcmp(hit->block.data(), file.data() + hit->image_offset, header_block::readable),
            0);
        found.push_back(hit->image_offset);
    }
    return found;
}

// Every search kind must give the same answer; a disagreement is reported as no answer.
std::optional<offsets> fast_scan(const bytes& file, std::size_t read_size,
                                 std::size_t max_read = 0) {
    const auto first = scan_with(file, read_size, max_read, all_kinds[0]);
    for (const search_kind kind : all_kinds) {
        const auto other = scan_with(file, read_size, max_read, kind);
        EXPECT_EQ(other, first) << "search kind " << static_cast<int>(kind);
    }
    // A difference between the kinds has already failed the test by now; the caller gets the first
    // kind's answer.
    return first;
}

TEST(BlockScanner, FollowsTheBlockRules) {
    struct {
        const char* what;
        std::size_t size;
        std::vector<std::size_t> signatures;
        offsets expected;
    } cases[] = {
        {"header in block 0 of a 1024-byte file", 1024, {0}, {0}},
        {"header at 700 found in step 1 at p 188", 2048, {700}, {700}},
        {"a lone 512-byte header is never searched", 512, {0}, {}},
        {"header in the last whole block", 1024 + 100, {512}, {}},
        {"only the first of two in one block", 2048, {0, 200}, {0}},
        {"the lower p wins whatever the order", 2048, {300, 20}, {20}},
        {"consecutive blocks both found", 2048, {100, 612}, {100, 612}},
        {"hit at p 511", 1024, {511}, {511}},
        {"p 511 of the next-to-last block", 3072, {1535}, {1535}},
        {"needs the block after to be whole", 1535 + 512, {1535}, {}},
        {"nothing in an empty block", 1024, {}, {}},
    };
    for (const auto& c : cases) {
        bytes file(c.size);
        for (const std::size_t p : c.signatures) put_signature(file, p);
        // The reads hold one, two and eight blocks, so a signature that crosses a block edge falls
        // inside one read in some runs and across two in others.
        for (const std::size_t read_size : {512u, 1024u, 4096u}) {
            const auto found = fast_scan(file, read_size);
            ASSERT_TRUE(found) << c.what;
            EXPECT_EQ(*found, c.expected) << c.what << ", reads of " << read_size;
        }
        EXPECT_EQ(reference_scan(file), std::optional<offsets>(c.expected)) << c.what;
    }
}

TEST(BlockScanner, PrimeFailsBelowOneBlock) {
    // The fill byte matches the first signature byte, but 511 bytes still fail at the start. A
    // single block of 512 starts well and gives an empty list.
    for (const std::size_t size : {0u, 1u, 511u}) {
        const bytes file(size, 0x50);
        EXPECT_FALSE(fast_scan(file, 4096)) << size;
    }
    const bytes block(512, 0);
    EXPECT_EQ(fast_scan(block, 4096), std::optional<offsets>(offsets{}));
}

TEST(BlockScanner, AgreesWithTheReferenceOnEverySmallSizeAndPosition) {
    fixture::noise pick(99);
    // Sizes run from nothing to four blocks and three bytes, so every length of partial tail
    // occurs. The fixed seed makes each run test the same files.
    for (std::size_t size = 0; size <= 4 * 512 + 3; ++size) {
        bytes file(size);
        pick.fill(file.data(), size);
        // Signatures at chosen starts; later ones may overwrite bytes of earlier ones.
        for (auto p = static_cast<std::size_t>(pick.next() % 97); p + 512 <= size;
             p += 1 + static_cast<std::size_t>(pick.next() % 700)) {
            put_signature(file, p);
        }
        const auto expected = reference_scan(file);
        for (const std::size_t read_size : {512u, 1536u, 131072u}) {
            for (const std::size_t max_read : {0u, 1u, 700u}) {
                ASSERT_EQ(fast_scan(file, read_size, max_read), expected)
                    << "size " << size << ", reads of " << read_size << " max " << max_read;
            }
        }
    }
}

TEST(BlockScanner, AgreesWithTheReferenceAtEveryPositionAcrossBufferBoundaries) {
    // One signature at every start p of the blocks around the read-buffer edges.
    constexpr std::size_t read_size = 2048;
    for (std::size_t p = read_size - 1024; p < read_size + 1024; ++p) {
        // Filling with 'P' makes every position pass the test of the first byte. The second
        // signature lies 1031 bytes on, clear of the first one's 512 bytes and at another place
        // within its block.
        bytes file(read_size * 3, 0x50);
        put_signature(file, p);
        put_signature(file, p + 2 * 512 + 7);
        const auto expected = reference_scan(file);
        ASSERT_EQ(fast_scan(file, read_size), expected) << p;
        ASSERT_EQ(fast_scan(file, read_size, 333), expected) << p;
    }
}

TEST(BlockScanner, AgreesWithTheReferenceOnDenseAndPathologicalData) {
    const fixture::file_bytes inputs[] = {fixture::dense_file(1 << 20),
                                          fixture::pathological_file(1 << 20),
                                          fixture::sparse_file(8 << 20)};
    for (const auto& file : inputs) {
        const auto expected = reference_scan(file);
        EXPECT_EQ(fast_scan(file, block_scanner::default_read_size), expected);
        // Reads of three blocks put the buffer edges elsewhere than the default size does.
        EXPECT_EQ(fast_scan(file, 512 * 3, 4000), expected);
    }
}

}  // namespace
}  // namespace zorvane
