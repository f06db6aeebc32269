// Where extraction gets its second firmware stream and puts saved images. The driver
// hands in the real file system; tests hand in memory or inject faults.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "io/byte_sink.h"
#include "io/byte_source.h"

namespace zorvane {

enum class chunk_copy { done, read_failed, write_failed };

class image_store {
  public:
    virtual ~image_store() = default;

    // Copies `size` bytes at `position` of the second firmware stream into the image
    // file inside the operating system, stopping at the first `chunk`-sized piece that
    // cannot be read or written whole; the file then holds exactly the pieces before it.
    // Nothing when the store cannot copy that way; the caller then copies itself.
    virtual std::optional<chunk_copy> copy_in_system(std::uint64_t /*position*/,
                                                     std::uint32_t /*size*/,
                                                     std::size_t /*chunk*/) {
        return std::nullopt;
    }

    // True when `name` already refers to the firmware file itself (any link or name).
    virtual bool is_firmware_file(const char* name) = 0;

    // Opens the firmware file a second time, for reading; nullptr on failure.
    virtual byte_source* open_firmware_again() = 0;

    // Creates `name`, or empties it when it exists; nullptr on failure.
    virtual byte_sink* create_image_file(const char* name) = 0;

    // Closes what the two opens above returned. close_image_file returns false when data
    // written earlier did not reach the file (a full disk that only shows on close).
    virtual void close_firmware_again() = 0;
    virtual bool close_image_file() = 0;

    // Removes a closed image file that was cut short, so no partial image stays under an
    // image's name.
    virtual void remove_image_file(const char* name) = 0;
};

}  // namespace zorvane
