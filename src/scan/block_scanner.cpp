// The scan loop over a read-ahead buffer that always keeps the pending block whole.
#include "scan/block_scanner.h"

#include <cstring>

namespace zorvane {
namespace {

// At least one block, and always whole blocks.
std::size_t whole_blocks(std::size_t size) {
    return size <= block_size ? block_size : (size + block_size - 1) / block_size * block_size;
}

}  // namespace

block_scanner::block_scanner(byte_source& source, std::size_t read_size, search_kind search)
    : source_(source),
      search_(pick_signature_search(search)),
      read_size_(whole_blocks(read_size)),
      // Room for the carried-over block, a partial one, and one read.
      data_(2 * block_size + read_size_) {}

bool block_scanner::prime() {
    refill();
    return filled_ >= block_size;
}

std::optional<found_header> block_scanner::next() {
    for (;;) {
        const std::size_t whole = (filled_ - begin_) / block_size;
        if (whole >= 2) {
            const std::size_t searchable = whole - 1;
            const block_hit hit = search_(data_.data() + begin_, searchable);
            if (hit.block < searchable) {
                const std::size_t at = begin_ + hit.block * block_size + hit.position;
                begin_ += (hit.block + 1) * block_size;
                return found_header{header_block(data_.data() + at), data_offset_ + at};
            }
            begin_ += searchable * block_size;
        }
        if (at_end_) return std::nullopt;
        refill();
    }
}

void block_scanner::refill() {
    const std::size_t kept = filled_ - begin_;
    std::memmove(data_.data(), data_.data() + begin_, kept);
    data_offset_ += begin_;
    begin_ = 0;
    filled_ = kept;
    // Whole read_size pieces keep the file position aligned for the page cache.
    std::size_t wanted = read_size_;
    while (wanted > 0) {
        const std::size_t got = source_.read(data_.data() + filled_, wanted);
        if (got == 0) {
            at_end_ = true;
            return;
        }
        filled_ += got;
        wanted -= got;
    }
}

}  // namespace zorvane
