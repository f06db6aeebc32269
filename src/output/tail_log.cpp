// The tail line's layout: "%02X" x16, " - %c%cF%c%c%c%c%c ", "%c%c%c%c-%c%c-%c%c ",
// "%c%c:%c%c:%c%c", "\n".
#include "output/tail_log.h"

namespace zorvane {
namespace {

class crlf_line {
  public:
    void put(char c) {
        if (c == '\n') line_.bytes[line_.size++] = '\r';
        line_.bytes[line_.size++] = c;
    }
    void put(const char* s) {
        while (*s != '\0') put(*s++);
    }
    const tail_line& line() const { return line_; }

  private:
    tail_line line_{{}, 0};
};

}  // namespace

std::optional<std::uint64_t> tail_position(std::uint64_t image_offset, std::uint32_t full_size) {
    const std::uint64_t end = image_offset + full_size;
    if (end < tail_byte_count) return std::nullopt;
    return end - tail_byte_count;
}

tail_line format_tail_line(const std::uint8_t (&tail)[tail_byte_count],
                           const header_block& header) {
    static constexpr char hex[] = "0123456789ABCDEF";
    crlf_line out;
    for (const std::uint8_t b : tail) {
        out.put(hex[b >> 4]);
        out.put(hex[b & 0xF]);
    }
    const version_text v = header.version(version_rendering::tail_log);
    out.put(" - ");
    for (const char c : v) out.put(c);
    out.put(' ');
    const date_digits d = header.date();
    for (std::size_t i = 0; i < d.size(); ++i) {
        if (i == 4 || i == 6) out.put('-');
        out.put(d[i]);
    }
    out.put(' ');
    const time_digits t = header.time();
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (i == 2 || i == 4) out.put(':');
        out.put(t[i]);
    }
    out.put('\n');
    return out.line();
}

void append_tail_line(byte_sink& log, byte_source& firmware, const header_block& header,
                      std::uint64_t image_offset) {
    const auto position = tail_position(image_offset, header.full_size());
    if (!position) return;
    std::uint8_t tail[tail_byte_count];
    if (!firmware.read_at(*position, tail, sizeof tail)) return;
    const tail_line line = format_tail_line(tail, header);
    log.write(line.bytes, line.size);
}

}  // namespace zorvane
