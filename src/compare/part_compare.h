// Compares one part of two paired images piece by piece, without holding either image:
// the caller says whether two pieces hold the same bytes, from the files or from digests.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include "compare/image_parts.h"

namespace zorvane {

using piece_digest = std::array<std::uint8_t, 16>;

// One side's part: where it lies in its image, and how many of the image's first bytes
// its file holds (and the comparison reads).
struct part_side {
    part_span span;
    std::uint64_t held = 0;
};

enum class part_state : std::uint8_t { same, differs, cut };

// `blocks`: the pieces that differ, or that one side lacks; `first`: where the first of
// them starts in A's image (in B's when only B has it). A part runs short when a piece
// of it lies past the bytes either side holds: cut short by the end of its file.
struct part_result {
    part_state state = part_state::same;
    std::uint64_t blocks = 0;
    std::optional<std::uint64_t> first;
};

// Whether piece k of A's part and piece k of B's hold the same bytes; asked in order of
// k, only for pieces of the same size that both sides hold.
using same_piece = std::function<bool(std::uint64_t k)>;

part_result compare_part(const part_side& a, const part_side& b, const same_piece& same);

}  // namespace zorvane
