// Where extraction gets its second firmware stream and puts saved images. The driver
// hands in the real file system; tests hand in memory or inject faults.
#pragma once

#include "io/byte_sink.h"
#include "io/byte_source.h"

namespace zorvane {

class image_store {
  public:
    virtual ~image_store() = default;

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
};

}  // namespace zorvane
