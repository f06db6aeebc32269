// Piece k of A's part against piece k of B's: parts that moved (a longer boot part
// before an unchanged main part) still match piece for piece.
#include "compare/part_compare.h"

#include <algorithm>

namespace zorvane {
namespace {

struct piece_view {
    bool present = false;  // the part has a piece k
    bool held = false;     // and its bytes are there to compare
    std::uint64_t size = 0;
};

piece_view view_of(const part_side& side, std::uint64_t k) {
    piece_view v;
    if (k >= pieces_in(side.span)) return v;
    const part_span piece = piece_of(side.span, k);
    v.present = true;
    v.size = piece.size();
    v.held = piece.end <= side.held;
    return v;
}

}  // namespace

part_result compare_part(const part_side& a, const part_side& b, const same_piece& same) {
    part_result result;
    bool cut = false;
    const std::uint64_t pieces = std::max(pieces_in(a.span), pieces_in(b.span));
    for (std::uint64_t k = 0; k < pieces; ++k) {
        const piece_view in_a = view_of(a, k);
        const piece_view in_b = view_of(b, k);
        const bool missing = (in_a.present && !in_a.held) || (in_b.present && !in_b.held);
        cut = cut || missing;
        const bool comparable = in_a.present && in_b.present && !missing && in_a.size == in_b.size;
        if (comparable && same(k)) continue;
        ++result.blocks;
        if (!result.first) result.first = (in_a.present ? a.span : b.span).start + k * piece_size;
    }
    if (cut) {
        result.state = part_state::cut;
    } else if (result.blocks != 0) {
        result.state = part_state::differs;
    }
    return result;
}

}  // namespace zorvane
