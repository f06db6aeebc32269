// A band as inline SVG: the input drawn to scale in a fixed number of units, each cell
// showing the kind it holds most, a tick over every cell where images start, and a mark,
// tied to its table row, for each image listed. Every shape has a text of its own for a
// screen reader and as a tooltip.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "map/band.h"
#include "map/mapped_image.h"

namespace zorvane::map {

inline constexpr double band_units = 1000.0;

// A stretch drawn over the band (a differing block of a comparison, say).
struct band_overlay {
    std::uint64_t offset;
    std::uint64_t length;
    const char* css_class;
    std::string title;
};

struct band_marks {
    const std::vector<mapped_image>* images = nullptr;  // listed, in order
    std::string_view id_prefix;                         // "0": marks m-0-J, rows r-0-J
    std::vector<band_overlay> overlays;
};

void append_band_svg(std::string& out, const band& b, std::string_view name,
                     const band_marks& marks);

// The title a person and a screen reader get for an image.
void append_image_title(std::string& out, std::size_t number, const mapped_image& image);

// The colours' key.
void append_legend(std::string& out, bool comparison);

}  // namespace zorvane::map
