// Bytes already taken from a stream, given again before the rest of it: what was read to
// decide what the data is goes on to whoever reads the data.
#pragma once

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "io/byte_stream.h"

namespace zorvane {

class prefixed_stream final : public byte_stream {
  public:
    prefixed_stream(std::vector<std::uint8_t> prefix, byte_stream& rest)
        : prefix_(std::move(prefix)), rest_(rest) {}

    std::size_t read(std::uint8_t* into, std::size_t size) override {
        if (given_ < prefix_.size()) {
            const std::size_t n = std::min(size, prefix_.size() - given_);
            std::memcpy(into, prefix_.data() + given_, n);
            given_ += n;
            if (given_ == prefix_.size()) {
                prefix_ = std::vector<std::uint8_t>();  // its memory goes at once
                given_ = 0;
            }
            return n;
        }
        return rest_.read(into, size);
    }
    bool failed() const override { return rest_.failed(); }
    std::string failure_text() const override { return rest_.failure_text(); }

  private:
    std::vector<std::uint8_t> prefix_;
    std::size_t given_ = 0;
    byte_stream& rest_;
};

}  // namespace zorvane
