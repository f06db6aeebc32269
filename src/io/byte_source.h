// The one way the pipeline reads the firmware file, so tests and fuzzers can hand it memory.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zorvane {

class byte_source {
  public:
    virtual ~byte_source() = default;

    // Reads up to `size` bytes from the sequential position and advances it. Returns the
    // number of bytes delivered; 0 means the end of the data or a failed read.
    virtual std::size_t read(std::uint8_t* into, std::size_t size) = 0;

    // Reads exactly `size` bytes at absolute `position` without touching the sequential
    // position, so a side read never disturbs the scan. False unless all bytes arrived.
    virtual bool read_at(std::uint64_t position, std::uint8_t* into, std::size_t size) = 0;
};

}  // namespace zorvane
