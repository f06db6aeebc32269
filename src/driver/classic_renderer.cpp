// Formatting in the workers: each slot keeps its own formatters, so no header allocates.
#include "driver/classic_renderer.h"

#include "output/tail_log.h"

namespace zorvane {
namespace {

// A full description with every family line is well under this.
constexpr std::size_t report_capacity = 16 * 1024;

struct classic_scratch final : render_scratch {
    string_append_sink report_sink;
    string_append_sink log_sink;
    text_writer report{report_sink, report_capacity};
    text_writer log{log_sink, tail_line_capacity};
};

}  // namespace

std::optional<tail_bytes> fetch_tail(const found_in_range& found, std::uint32_t full_size) {
    const auto position = tail_position(found.offset, full_size);
    // Past the end there is nothing to read, and dense dumps have millions of such tails.
    if (!position || *position + tail_byte_count > found.file.size()) return std::nullopt;
    tail_bytes tail;
    if (found.range.copy_held(*position, tail.data(), tail.size())) return tail;
    if (found.file.read_at(*position, tail.data(), tail.size())) return tail;
    return std::nullopt;
}

void classic_renderer::render(const found_in_range& found, rendered_texts& into) const {
    if (!into.scratch) into.scratch = std::make_unique<classic_scratch>();
    auto& scratch = static_cast<classic_scratch&>(*into.scratch);
    scratch.report_sink.retarget(&into.report);
    scratch.log_sink.retarget(&into.log);
    image_record image = decode_image(found.header, found.offset, found.file.size());
    write_image_report(scratch.report, image, detail_);
    scratch.report.flush();
    if (!tail_log_) return;
    image.tail = fetch_tail(found, image.full_size);
    append_tail_line(scratch.log, image);
    scratch.log.flush();
}

}  // namespace zorvane
