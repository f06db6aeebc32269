// Formatting in the workers: each slot keeps its own formatters, so no header allocates.
#include "driver/classic_renderer.h"

#include <cstring>

#include "output/tail_log.h"

namespace zorvane {
namespace {

constexpr std::size_t tail_hex_digits = 2 * tail_byte_count;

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

settled_facts settle_image(const found_in_range& found, image_record& image, bool want_tail) {
    positional_reader& file = found.file;
    settled_facts facts;
    const std::uint64_t reach = file.reach(found.range.data_offset());
    if (file.size_known()) {
        image.complete = image.end <= file.size();
        facts.complete = true;
    } else if (image.end <= reach) {
        image.complete = file.wait_for(image.end) == image.end;
        facts.complete = true;
    }
    if (!want_tail) return facts;
    const auto position = tail_position(found.offset, image.full_size);
    if (position && !file.size_known() && *position + tail_byte_count > reach) return facts;
    image.tail = fetch_tail(found, image.full_size);
    facts.tail = true;
    return facts;
}

waiting_note waiting_for(std::uint32_t index, const image_record& image, bool want_complete,
                         bool want_tail) {
    waiting_note note{index, UINT64_MAX, want_complete ? image.end : 0};
    if (!want_tail) return note;
    const auto position = tail_position(image.offset, image.full_size);
    if (!position) return note;
    note.bytes_at = *position;
    if (*position + tail_byte_count > note.hold) note.hold = *position + tail_byte_count;
    return note;
}

void classic_renderer::render(const found_in_range& found, rendered_texts& into) const {
    if (!into.scratch) into.scratch = std::make_unique<classic_scratch>();
    auto& scratch = static_cast<classic_scratch&>(*into.scratch);
    scratch.report_sink.retarget(&into.report);
    scratch.log_sink.retarget(&into.log);
    // Saving decodes the header again, in the writer: the text needs no save names.
    image_record image =
        decode_image(found.header, found.offset, found.file.size(), save_names::left_empty);
    write_image_report(scratch.report, image, detail_, target_);
    scratch.report.flush();
    if (!tail_log_) return;
    if (settle_image(found, image, true).tail) {
        append_tail_line(scratch.log, image);
        scratch.log.flush();
        return;
    }
    // The line is made now but for its tail, which the stream brings later.
    char line[tail_line_capacity];
    const std::size_t size = format_tail_line(tail_bytes{}, found.header, line);
    std::uint8_t state[1 + tail_line_capacity];
    state[0] = static_cast<std::uint8_t>(size - tail_hex_digits);
    std::memcpy(state + 1, line + tail_hex_digits, size - tail_hex_digits);
    const auto index = static_cast<std::uint32_t>(into.log_end.size());
    into.wait(waiting_for(index, image, false, true), state, sizeof state);
}

void classic_renderer::finish(const waited_header& waited, std::string& into) const {
    if (!waited.tail) return;  // the stream ended before it: no line, as in a file
    constexpr char digits[] = "0123456789ABCDEF";
    for (const std::uint8_t byte : *waited.tail) {
        into.push_back(digits[byte >> 4]);
        into.push_back(digits[byte & 0x0F]);
    }
    into.append(reinterpret_cast<const char*>(waited.state + 1), waited.state[0]);
}

}  // namespace zorvane
