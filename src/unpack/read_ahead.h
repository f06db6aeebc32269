// The compressed bytes of a stream, read on a thread of their own a few pieces ahead of
// the decoder: the one thread every decoded byte passes through then never waits for the
// kernel to copy its input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "io/byte_stream.h"

namespace zorvane {

class read_ahead {
  public:
    // Every piece but the last is this long: large enough that a hand-over per piece
    // costs nothing beside its bytes.
    static constexpr std::size_t piece_size = 1024 * 1024;
    // So many bytes of the last piece may be carried in front of the next.
    static constexpr std::size_t most_carried = 64;

    // The reading thread keeps `source`: one inside a read when this ends is left to end
    // on its own, so the source must hold what it reads from.
    explicit read_ahead(std::unique_ptr<byte_stream> source);
    ~read_ahead();
    read_ahead(const read_ahead&) = delete;
    read_ahead& operator=(const read_ahead&) = delete;

    // Hands back the piece given last and gives the next in `data` and `size`, the
    // `carried` bytes at `carry` (at most most_carried, from the piece handed back)
    // first. False at the end of the source, the last piece still held then.
    bool next(const std::uint8_t* carry, std::size_t carried, const std::uint8_t*& data,
              std::size_t& size);
    // After next() gave false: whether the source ended in a failed read, and why.
    bool failed() const;
    std::string failure_text() const;

  private:
    struct shared;
    std::shared_ptr<shared> shared_;
    std::thread reader_;
};

}  // namespace zorvane
