// The one way the pipeline reads the firmware file, so tests and fuzzers can hand it memory.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zorvane {

// How far a read got: `failed` tells an I/O error (a bad sector) from the end of the data.
struct read_outcome {
    std::size_t bytes = 0;
    bool failed = false;
};

// Reads at a position, leaving any sequential position alone; safe to call from several
// threads at once.
class positional_reader {
  public:
    virtual ~positional_reader() = default;

    // Reads exactly `size` bytes at absolute `position`, so a side read never disturbs
    // the scan. False unless all bytes arrived.
    virtual bool read_at(std::uint64_t position, std::uint8_t* into, std::size_t size) = 0;

    // Reads up to `size` bytes at `position`, stopping early only at the end of the data
    // or at an I/O error.
    virtual read_outcome read_up_to(std::uint64_t position, std::uint8_t* into,
                                    std::size_t size) = 0;

    // The number of bytes the source held when it was opened.
    virtual std::uint64_t size() const = 0;
};

class byte_source : public positional_reader {
  public:
    // Reads up to `size` bytes from the sequential position and advances it. Returns the
    // number of bytes delivered; 0 means the end of the data or a failed read.
    virtual std::size_t read(std::uint8_t* into, std::size_t size) = 0;
};

}  // namespace zorvane
