// Finds the header signature ("PS" at p, 0x55 0xAA at p+510) in runs of 512-byte blocks.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zorvane {

inline constexpr std::size_t block_size = 512;

struct block_hit {
    std::size_t block;     // index of the first block that holds a signature start
    std::size_t position;  // the lowest signature start p within that block, 0..511
};

// Searches start positions 0..511 of each of `blocks` consecutive blocks at `data`; the
// block after the last one must be readable too, since a header reaches into it. Returns
// {blocks, 0} when no block holds a signature.
using signature_search_fn = block_hit (*)(const std::uint8_t* data, std::size_t blocks);

enum class search_kind {
    best,      // the fastest this CPU runs
    sse2,      // the x86 baseline (portable where there is no SSE2)
    portable,  // plain C++
};

// Chosen once per run; every kind finds exactly the same hits.
signature_search_fn pick_signature_search(search_kind kind = search_kind::best);

}  // namespace zorvane
