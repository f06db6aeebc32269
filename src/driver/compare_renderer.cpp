// A stream waits for the image's bytes: all of them lie within its reach, as the parts
// are read only up to the top of the save window.
#include "driver/compare_renderer.h"

#include <algorithm>
#include <cstring>

#include "compare/image_parts.h"
#include "compare/part_compare.h"
#include "driver/compare_store.h"
#include "io/aligned_buffer.h"
#include "record/image_digest.h"

namespace zorvane {
namespace {

struct compare_scratch final : render_scratch {
    sha256_digest digest;
    aligned_buffer buffer{digest_piece_size};
};

// The digests of the part's pieces from `at` in `into`; pieces the stream does not hold
// whole are left zero, and count as missing by the stream's size. Returns where the next
// part's go.
std::size_t digest_part(const found_in_range& found, const part_span& span,
                        compare_scratch& scratch, std::string& into, std::size_t at) {
    const std::uint64_t pieces = pieces_in(span);
    const auto room = static_cast<std::size_t>(scratch.buffer.size() / piece_size * piece_size);
    std::uint64_t done = 0;
    while (done < pieces) {
        const part_span first = piece_of(span, done);
        const std::uint64_t wanted = std::min<std::uint64_t>(span.end - first.start, room);
        const read_outcome got = found.file.read_up_to(
            found.offset + first.start, scratch.buffer.data(), static_cast<std::size_t>(wanted));
        std::uint64_t k = done;
        for (; k < pieces; ++k) {
            const part_span piece = piece_of(span, k);
            if (piece.end - first.start > got.bytes) break;
            scratch.digest.update(scratch.buffer.data() + (piece.start - first.start),
                                  static_cast<std::size_t>(piece.size()));
            const sha256_bytes sum = scratch.digest.finish();
            std::memcpy(into.data() + at + k * sizeof(piece_digest), sum.data(),
                        sizeof(piece_digest));
        }
        if (got.bytes < wanted) break;  // the end of the stream, or unreadable bytes
        done = k;
    }
    return at + static_cast<std::size_t>(pieces) * sizeof(piece_digest);
}

}  // namespace

void compare_renderer::render(const found_in_range& found, rendered_texts& into) const {
    // A file is read again when its images are compared; only a stream needs digests.
    if (!found.source.streamed) {
        begin_entry(into.report, found.offset, found.header.data(), 0);
        return;
    }
    const image_record image = decode_image(found.header, found.offset, found.file.size());
    const part_layout layout = layout_of(image);
    const auto pieces = static_cast<std::uint32_t>(digested_pieces(layout));
    std::size_t at = begin_entry(into.report, found.offset, found.header.data(), pieces);
    if (pieces == 0) return;
    if (!into.scratch) into.scratch = std::make_unique<compare_scratch>();
    auto& scratch = static_cast<compare_scratch&>(*into.scratch);
    found.file.wait_for(found.offset + extent_of(layout));
    for (std::size_t i = 1; i < part_count; ++i) {
        at = digest_part(found, layout[i], scratch, into.report, at);
    }
}

}  // namespace zorvane
