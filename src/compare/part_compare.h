// Compares one part of two paired images piece by piece, without holding either image:
// the caller says how two pieces compare.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include "compare/image_parts.h"

namespace zorvane {

// One side's part: where it lies in its image, and how many of the image's first bytes
// its file holds (and the comparison reads).
struct part_side {
    part_span span;
    std::uint64_t held = 0;
};

// `unreadable`: a piece of the part could not be read in either file, so whether the
// part differs is not known.
enum class part_state : std::uint8_t { same, differs, cut, unreadable };

// `blocks`: the pieces that differ, or that one side lacks (for an unreadable part, the
// pieces that could not be read); `first`: where in A's image (in B's when only B has
// it) the first byte that differs lies, or the first byte that could not be read. A part
// runs short when a piece of it lies past the bytes either side holds: cut short by the
// end of its file.
struct part_result {
    part_state state = part_state::same;
    std::uint64_t blocks = 0;
    std::optional<std::uint64_t> first;
};

// How piece k of A's part and piece k of B's compare: `at` is the first byte, from the
// piece's start, that differs (or could not be read).
struct piece_outcome {
    enum class kind : std::uint8_t { same, differs, unreadable };
    kind what = kind::same;
    std::uint64_t at = 0;

    static piece_outcome same() { return {}; }
    static piece_outcome differs(std::uint64_t at) { return {kind::differs, at}; }
    static piece_outcome unreadable(std::uint64_t at) { return {kind::unreadable, at}; }
};

// Asked in order of k, only for pieces that both sides hold; the last piece of two parts
// of different sizes is one of them.
using compare_piece = std::function<piece_outcome(std::uint64_t k)>;

part_result compare_part(const part_side& a, const part_side& b, const compare_piece& compare);

}  // namespace zorvane
