// The per-image console report: a summary line, or the full description of the header.
#pragma once

#include <cstdint>

#include "io/text_writer.h"
#include "record/image_record.h"
#include "scan/header_block.h"

namespace zorvane {

enum class detail_level : std::uint8_t { summary = 0, full = 1, extended = 2 };

void write_summary_line(text_writer& out, const image_record& image);
void write_full_description(text_writer& out, const image_record& image, detail_level level);

inline void write_image_report(text_writer& out, const image_record& image, detail_level level) {
    if (level == detail_level::summary) {
        write_summary_line(out, image);
        return;
    }
    write_full_description(out, image, level);
}

}  // namespace zorvane
