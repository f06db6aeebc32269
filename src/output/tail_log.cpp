// The tail line's layout: "%02X" x16, " - %c%cF%c%c%c%c%c ", "%c%c%c%c-%c%c-%c%c ",
// "%c%c:%c%c:%c%c", "\n".
#include "output/tail_log.h"

#include <cstring>

namespace zorvane {

std::size_t format_tail_line(const std::uint8_t (&tail)[tail_byte_count],
                             const header_block& header, char (&line)[tail_line_capacity]) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::size_t n = 0;
    for (const std::uint8_t b : tail) {
        line[n++] = hex[b >> 4];
        line[n++] = hex[b & 0xF];
    }
    line[n++] = ' ';
    line[n++] = '-';
    line[n++] = ' ';
    // Only version bytes can be 0x0A; hex and BCD digits never are.
    for (const char c : header.version(version_rendering::tail_log)) {
        if (c == '\n') line[n++] = '\r';
        line[n++] = c;
    }
    const date_digits d = header.date();
    const time_digits t = header.time();
    const char when[] = {' ', d[0], d[1], d[2], d[3], '-',  d[4], d[5], '-',  d[6], d[7],
                         ' ', t[0], t[1], ':',  t[2], t[3], ':',  t[4], t[5], '\r', '\n'};
    std::memcpy(line + n, when, sizeof when);
    return n + sizeof when;
}

void append_tail_line(text_writer& log, positional_reader& firmware, const header_block& header,
                      std::uint64_t image_offset) {
    const auto position = tail_position(image_offset, header.full_size());
    if (!position) return;
    std::uint8_t tail[tail_byte_count];
    if (!firmware.read_at(*position, tail, sizeof tail)) return;
    char line[tail_line_capacity];
    log.put(std::string_view(line, format_tail_line(tail, header, line)));
}

}  // namespace zorvane
