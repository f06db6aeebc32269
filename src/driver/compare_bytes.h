// The bytes of a stream's images, which cannot be read again when the images are
// compared: the scan's workers copy each image's parts here as they find it, in memory
// up to a bound and in a temporary file past it, and the comparison's threads read them
// back. One image's bytes lie together.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "driver/spill_fifo.h"

namespace zorvane {

class compare_bytes {
  public:
    explicit compare_bytes(std::size_t memory_bound) : bytes_(memory_bound) {}

    // Holds the store for one image's bytes, so that no other image's come between them.
    class image_writer {
      public:
        explicit image_writer(compare_bytes& store)
            : lock_(store.mutex_), store_(store), start_(store.bytes_.back()) {}
        void add(const std::uint8_t* bytes, std::size_t size) { store_.bytes_.push(bytes, size); }
        std::uint64_t start() const { return start_; }

      private:
        std::lock_guard<std::mutex> lock_;
        compare_bytes& store_;
        std::uint64_t start_;
    };

    void read(std::uint64_t position, std::uint8_t* into, std::size_t size) {
        const std::lock_guard<std::mutex> lock(mutex_);
        bytes_.read(position, into, size);
    }
    bool failed() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return bytes_.failed();
    }
    std::string failure() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return bytes_.failure();
    }

  private:
    mutable std::mutex mutex_;
    spill_fifo bytes_;
};

}  // namespace zorvane
