// Field access for one found 512-byte image header, straight from the scan window.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace zorvane {

// Offsets from the header's first byte ("P") of the fields every controller shares.
namespace header_offset {
inline constexpr std::size_t controller = 2;
inline constexpr std::size_t boot_size = 7;
inline constexpr std::size_t boot_cs16 = 11;
inline constexpr std::size_t main_size = 14;
inline constexpr std::size_t main_cs16 = 18;
inline constexpr std::size_t main_start = 33;
inline constexpr std::size_t full_size = 121;
inline constexpr std::size_t year = 503;
inline constexpr std::size_t month = 505;
inline constexpr std::size_t day = 506;
inline constexpr std::size_t hour = 507;
inline constexpr std::size_t minute = 508;
inline constexpr std::size_t second = 509;
}  // namespace header_offset

// How a zero byte among the version characters is shown; each use differs.
enum class version_rendering {
    report,     // zero in characters 4..8 shown as a space
    tail_log,   // zero in character 8 shown as a space, others as stored
    file_name,  // every byte as stored
};

using version_text = std::array<char, 8>;
using date_digits = std::array<char, 8>;  // YYYYMMDD
using time_digits = std::array<char, 6>;  // hhmmss

class header_block {
  public:
    static constexpr std::size_t size = 512;
    // The byte right after the block is readable too (it is always inside the scan
    // window), and some controllers keep a flag there.
    static constexpr std::size_t readable = size + 1;
    static constexpr std::uint32_t absent_main_start = 0xCDCDCD;

    explicit header_block(const std::uint8_t* bytes) : bytes_(bytes) {}

    std::uint8_t byte(std::size_t offset) const { return bytes_[offset]; }
    const std::uint8_t* data() const { return bytes_; }
    std::uint16_t be16(std::size_t offset) const;
    std::uint32_t be24(std::size_t offset) const;
    std::uint32_t be32(std::size_t offset) const;
    std::uint16_t le16(std::size_t offset) const;
    std::uint32_t le32(std::size_t offset) const;

    std::uint16_t controller() const { return be16(header_offset::controller); }
    std::uint32_t boot_size() const { return be32(header_offset::boot_size); }
    std::uint32_t main_size() const { return be32(header_offset::main_size); }
    std::uint32_t full_size() const { return be32(header_offset::full_size); }
    std::uint32_t main_start() const;

    // Sums wrap modulo 2^32, as the stored sizes are 32-bit.
    std::uint32_t computed_length() const { return boot_size() + main_size() + 512u; }
    std::uint32_t main_end() const { return main_start() + main_size(); }

    // Version character i, 1..8, as stored; character 3 is always 'F'.
    std::uint8_t version_char(int i) const;
    version_text version(version_rendering rendering) const;

    date_digits date() const;
    time_digits time() const;

  private:
    const std::uint8_t* bytes_;
};

// The two characters of a BCD byte, high nibble first; nibbles 10..15 are not checked
// and give ':' .. '?'.
std::array<char, 2> bcd_digits(std::uint8_t value);

}  // namespace zorvane
