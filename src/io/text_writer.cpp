// The formatter behind every console line, report and message.
#include "io/text_writer.h"

#include <cassert>
#include <cstring>

namespace zorvane {

// The buffer counts as empty afterwards even when the write failed: callers that make room rely on
// that, and later text is dropped instead of overrunning it.
bool text_writer::flush() {
    if (used_ != 0 && !failed_) failed_ = !sink_.write(chars(), used_);
    used_ = 0;
    return !failed_;
}

// Reached when the text does not fit behind what is buffered. Flushing first keeps the order; text
// larger than the whole buffer then goes straight to the sink, and anything smaller starts the
// emptied buffer.
void text_writer::put_long(std::string_view text) {
    flush();
    if (text.size() > capacity_) {
        if (!failed_) failed_ = !sink_.write(text.data(), text.size());
        return;
    }
    std::memcpy(chars(), text.data(), text.size());
    used_ = text.size();
}

void text_writer::put_decimal(std::uint64_t value, int min_digits) {
    std::size_t n = 1;
    // Counts the digits after the first, so 0 still takes one; 305 leaves 30, then 3, which makes
    // three.
    for (std::uint64_t rest = value / 10; rest != 0; rest /= 10) ++n;
    if (n < static_cast<std::size_t>(min_digits)) n = static_cast<std::size_t>(min_digits);
    make_room(n);
    char* at = chars() + used_ + n;
    used_ += n;
    // Digits come out lowest first, so they are stored from the end backwards. Once the value runs
    // out the rest become zeros: 7 with four digits gives 0007.
    for (std::size_t i = 0; i < n; ++i) {
        *--at = static_cast<char>('0' + value % 10);
        value /= 10;
    }
}

void text_writer::put_hex(std::uint64_t value, int min_digits) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::size_t n = 1;
    for (std::uint64_t rest = value >> 4; rest != 0; rest >>= 4) ++n;
    if (n < static_cast<std::size_t>(min_digits)) n = static_cast<std::size_t>(min_digits);
    make_room(n);
    char* at = chars() + used_ + n;
    used_ += n;
    for (std::size_t i = 0; i < n; ++i) {
        *--at = hex[value & 0xF];
        value >>= 4;
    }
}

void text_writer::print_list(std::string_view format, const format_arg* args, std::size_t count) {
    // Every conversion but %s writes at most 20 characters, so one check up front
    // covers the whole line; %s re-checks after itself.
    const std::size_t worst = format.size() + 20 * count;
    // "Skip: %s\n" with its one argument asks for 9 + 20 = 29 bytes.
    assert(worst <= capacity_);
    make_room(worst);
    std::size_t next = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        const char c = format[i];
        if (c != '%') {
            chars()[used_++] = c;
            continue;
        }
        int width = 0;
        // A leading zero is read as just another digit, so %02X gives width 2, and padding is with
        // zeros either way.
        while (++i < format.size() && format[i] >= '0' && format[i] <= '9') {
            width = width * 10 + (format[i] - '0');
        }
        assert(i < format.size() && next < count);
        // Where asserts are compiled out, a cut conversion or a missing argument ends the line
        // here, keeping what was already written.
        if (i >= format.size() || next >= count) return;
        const format_arg& arg = args[next++];
        switch (format[i]) {
            case 'u':
                put_decimal(arg.number, width);
                break;
            case 'X':
                put_hex(arg.number, width);
                break;
            case 'c':
                chars()[used_++] = static_cast<char>(arg.number);
                break;
            case 's':
                put(std::string_view(arg.text, static_cast<std::size_t>(arg.number)));
                // The string may have used up the room reserved above, which the single characters
                // still to come write into unchecked.
                make_room(worst);
                break;
            default:
                assert(false && "unsupported conversion");
        }
    }
}

}  // namespace zorvane
