// Blocks whose every byte is the same erased or empty value, found as the scan reads them:
// the map draws where a dump is blank (0x00) or erased flash (0xFF).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zorvane {

enum class block_fill : std::uint8_t { zeros, ones };

// Consecutive whole blocks of one fill.
struct fill_run {
    std::uint64_t offset;  // of the run's first byte
    std::uint64_t length;
    block_fill fill;
};

// A run that starts where an earlier one of the same fill ends is one run.
inline void add_fill(std::vector<fill_run>& runs, const fill_run& run) {
    if (!runs.empty() && runs.back().fill == run.fill &&
        runs.back().offset + runs.back().length == run.offset) {
        runs.back().length += run.length;
        return;
    }
    runs.push_back(run);
}

enum class block_kind : std::uint8_t { zeros, ones, mixed };

// What one 512-byte block holds; most blocks of data tell at their first word.
block_kind kind_of_block(const std::uint8_t* block);

}  // namespace zorvane
