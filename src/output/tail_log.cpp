// The tail line's layout: "%02X" x16, " - %c%cF%c%c%c%c%c ", "%c%c%c%c-%c%c-%c%c ",
// "%c%c:%c%c:%c%c", "\n".
#include "output/tail_log.h"

#include <cstring>

namespace zorvane {

// Builds one catalogue line in the caller's buffer and appends it to the log. The tail is read
// earlier by read_tail and kept in the image record; append_tail_line later formats it. No
// terminating NUL is written, so the returned length alone marks where the line ends.
std::size_t format_tail_line(const tail_bytes& tail, const header_block& header,
                             char (&line)[tail_line_capacity]) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::size_t n = 0;
    for (const std::uint8_t b : tail) {
        // High nibble first: 0x3F becomes "3F".
        line[n++] = hex[b >> 4];
        line[n++] = hex[b & 0xF];
    }
    line[n++] = ' ';
    line[n++] = '-';
    line[n++] = ' ';
    // Only version bytes can be 0x0A; hex and BCD digits never are.
    for (const char c : header.version(version_rendering::tail_log)) {
        // Each 0x0A in the version lengthens the line by one byte, which the capacity has to allow
        // for.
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

std::optional<tail_bytes> read_tail(positional_reader& firmware, std::uint64_t image_offset,
                                    std::uint32_t full_size) {
    const auto position = tail_position(image_offset, full_size);
    // No position means no read is attempted; both failures look the same to the caller.
    if (!position) return std::nullopt;
    tail_bytes tail;
    if (!firmware.read_at(*position, tail.data(), tail.size())) return std::nullopt;
    return tail;
}

void append_tail_line(text_writer& log, const image_record& image) {
    if (!image.tail) return;
    char line[tail_line_capacity];
    log.put(std::string_view(line, format_tail_line(*image.tail, image.header, line)));
}

}  // namespace zorvane
