// The text form of the version.
#include "scan/header_block.h"

namespace zorvane {
namespace {

// Where each version character lives; character 3 has no byte and reads as 'F'.
constexpr std::array<std::size_t, 8> version_offsets = {21, 22, 0, 4, 5, 6, 20, 28};
constexpr int fixed_f_char = 3;

}  // namespace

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

}  // namespace zorvane
