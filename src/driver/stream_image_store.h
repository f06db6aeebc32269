// The image store of a stream: saved images are copied out of the stream's ring (their
// bytes are always within its reach), output files go to the current directory.
#pragma once

#include "io/image_store.h"
#include "platform/files.h"
#include "scan/stream_spool.h"

namespace zorvane {

class stream_image_store final : public image_store {
  public:
    explicit stream_image_store(stream_spool& stream) : reader_(stream) {}

    // A stream is never a file that a save could empty.
    bool is_firmware_file(const char*) override { return false; }
    byte_source* open_firmware_again() override { return &reader_; }
    byte_sink* create_image_file(const char* name) override {
        return output_.create(name) ? &output_ : nullptr;
    }
    void close_firmware_again() override {}
    bool close_image_file() override { return output_.close(); }
    void remove_image_file(const char* name) override { platform::remove_file(name); }

  private:
    // Positional reads of the ring, as the copy wants them.
    class ring_reader final : public byte_source {
      public:
        explicit ring_reader(stream_spool& stream) : stream_(stream) {}
        std::size_t read(std::uint8_t*, std::size_t) override { return 0; }
        bool read_at(std::uint64_t position, std::uint8_t* into, std::size_t size) override {
            return stream_.read_at(position, into, size);
        }
        read_outcome read_up_to(std::uint64_t position, std::uint8_t* into,
                                std::size_t size) override {
            return stream_.read_up_to(position, into, size);
        }
        std::uint64_t size() const override { return stream_.size(); }

      private:
        stream_spool& stream_;
    };

    ring_reader reader_;
    platform::output_file output_;
};

}  // namespace zorvane
