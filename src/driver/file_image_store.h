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
    void close_firmware_again() override { second_stream_.close(); }
    bool close_image_file() override { return output_.close(); }

  private:
    const char* firmware_path_;
    const platform::input_file& firmware_;
    platform::input_file second_stream_;
    platform::output_file output_;
};

}  // namespace zorvane
