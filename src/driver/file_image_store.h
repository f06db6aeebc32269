// The image store on the real file system: the firmware path opened again, output files
// in the current directory. Holds its two files as members, so no image allocates.
#pragma once

#include "io/image_store.h"
#include "platform/files.h"

namespace zorvane {

class file_image_store final : public image_store {
  public:
    file_image_store(const char* firmware_path, const platform::input_file& firmware)
        : firmware_path_(firmware_path), firmware_(firmware) {}

    bool is_firmware_file(const char* name) override { return firmware_.is_same_file(name); }
    byte_source* open_firmware_again() override {
        return second_stream_.open(firmware_path_) ? &second_stream_ : nullptr;
    }
    byte_sink* create_image_file(const char* name) override {
        return output_.create(name) ? &output_ : nullptr;
    }
    // Copies inside the kernel where it can, so large extractions never pass through
    // this process.
    std::optional<chunk_copy> copy_in_system(std::uint64_t position, std::uint32_t size,
                                             std::size_t chunk) override {
        using result = platform::output_file::copy_result;
        switch (output_.copy_from(second_stream_, position, size, chunk)) {
            case result::done:
                return chunk_copy::done;
            case result::read_failed:
                return chunk_copy::read_failed;
            case result::write_failed:
                return chunk_copy::write_failed;
            case result::unsupported:
                break;
        }
        return std::nullopt;
    }
    void close_firmware_again() override { second_stream_.close(); }
    bool close_image_file() override { return output_.close(); }
    void remove_image_file(const char* name) override { platform::remove_file(name); }

  private:
    const char* firmware_path_;
    const platform::input_file& firmware_;
    platform::input_file second_stream_;
    platform::output_file output_;
};

}  // namespace zorvane
