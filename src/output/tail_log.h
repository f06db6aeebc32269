// One catalogue line per image in "fw_last.txt": the image's last 16 bytes, its version
// and its build date and time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "io/byte_source.h"
#include "io/text_writer.h"
#include "record/image_record.h"
#include "scan/header_block.h"

namespace zorvane {

inline constexpr const char* tail_log_name = "fw_last.txt";

// The line's bytes as a Windows text stream writes them (each 0x0A becomes 0x0D 0x0A,
// version bytes included), so the log is the same file whichever build wrote it.
// Returns the number of bytes; 65 unless a version byte is 0x0A.
inline constexpr std::size_t tail_line_capacity = 64 + 8 + 2;
std::size_t format_tail_line(const std::uint8_t (&tail)[tail_byte_count],
                             const header_block& header, char (&line)[tail_line_capacity]);

// Appends the line for one image. Reads the tail through a positional read so the scan
// is not disturbed; an unreadable tail or a failed write leaves no trace and no message.
void append_tail_line(text_writer& log, positional_reader& firmware, const header_block& header,
                      std::uint64_t image_offset);

}  // namespace zorvane
