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
    // Inline, as every header's text reads dozens of fields.
    std::uint16_t be16(std::size_t offset) const {
        return static_cast<std::uint16_t>((bytes_[offset] << 8) | bytes_[offset + 1]);
    }
    std::uint32_t be24(std::size_t offset) const {
        return (std::uint32_t{bytes_[offset]} << 16) | (std::uint32_t{bytes_[offset + 1]} << 8) |
               std::uint32_t{bytes_[offset + 2]};
    }
    std::uint32_t be32(std::size_t offset) const {
        return (std::uint32_t{bytes_[offset]} << 24) | be24(offset + 1);
    }
    std::uint16_t le16(std::size_t offset) const {
        return static_cast<std::uint16_t>(bytes_[offset] | (bytes_[offset + 1] << 8));
    }
    std::uint32_t le32(std::size_t offset) const {
        return std::uint32_t{le16(offset)} | (std::uint32_t{le16(offset + 2)} << 16);
    }

    std::uint16_t controller() const { return be16(header_offset::controller); }
    std::uint32_t boot_size() const { return be32(header_offset::boot_size); }
    std::uint32_t main_size() const { return be32(header_offset::main_size); }
    std::uint32_t full_size() const { return be32(header_offset::full_size); }
    std::uint32_t main_start() const {
        const std::uint32_t stored = be24(header_offset::main_start);
        return stored == absent_main_start ? 0 : stored;
    }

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
inline std::array<char, 2> bcd_digits(std::uint8_t value) {
    return {static_cast<char>('0' + (value >> 4)), static_cast<char>('0' + (value & 0x0F))};
}

inline date_digits header_block::date() const {
    const auto century = bcd_digits(bytes_[header_offset::year]);
    const auto year = bcd_digits(bytes_[header_offset::year + 1]);
    const auto month = bcd_digits(bytes_[header_offset::month]);
    const auto day = bcd_digits(bytes_[header_offset::day]);
    return {century[0], century[1], year[0], year[1], month[0], month[1], day[0], day[1]};
}

inline time_digits header_block::time() const {
    const auto hour = bcd_digits(bytes_[header_offset::hour]);
    const auto minute = bcd_digits(bytes_[header_offset::minute]);
    const auto second = bcd_digits(bytes_[header_offset::second]);
    return {hour[0], hour[1], minute[0], minute[1], second[0], second[1]};
}

}  // namespace zorvane
