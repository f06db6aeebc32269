// The per-image console report: a summary line, or the full description of the header.
#pragma once

#include <cstdint>

#include "io/text_writer.h"
#include "record/image_record.h"
#include "scan/header_block.h"

namespace zorvane {

enum class detail_level : std::uint8_t { summary = 0, full = 1, extended = 2 };

// Where the report goes: a terminal is shown no control character of header text;
// anywhere else every byte stays as the header holds it.
enum class report_target : std::uint8_t { file, terminal };

void write_summary_line(text_writer& out, const image_record& image,
                        report_target target = report_target::file);
void write_full_description(text_writer& out, const image_record& image, detail_level level,
                            report_target target = report_target::file);

inline void write_image_report(text_writer& out, const image_record& image, detail_level level,
                               report_target target = report_target::file) {
    if (level == detail_level::summary) {
        write_summary_line(out, image, target);
        return;
    }
    write_full_description(out, image, level, target);
}

}  // namespace zorvane
