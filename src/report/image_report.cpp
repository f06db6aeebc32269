// Summary line and full description; every text they print stands in this file.
#include "report/image_report.h"

#include <array>

#include "report/extended_description.h"
#include "report/text_encoding.h"

namespace zorvane {
namespace {

namespace text {
// The summary line reads "%c%cF%c%c%c%c%c %c%c%c%c-%c%c-%c%c %c%c:%c%c:%c%c %u 0x%X\n":
// version, date, time, length, offset. It is laid out in write_summary_line.

constexpr const char* rule = "--------------------\n";
constexpr const char* offset = "Offset    : %X\n";
constexpr const char* controller = "Controller: PS%04u\n";
constexpr const char* version = "Version   : %c%cF%c%c%c%c%c\n";
constexpr const char* boot_size = "boot size : %u [0x%X]\n";
constexpr const char* boot_cs16 = "boot cs16 : %02X%02X\n";
constexpr const char* main_start = "main start: %u [0x%X]\n";
constexpr const char* main_size = "main size : %u [0x%X]\n";
constexpr const char* main_cs16 = "main cs16 : %02X%02X\n";
constexpr const char* full_size = "full size : %u [0x%X]\n";
constexpr const char* full_size_and = "full size : %u [0x%X] (%u [0x%X])\n";
constexpr const char* date = "Date/time : %c%c%c%c-%c%c-%c%c ";
constexpr const char* time = "%c%c:%c%c:%c%c\n";
}  // namespace text

// Images shorter than this carry no family fields worth listing.
constexpr std::uint32_t extended_min_full_size = 1536;

// The version, date and time characters as the target is shown them.
template <std::size_t n>
std::array<char, n> shown(const std::array<char, n>& chars, report_target target) {
    if (target == report_target::file) return chars;
    std::array<char, n> out{};
    for (std::size_t i = 0; i < n; ++i) out[i] = shown_on_terminal(chars[i]);
    return out;
}

}  // namespace

void write_summary_line(text_writer& out, const image_record& image, report_target target) {
    // One line per image on dumps with millions of them: the fixed-width start of the
    // line is laid out in place rather than through the formatter.
    const auto v = shown(image.version, target);
    const auto d = shown(image.date, target);
    const auto t = shown(image.time, target);
    const char start[] = {v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], ' ',  d[0],
                          d[1], d[2], d[3], '-',  d[4], d[5], '-',  d[6], d[7], ' ',
                          t[0], t[1], ':',  t[2], t[3], ':',  t[4], t[5], ' '};
    out.put(std::string_view(start, sizeof start));
    out.put_decimal(image.report_length);
    out.put(" 0x");
    out.put_hex(image.offset);
    out.put_char('\n');
}

void write_full_description(text_writer& out, const image_record& image, detail_level level,
                            report_target target) {
    const header_block& header = image.header;
    out.print(text::rule);
    out.print(text::offset, image.offset);
    out.print(text::controller, image.controller);
    const auto v = shown(image.version, target);
    out.print(text::version, v[0], v[1], v[3], v[4], v[5], v[6], v[7]);
    out.print(text::boot_size, image.boot_size, image.boot_size);
    out.print(text::boot_cs16, header.byte(header_offset::boot_cs16),
              header.byte(header_offset::boot_cs16 + 1));
    if (image.main_start != 0) out.print(text::main_start, image.main_start, image.main_start);
    out.print(text::main_size, image.main_size, image.main_size);
    out.print(text::main_cs16, header.byte(header_offset::main_cs16),
              header.byte(header_offset::main_cs16 + 1));
    const std::uint32_t full = image.full_size;
    if (image.main_start != 0) {
        out.print(text::full_size_and, full, full, image.main_end, image.main_end);
    } else if (full != 0) {
        out.print(text::full_size, full, full);
    } else {
        const std::uint32_t computed = image.computed_length;
        out.print(text::full_size_and, std::uint32_t{0}, std::uint32_t{0}, computed, computed);
    }
    const auto d = shown(image.date, target);
    const auto t = shown(image.time, target);
    out.print(text::date, d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7]);
    out.print(text::time, t[0], t[1], t[2], t[3], t[4], t[5]);
    if (level == detail_level::extended && full > extended_min_full_size) {
        write_extended_description(out, header, target == report_target::terminal);
    }
}

}  // namespace zorvane
