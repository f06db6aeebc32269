// Reading a range in large pieces, narrowing a failed piece down to its bad blocks, and
// the search over the blocks whose window is whole.
#include "scan/range_scan.h"

#include <algorithm>
#include <cstring>

namespace zorvane {

range_buffer::range_buffer(std::size_t max_blocks)
    : max_blocks_(max_blocks),
      data_((max_blocks + 1) * block_size),
      unreadable_block_(max_blocks + 1) {
    hits_.reserve(max_blocks);
    unreadable_.reserve(max_blocks / 2 + 1);
}

void range_buffer::scan(positional_reader& file, block_range range, signature_search_fn find) {
    range_ = range;
    range_.blocks = std::min<std::uint64_t>(range.blocks, max_blocks_);
    hits_.clear();
    unreadable_.clear();
    std::fill(unreadable_block_.begin(), unreadable_block_.end(), std::uint8_t{0});
    read_all(file);
    search(find);
    list_unreadable(file.size());
}

void range_buffer::read_all(positional_reader& file) {
    const std::size_t wanted = static_cast<std::size_t>(range_.blocks + 1) * block_size;
    filled_ = 0;
    std::size_t available = 0;
    bytes_ = file.view(data_offset(), wanted, available);
    if (bytes_ != nullptr) {
        filled_ = available;
        return;
    }
    bytes_ = data_.data();
    while (filled_ < wanted) {
        // The window block after a full piece comes with it: a read of its own would
        // cost a system call per piece for 512 bytes.
        const std::size_t left = wanted - filled_;
        const std::size_t size = left <= piece_size + block_size ? left : piece_size;
        if (!read_piece(file, filled_, size)) return;
    }
}

// False at the end of the file. A piece that fails is read again block by block, so
// what lies before and after a bad sector is still searched.
bool range_buffer::read_piece(positional_reader& file, std::size_t from, std::size_t size) {
    const read_outcome got = file.read_up_to(data_offset() + from, data_.data() + from, size);
    if (got.bytes == size) {
        filled_ = from + size;
        return true;
    }
    if (!got.failed) {
        filled_ = from + got.bytes;
        return false;
    }
    const std::size_t good = (from + got.bytes) / block_size * block_size;
    filled_ = good;
    probe_blocks(file, good, from + size);
    return filled_ == from + size;
}

void range_buffer::probe_blocks(positional_reader& file, std::size_t from, std::size_t to) {
    for (std::size_t at = from; at < to; at += block_size) {
        const read_outcome got = file.read_up_to(data_offset() + at, data_.data() + at, block_size);
        if (got.failed) {
            unreadable_block_[at / block_size] = 1;
            filled_ = at + block_size;
            continue;
        }
        filled_ = at + got.bytes;
        if (got.bytes < block_size) return;
    }
}

bool range_buffer::whole(std::size_t block) const {
    return (block + 1) * block_size <= filled_ && unreadable_block_[block] == 0;
}

// A block that was read whole or that failed: past the end of the file there is neither.
bool range_buffer::whole_or_bad(std::size_t block) const {
    return (block + 1) * block_size <= filled_;
}

void range_buffer::search(signature_search_fn find) {
    const auto blocks = static_cast<std::size_t>(range_.blocks);
    std::size_t k = 0;
    while (k < blocks) {
        if (!whole(k) || !whole(k + 1)) {
            ++k;
            continue;
        }
        // The run of blocks whose windows are whole, searched hit by hit.
        std::size_t run_end = k + 1;
        while (run_end < blocks && whole(run_end + 1)) ++run_end;
        while (k < run_end) {
            const block_hit hit = find(bytes_ + k * block_size, run_end - k);
            if (hit.block == run_end - k) break;
            const std::size_t found = k + hit.block;
            hits_.push_back(static_cast<std::uint32_t>(found * block_size + hit.position));
            k = found + 1;
        }
        k = run_end;
    }
}

void range_buffer::list_unreadable(std::uint64_t file_size) {
    const auto blocks = static_cast<std::size_t>(range_.blocks);
    for (std::size_t k = 0; k < blocks; ++k) {
        if (unreadable_block_[k] == 0) continue;
        const std::uint64_t start = data_offset() + k * block_size;
        const std::uint64_t end = std::min<std::uint64_t>(start + block_size, file_size);
        add_unreadable(unreadable_, {start, end > start ? end - start : block_size});
    }
}

void range_buffer::list_fills(std::vector<fill_run>& runs) const {
    const auto blocks = static_cast<std::size_t>(range_.blocks);
    for (std::size_t k = 0; k < blocks && whole_or_bad(k); ++k) {
        if (unreadable_block_[k] != 0) continue;
        const std::uint8_t* block = bytes_ + k * block_size;
        // Most blocks of data tell at their first word, without a call.
        std::uint64_t first = 0;
        std::memcpy(&first, block, sizeof first);
        if (first != 0 && first != ~std::uint64_t{0}) continue;
        const block_kind kind = kind_of_block(block);
        if (kind == block_kind::mixed) continue;
        add_fill(runs, {data_offset() + k * block_size, block_size,
                        kind == block_kind::zeros ? block_fill::zeros : block_fill::ones});
    }
}

bool range_buffer::copy_held(std::uint64_t position, std::uint8_t* into, std::size_t size) const {
    if (position < data_offset()) return false;
    const std::uint64_t from = position - data_offset();
    if (from > filled_ || filled_ - from < size) return false;
    const auto first = static_cast<std::size_t>(from / block_size);
    const auto last = static_cast<std::size_t>((from + size + block_size - 1) / block_size);
    for (std::size_t k = first; k < last; ++k) {
        if (unreadable_block_[k] != 0) return false;
    }
    std::memcpy(into, bytes_ + from, size);
    return true;
}

}  // namespace zorvane
