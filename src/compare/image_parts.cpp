// The parts of an image from its header fields.
#include "compare/image_parts.h"

#include <algorithm>

namespace zorvane {

part_layout layout_of(const image_record& image) {
    constexpr std::uint64_t header_end = header_block::size;
    const std::uint64_t boot_end = header_end + image.boot_size;
    const std::uint64_t main_begin = image.main_start != 0 ? image.main_start : boot_end;
    const std::uint64_t main_end = main_begin + image.main_size;
    // The main part may end before the boot part does when main_start points low, so the furthest
    // end wins. A save length short of that point gives an empty rest, not a negative one.
    const std::uint64_t rest_begin = std::max({header_end, boot_end, main_end});
    const std::uint64_t save_end = image.save_length;
    return {part_span{0, header_end}, part_span{header_end, boot_end},
            part_span{main_begin, main_end}, part_span{rest_begin, std::max(rest_begin, save_end)}};
}

part_span piece_of(const part_span& span, std::uint64_t k) {
    const std::uint64_t start = span.start + k * piece_size;
    // Needs k below pieces_in(span), or start passes the end. For a span 1024 to 1800, piece 1 is
    // 1536 to 1800, 264 bytes.
    return {start, std::min(span.end, start + piece_size)};
}

std::uint64_t extent_of(const part_layout& layout) {
    std::uint64_t end = 0;
    for (const part_span& span : layout) end = std::max(end, span.end);
    return end;
}

}  // namespace zorvane
