// The blocks of an xz stream found as its bytes pass, without decoding it: each block
// header names its dictionary, and the LZMA2 data after it is a run of chunks that say
// their own sizes, so the next header is found by skipping them. The archive library
// decodes a zip member packed with xz under no memory limit; this finds the block header
// that would make it take more than decoder_memory_limit before it is given the header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zorvane {

class xz_block_walk {
  public:
    // Takes the next `size` bytes of the stream. True when a block header among them
    // claims more than a decoder may take; `at` is then where it starts in the stream.
    bool feed(const std::uint8_t* bytes, std::size_t size, std::uint64_t& at);
    // The stream's index is reached, or its bytes are not an xz stream's: nothing more
    // of it can claim anything.
    bool done() const { return state_ == state::done; }

  private:
    enum class state { stream_header, block_start, block_header, chunk, chunk_fields, skip, done };
    void chunk_control(std::uint8_t control);
    bool block_header_claims_too_much() const;
    void end_of_block();

    state state_ = state::stream_header;
    state after_skip_ = state::chunk;
    std::vector<std::uint8_t> stream_header_;
    std::vector<std::uint8_t> held_;  // a block header's bytes, or a chunk's fields
    std::size_t wanted_ = 0;          // how many held_ must come to
    std::uint8_t control_ = 0;        // of the chunk whose fields are held
    std::uint64_t offset_ = 0;        // the stream's bytes taken so far
    std::uint64_t block_start_ = 0;
    std::uint64_t skip_ = 0;
    std::size_t check_size_ = 0;
};

}  // namespace zorvane
