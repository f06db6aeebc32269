// One catalogue line per image in "fw_last.txt": the image's last 16 bytes, its version
// and its build date and time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "io/byte_source.h"
#include "io/text_writer.h"
#include "record/image_record.h"

namespace zorvane {

inline constexpr const char* tail_log_name = "fw_last.txt";

// The line's bytes as a Windows text stream writes them (each 0x0A becomes 0x0D 0x0A,
// version bytes included), so the log is the same file whichever build wrote it.
// Returns the number of bytes; 65 unless a version byte is 0x0A.
inline constexpr std::size_t tail_line_capacity = 64 + 8 + 2;
std::size_t format_tail_line(const tail_bytes& tail, const header_block& header,
                             char (&line)[tail_line_capacity]);

// Reads the image's tail with a positional read, so the scan is not disturbed; nothing
// when there is no tail position or the bytes cannot be read whole.
std::optional<tail_bytes> read_tail(positional_reader& firmware, std::uint64_t image_offset,
                                    std::uint32_t full_size);

// Appends the line for one image whose tail was read; an image without one leaves no
// trace and no message.
void append_tail_line(text_writer& log, const image_record& image);

}  // namespace zorvane
