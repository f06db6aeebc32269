// What the page shows of one image, taken from its decoded record: where it lies, its
// parts, and the fields of its table row.
#pragma once

#include <cstdint>

#include "compare/image_parts.h"
#include "record/image_record.h"

namespace zorvane::map {

struct mapped_image {
    std::uint64_t offset = 0;
    part_layout layout{};
    bool whole = true;  // its parts are drawn; else only its header block
    std::uint16_t controller = 0;
    version_text version{};
    date_digits date{};
    time_digits time{};
    std::uint32_t boot_size = 0;
    std::uint32_t main_start = 0;  // 0: absent
    std::uint32_t main_size = 0;
    std::uint32_t full_size = 0;
    std::uint32_t length = 0;  // the summary line's
    std::uint32_t save_length = 0;
};

mapped_image mapped_from(const image_record& record);

// Only where an image's parts lie: what the band needs of an image it does not list.
part_layout layout_from(const header_block& header);

// Bytes of the input the image's mark covers: its parts (or its header), up to `size`.
std::uint64_t drawn_length(const mapped_image& image, std::uint64_t size);

}  // namespace zorvane::map
