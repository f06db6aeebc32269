// Byte-order readings and the text forms of the version and the build date.
#include "scan/header_block.h"

namespace zorvane {
namespace {

// Where each version character lives; character 3 has no byte and reads as 'F'.
constexpr std::array<std::size_t, 8> version_offsets = {21, 22, 0, 4, 5, 6, 20, 28};
constexpr int fixed_f_char = 3;

}  // namespace

std::uint16_t header_block::be16(std::size_t offset) const {
    return static_cast<std::uint16_t>((bytes_[offset] << 8) | bytes_[offset + 1]);
}

std::uint32_t header_block::be24(std::size_t offset) const {
    return (std::uint32_t{bytes_[offset]} << 16) | (std::uint32_t{bytes_[offset + 1]} << 8) |
           std::uint32_t{bytes_[offset + 2]};
}

std::uint32_t header_block::be32(std::size_t offset) const {
    return (std::uint32_t{bytes_[offset]} << 24) | be24(offset + 1);
}

std::uint16_t header_block::le16(std::size_t offset) const {
    return static_cast<std::uint16_t>(bytes_[offset] | (bytes_[offset + 1] << 8));
}

std::uint32_t header_block::le32(std::size_t offset) const {
    return std::uint32_t{le16(offset)} | (std::uint32_t{le16(offset + 2)} << 16);
}

std::uint32_t header_block::main_start() const {
    const std::uint32_t stored = be24(header_offset::main_start);
    return stored == absent_main_start ? 0 : stored;
}

std::uint8_t header_block::version_char(int i) const {
    if (i == fixed_f_char) return 'F';
    return bytes_[version_offsets[static_cast<std::size_t>(i - 1)]];
}

version_text header_block::version(version_rendering rendering) const {
    version_text text{};
    for (int i = 1; i <= 8; ++i) {
        const std::uint8_t c = version_char(i);
        const bool blank_zero = (rendering == version_rendering::report && i >= 4) ||
                                (rendering == version_rendering::tail_log && i == 8);
        text[static_cast<std::size_t>(i - 1)] = static_cast<char>(c == 0 && blank_zero ? ' ' : c);
    }
    return text;
}

std::array<char, 2> bcd_digits(std::uint8_t value) {
    return {static_cast<char>('0' + (value >> 4)), static_cast<char>('0' + (value & 0x0F))};
}

date_digits header_block::date() const {
    const auto century = bcd_digits(bytes_[header_offset::year]);
    const auto year = bcd_digits(bytes_[header_offset::year + 1]);
    const auto month = bcd_digits(bytes_[header_offset::month]);
    const auto day = bcd_digits(bytes_[header_offset::day]);
    return {century[0], century[1], year[0], year[1], month[0], month[1], day[0], day[1]};
}

time_digits header_block::time() const {
    const auto hour = bcd_digits(bytes_[header_offset::hour]);
    const auto minute = bcd_digits(bytes_[header_offset::minute]);
    const auto second = bcd_digits(bytes_[header_offset::second]);
    return {hour[0], hour[1], minute[0], minute[1], second[0], second[1]};
}

}  // namespace zorvane
