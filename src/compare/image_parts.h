// Where an image's parts lie, from its header's own layout, and the 512-byte pieces each
// part is compared in.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "record/image_record.h"

namespace zorvane {

enum class image_part : std::uint8_t { header, boot, main, rest };
inline constexpr std::size_t part_count = 4;
inline constexpr std::array<image_part, part_count> all_parts = {
    image_part::header, image_part::boot, image_part::main, image_part::rest};

// Bytes [start, end) of the image, counted from its header's first byte; 64-bit, so a
// part that a header places past 4 GiB does not wrap back into the image.
struct part_span {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::uint64_t size() const { return end > start ? end - start : 0; }
};

using part_layout = std::array<part_span, part_count>;

// The header block; the boot part, boot_size bytes after it; the main part, main_size
// bytes from main_start when the header sets it, else right after the boot part; the
// rest, from the end of the furthest of those up to the save length.
part_layout layout_of(const image_record& image);

inline constexpr std::uint64_t piece_size = 512;

inline std::uint64_t pieces_in(const part_span& span) {
    return (span.size() + piece_size - 1) / piece_size;
}
// Piece k of a part: its bytes [start + 512k, ...), the last one shorter when the part is.
part_span piece_of(const part_span& span, std::uint64_t k);

// The bytes of an image that comparing it reads: up to the end of its furthest part.
std::uint64_t extent_of(const part_layout& layout);

// A false header in random data may claim parts gigabytes long; the bytes of an image
// are read only when all of its parts lie within the top of the save window, as its
// digest is. Past that only the header block is compared.
inline constexpr std::uint64_t largest_compared_extent = largest_digested_length;
inline bool reads_parts(const part_layout& layout) {
    return extent_of(layout) <= largest_compared_extent;
}

}  // namespace zorvane
