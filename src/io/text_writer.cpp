// The formatter behind every console line, report and message.
#include "io/text_writer.h"

#include <cassert>
#include <cstring>

namespace zorvane {

void text_writer::make_room(std::size_t size) {
    if (buffer_.size() - used_ < size) flush();
}

bool text_writer::flush() {
    if (used_ == 0) return true;
    const bool ok = sink_.write(buffer_.data(), used_);
    used_ = 0;
    return ok;
}

void text_writer::put(std::string_view text) {
    if (text.size() > buffer_.size()) {
        flush();
        sink_.write(text.data(), text.size());
        return;
    }
    make_room(text.size());
    std::memcpy(buffer_.data() + used_, text.data(), text.size());
    used_ += text.size();
}

void text_writer::put_char(char c) {
    make_room(1);
    buffer_[used_++] = c;
}

void text_writer::put_decimal(std::uint64_t value, int min_digits) {
    char digits[24];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n < min_digits && n < 20) digits[n++] = '0';
    make_room(static_cast<std::size_t>(n));
    while (n > 0) buffer_[used_++] = digits[--n];
}

void text_writer::put_hex(std::uint64_t value, int min_digits) {
    static constexpr char hex[] = "0123456789ABCDEF";
    char digits[20];
    int n = 0;
    do {
        digits[n++] = hex[value & 0xF];
        value >>= 4;
    } while (value != 0);
    while (n < min_digits && n < 16) digits[n++] = '0';
    make_room(static_cast<std::size_t>(n));
    while (n > 0) buffer_[used_++] = digits[--n];
}

void text_writer::print_list(std::string_view format, const format_arg* args, std::size_t count) {
    std::size_t next = 0;
    std::size_t i = 0;
    while (i < format.size()) {
        const std::size_t percent = format.find('%', i);
        if (percent == std::string_view::npos) {
            put(format.substr(i));
            return;
        }
        put(format.substr(i, percent - i));
        i = percent + 1;
        int width = 0;
        while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
            width = width * 10 + (format[i] - '0');
            ++i;
        }
        assert(i < format.size() && next < count);
        if (i >= format.size() || next >= count) return;
        const format_arg& arg = args[next++];
        switch (format[i++]) {
            case 'u':
                put_decimal(arg.number, width);
                break;
            case 'X':
                put_hex(arg.number, width);
                break;
            case 'c':
                put_char(static_cast<char>(arg.number));
                break;
            case 's':
                put(arg.text);
                break;
            default:
                assert(false && "unsupported conversion");
        }
    }
}

}  // namespace zorvane
