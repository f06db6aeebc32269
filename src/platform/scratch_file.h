// A temporary file for work that waits longer than memory should hold it. It has no name
// once made (or is deleted on close, on Windows), so no exit, not even a killed one,
// leaves it behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zorvane::platform {

class scratch_file {
  public:
    scratch_file() = default;
    ~scratch_file();
    scratch_file(const scratch_file&) = delete;
    scratch_file& operator=(const scratch_file&) = delete;

    // Made in TMPDIR (the user's temporary folder on Windows) at the first write.
    bool write_at(std::uint64_t position, const void* bytes, std::size_t size);
    bool read_at(std::uint64_t position, void* into, std::size_t size);

    // Where the file is (or was to be) and why it failed, for the one message that says
    // the waiting work is lost: "TMPDIR /tmp/x: No space left on device". Empty until a
    // make, write or read failed.
    const std::string& failure() const { return failure_; }

  private:
    bool make();
    bool fail(int error);

    std::intptr_t handle_ = -1;
    std::string failure_;
};

}  // namespace zorvane::platform
