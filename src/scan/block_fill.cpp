// A block is tested word by word; data other than a fill differs from its first word
// within the first few, so the test costs little beside the read.
#include "scan/block_fill.h"

#include <cstring>

#include "scan/signature_search.h"

namespace zorvane {

block_kind kind_of_block(const std::uint8_t* block) {
    std::uint64_t first = 0;
    std::memcpy(&first, block, sizeof first);
    if (first != 0 && first != ~std::uint64_t{0}) return block_kind::mixed;
    for (std::size_t at = sizeof first; at < block_size; at += sizeof first) {
        std::uint64_t word = 0;
        std::memcpy(&word, block + at, sizeof word);
        if (word != first) return block_kind::mixed;
    }
    return first == 0 ? block_kind::zeros : block_kind::ones;
}

}  // namespace zorvane
