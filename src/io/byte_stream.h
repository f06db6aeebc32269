// Bytes read in order only, from a file, a pipe or standard input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zorvane {

class byte_stream {
  public:
    virtual ~byte_stream() = default;

    // Up to `size` bytes; 0 at the end of the data or on a failed read, which failed()
    // then tells apart.
    virtual std::size_t read(std::uint8_t* into, std::size_t size) = 0;
    virtual bool failed() const = 0;
    // Why a failed stream failed when the fault is in its content (data that cannot be
    // unpacked) rather than the device: empty otherwise.
    virtual std::string failure_text() const { return {}; }
};

}  // namespace zorvane
