// A temporary file for work that waits longer than memory should hold it. It has no name
// once made (or is deleted on close, on Windows), so no exit, not even a killed one,
// leaves it behind.
#pragma once

#include <cstddef>
#include <cstdint>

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

  private:
    bool make();

    std::intptr_t handle_ = -1;
};

}  // namespace zorvane::platform
