// The archive library makes room for a cpio member's name as its header claims, up to
// 4 GiB, before it reads a byte of it. This finds such a header in the bytes the library
// is given, before it is given them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace zorvane {

class cpio_name_guard {
  public:
    // How many of the `size` bytes at `piece`, which follow those of the last call, may
    // be given on: all, or those before a header whose name is longer than `longest`.
    std::size_t allowed(const std::uint8_t* piece, std::size_t size, std::size_t longest);

  private:
    static constexpr std::size_t header = 110;  // the ASCII header of newc and crc
    std::array<std::uint8_t, 2 * header> seam_{};
    std::size_t tail_ = 0;  // bytes of the last piece kept at the start of seam_
};

}  // namespace zorvane
