// The per-image console report: a summary line, or the full description of the header.
#pragma once

#include <cstdint>

#include "io/text_writer.h"
#include "scan/header_block.h"

namespace zorvane {

enum class detail_level : std::uint8_t { summary = 0, full = 1, extended = 2 };

// The length the summary line shows: main_end when it is larger, else the stored full
// size, else the length computed from the boot and main sizes.
std::uint32_t report_length(const header_block& header);

void write_summary_line(text_writer& out, const header_block& header, std::uint64_t offset);
void write_full_description(text_writer& out, const header_block& header, std::uint64_t offset,
                            detail_level level);

inline void write_image_report(text_writer& out, const header_block& header, std::uint64_t offset,
                               detail_level level) {
    if (level == detail_level::summary) {
        write_summary_line(out, header, offset);
        return;
    }
    write_full_description(out, header, offset, level);
}

}  // namespace zorvane
