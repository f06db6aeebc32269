// The one way the pipeline reads the firmware file, so tests and fuzzers can hand it memory.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zorvane {

// Reads at a position, leaving any sequential position alone.
class positional_reader {
  public:
    virtual ~positional_reader() = default;

    // Reads exactly `size` bytes at absolute `position`, so a side read never disturbs
    // the scan. False unless all bytes arrived.
    virtual bool read_at(std::uint64_t position, std::uint8_t* into, std::size_t size) = 0;
};

class byte_source : public positional_reader {
  public:
    // Reads up to `size` bytes from the sequential position and advances it. Returns the
    // number of bytes delivered; 0 means the end of the data or a failed read.
    virtual std::size_t read(std::uint8_t* into, std::size_t size) = 0;
};

}  // namespace zorvane
