// Piece k of A's part against piece k of B's: parts that moved (a longer boot part
// before an unchanged main part) still match piece for piece. Only the pieces both sides
// hold are looked at one by one; the others (a false header may claim a part of 4 GiB)
// are counted at once.
#include "compare/part_compare.h"

#include <algorithm>

namespace zorvane {
namespace {

// How many of the part's first pieces lie whole within the bytes the side holds.
std::uint64_t held_pieces(const part_side& side) {
    const std::uint64_t pieces = pieces_in(side.span);
    if (side.span.end <= side.held) return pieces;
    if (side.held <= side.span.start) return 0;
    return std::min(pieces, (side.held - side.span.start) / piece_size);
}

// The count and first place of one kind of finding.
struct tally {
    std::uint64_t blocks = 0;
    std::optional<std::uint64_t> first;

    void note(std::uint64_t at, std::uint64_t count) {
        if (count == 0) return;
        blocks += count;
        if (!first) first = at;
    }
};

}  // namespace

part_result compare_part(const part_side& a, const part_side& b, const compare_piece& compare) {
    const std::uint64_t pieces_a = pieces_in(a.span);
    const std::uint64_t pieces_b = pieces_in(b.span);
    const std::uint64_t held_a = held_pieces(a);
    const std::uint64_t held_b = held_pieces(b);
    const auto place = [&](std::uint64_t k) {
        return (k < pieces_a ? a.span : b.span).start + k * piece_size;
    };
    tally differing;
    tally unreadable;
    const std::uint64_t both = std::min(held_a, held_b);
    for (std::uint64_t k = 0; k < both; ++k) {
        const piece_outcome got = compare(k);
        if (got.what == piece_outcome::kind::differs) differing.note(place(k) + got.at, 1);
        if (got.what == piece_outcome::kind::unreadable) unreadable.note(place(k) + got.at, 1);
    }
    // Past them, every piece either side has is one the other lacks or that is not held.
    differing.note(place(both), std::max(pieces_a, pieces_b) - both);
    part_result result;
    if (unreadable.blocks != 0) {
        result.state = part_state::unreadable;
        result.blocks = unreadable.blocks;
        result.first = unreadable.first;
        return result;
    }
    result.blocks = differing.blocks;
    result.first = differing.first;
    if (held_a < pieces_a || held_b < pieces_b) {
        result.state = part_state::cut;
    } else if (result.blocks != 0) {
        result.state = part_state::differs;
    }
    return result;
}

}  // namespace zorvane
