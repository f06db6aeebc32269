// The saved image's file name and the rule for how many bytes to save.
#pragma once

#include <cstddef>
#include <cstdint>

#include "scan/header_block.h"

namespace zorvane {

enum class save_mode : std::uint8_t { none = 0, version_date_time = 1, kobrix = 2 };

// Full-size first, else the computed length; a main section that starts inside that
// length and ends beyond it stretches the length to its end.
std::uint32_t save_length(const header_block& header);

// Only lengths in 65537..8388607 are plausible images.
constexpr bool plausible_save_length(std::uint32_t length) {
    return length > 0x10000u && length < 0x800000u;
}

// A name that is always a plain file name in the current directory: every byte that is
// not printable ASCII, and every character that separates paths or is reserved on
// Windows, becomes '_'. 28 characters for version_date_time, 21 for kobrix.
struct save_name {
    char text[32];  // zero-terminated
    std::size_t size;
};
save_name make_save_name(const header_block& header, save_mode mode);

}  // namespace zorvane
