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

    // The number of bytes the source held when it was opened. A stream's is unknown
    // until it has ended (size_known()); until then this is the largest position.
    virtual std::uint64_t size() const = 0;

    // A stream's bytes arrive front to back while it is scanned; a file has them all.
    virtual bool size_known() const { return true; }

    // Waits until the source holds its first `position` bytes or has ended; returns how
    // many of them it then holds.
    virtual std::uint64_t wait_for(std::uint64_t position) {
        const std::uint64_t held = size();
        return position < held ? position : held;
    }

    // The furthest position that the work on the range starting at `range_start` may
    // wait for: bytes beyond it come only once later ranges have been taken back, so
    // work that needs them must wait its turn instead (a stream's far tails).
    virtual std::uint64_t reach(std::uint64_t /*range_start*/) const { return UINT64_MAX; }

    // How many ranges it can hold at once, besides those it let go (a stream's ring); a
    // file holds any number.
    virtual std::uint64_t ranges_held() const { return UINT64_MAX; }

    // The length of each of its ranges when it sets them (a stream's ring was made for
    // them); 0 leaves them to the scan.
    virtual std::uint64_t range_bytes() const { return 0; }

    // The bytes before `position` are never read again; a stream may let them go.
    virtual void release_before(std::uint64_t /*position*/) {}

    // The bytes from `position` in place, when the reader holds them in one piece that
    // stays put until they are let go (a stream's ring): up to `size` of them, fewer only
    // at the end, their count in `available`. Null when it does not; then read them.
    virtual const std::uint8_t* view(std::uint64_t /*position*/, std::size_t /*size*/,
                                     std::size_t& /*available*/) {
        return nullptr;
    }

    // Keeps a few bytes that the stream holds now (a tail someone waits for) to be copied
    // out after the bytes around them were let go; false when it cannot.
    virtual bool keep(std::uint64_t /*position*/, std::size_t /*size*/) { return false; }
};

class byte_source : public positional_reader {
  public:
    // Reads up to `size` bytes from the sequential position and advances it. Returns the
    // number of bytes delivered; 0 means the end of the data or a failed read.
    virtual std::size_t read(std::uint8_t* into, std::size_t size) = 0;
};

}  // namespace zorvane
