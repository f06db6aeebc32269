// Walks the firmware file front to back in 512-byte blocks and reports at most one
// header per block: the plain sequential scan that the parallel one (ordered_scan) is
// checked against in the tests and the fuzzers. It treats a failed read as the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "io/aligned_buffer.h"
#include "io/byte_source.h"
#include "scan/header_block.h"
#include "scan/signature_search.h"

namespace zorvane {

struct found_header {
    header_block block;  // valid until the scanner is asked for the next header
    std::uint64_t image_offset;
};

// Block k is searched at start positions 0..511 only once block k+1 has arrived whole,
// so the last whole block is never searched and a partial tail block is never read as
// one. The scanner reads ahead in large pieces instead of block by block; that changes
// the number of reads, never which headers are found.
class block_scanner {
  public:
    static constexpr std::size_t default_read_size = 256 * 1024;

    // `read_size` is rounded up to whole blocks, at least one.
    explicit block_scanner(byte_source& source, std::size_t read_size = default_read_size,
                           search_kind search = search_kind::best);

    // Reads block 0; false when the file holds fewer than 512 bytes.
    bool prime();

    // The next header in file order, or nothing at the end of the file.
    std::optional<found_header> next();

  private:
    void refill();

    byte_source& source_;
    signature_search_fn search_;
    std::size_t read_size_;
    aligned_buffer data_;            // left uninitialised: only filled bytes are read
    std::size_t begin_ = 0;          // the next block to search, as an index into data_
    std::size_t filled_ = 0;         // bytes of data_ that hold file data
    std::uint64_t data_offset_ = 0;  // file offset of data_[0]
    bool at_end_ = false;
};

}  // namespace zorvane
