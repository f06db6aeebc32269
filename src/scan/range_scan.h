// Searches one range of whole blocks of the file, read with positional reads, so that
// several ranges can be searched at once and a bad sector costs only the blocks it hits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "io/aligned_buffer.h"
#include "io/byte_source.h"
#include "scan/block_fill.h"
#include "scan/signature_search.h"

namespace zorvane {

// Consecutive blocks that could not be read, even one block at a time.
struct unreadable_run {
    std::uint64_t offset;  // of the run's first byte
    std::uint64_t length;  // up to the end of the file at most
};

// A run that starts where an earlier one ends is the same bad stretch, met piece by piece
// or range by range; it is told once, whole.
inline bool continues(const unreadable_run& earlier, const unreadable_run& later) {
    return earlier.offset + earlier.length == later.offset;
}

inline void add_unreadable(std::vector<unreadable_run>& runs, const unreadable_run& run) {
    if (!runs.empty() && continues(runs.back(), run)) {
        runs.back().length += run.length;
        return;
    }
    runs.push_back(run);
}

// Holds the last run met until the next header or run shows it has ended.
class unreadable_joiner {
  public:
    // The run that has ended, when `run` does not continue it.
    std::optional<unreadable_run> add(const unreadable_run& run) {
        if (held_ && continues(*held_, run)) {
            held_->length += run.length;
            return std::nullopt;
        }
        std::optional<unreadable_run> ended = held_;
        held_ = run;
        return ended;
    }
    // The run held, which something else has now ended.
    std::optional<unreadable_run> take() {
        std::optional<unreadable_run> ended = held_;
        held_.reset();
        return ended;
    }

  private:
    std::optional<unreadable_run> held_;
};

struct block_range {
    std::uint64_t first_block;
    std::uint64_t blocks;
};

// One range's bytes (and the block after it, which completes the window of its last
// block) with what the search found there. Reused from range to range: its buffers are
// sized once for the largest range.
class range_buffer {
  public:
    explicit range_buffer(std::size_t max_blocks);

    // Reads `range` of `file` and searches it. A block is searched only when it and the
    // block after it were read whole; every unreadable block of the range (not of the
    // window block, which belongs to the next range) is listed in `unreadable`.
    void scan(positional_reader& file, block_range range, signature_search_fn find);

    // The range's bytes: read into this buffer, or in place in a stream's ring.
    const std::uint8_t* data() const { return bytes_; }
    std::uint64_t data_offset() const { return range_.first_block * block_size; }

    // Byte positions in data() of the headers found, in increasing order.
    const std::vector<std::uint32_t>& hits() const { return hits_; }
    const std::vector<unreadable_run>& unreadable() const { return unreadable_; }

    // Adds the range's whole blocks that are all 0x00 or all 0xFF to `runs`.
    void list_fills(std::vector<fill_run>& runs) const;

    // Copies file bytes this buffer read whole; false when any of them it did not.
    bool copy_held(std::uint64_t position, std::uint8_t* into, std::size_t size) const;

  private:
    static constexpr std::size_t piece_size = 256 * 1024;

    void read_all(positional_reader& file);
    bool read_piece(positional_reader& file, std::size_t from, std::size_t size);
    void probe_blocks(positional_reader& file, std::size_t from, std::size_t to);
    bool whole(std::size_t block) const;
    bool whole_or_bad(std::size_t block) const;
    void search(signature_search_fn find);
    void list_unreadable(std::uint64_t file_size);

    std::size_t max_blocks_;
    aligned_buffer data_;                         // left uninitialised: only filled bytes are read
    const std::uint8_t* bytes_ = nullptr;         // data_, or the reader's own bytes
    std::vector<std::uint8_t> unreadable_block_;  // one flag per block of data_
    block_range range_{0, 0};
    std::size_t filled_ = 0;  // bytes of data_ up to the end of the file or the range
    std::vector<std::uint32_t> hits_;
    std::vector<unreadable_run> unreadable_;
};

}  // namespace zorvane
