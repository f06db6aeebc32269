// The table of an input's listed images, each row tied to its mark on the band.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "map/mapped_image.h"

namespace zorvane::map {

// `prefix`: the input's number, as its marks carry it. `more`: images drawn, not listed.
void append_image_table(std::string& out, std::string_view prefix,
                        const std::vector<mapped_image>& images, std::uint64_t more);

// One image's cells, for the comparison's rows too.
void append_image_cells(std::string& out, const mapped_image& image);
void append_image_heads(std::string& out);

}  // namespace zorvane::map
