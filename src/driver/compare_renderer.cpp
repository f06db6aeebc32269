// A stream waits for the image's bytes: all of them lie within its reach, as the parts
// are read only up to the top of the save window.
#include "driver/compare_renderer.h"

#include <algorithm>
#include <memory>

#include "compare/image_parts.h"
#include "driver/compare_store.h"
#include "io/aligned_buffer.h"

namespace zorvane {
namespace {

constexpr std::size_t copy_piece = 256 * 1024;

struct compare_scratch final : render_scratch {
    aligned_buffer buffer{copy_piece};
};

}  // namespace

void compare_renderer::render(const found_in_range& found, rendered_texts& into) const {
    image_entry_view entry;
    entry.offset = found.offset;
    entry.header = found.header.data();
    // A file is read again when its images are compared; only a stream's bytes are kept.
    if (!found.source.streamed) {
        append_entry(into.report, entry);
        return;
    }
    const image_record image = decode_image(found.header, found.offset, found.file.size());
    const part_layout layout = layout_of(image);
    if (!reads_parts(layout)) {
        append_entry(into.report, entry);
        return;
    }
    if (!into.scratch) into.scratch = std::make_unique<compare_scratch>();
    auto& scratch = static_cast<compare_scratch&>(*into.scratch);
    const std::uint64_t end = found.offset + extent_of(layout);
    found.file.wait_for(end);
    compare_bytes::image_writer bytes(stream_bytes_);
    entry.bytes_at = bytes.start();
    // Up to the end of the stream, or to bytes it could not give.
    for (std::uint64_t at = found.offset + header_block::size; at < end;) {
        const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(end - at, copy_piece));
        const read_outcome got = found.file.read_up_to(at, scratch.buffer.data(), wanted);
        bytes.add(scratch.buffer.data(), got.bytes);
        entry.bytes_held += got.bytes;
        at += got.bytes;
        if (got.bytes < wanted) break;
    }
    append_entry(into.report, entry);
}

}  // namespace zorvane
