// Buffered text output with the handful of printf conversions the tool's messages use,
// so every message can be written exactly as its format reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "io/aligned_buffer.h"
#include "io/byte_sink.h"

namespace zorvane {

// One argument of a format: a number (for %u, %X, %0NX, %0Nu, %c) or a string (for %s).
struct format_arg {
    constexpr format_arg(std::uint64_t n) : number(n) {}  // NOLINT: implicit on purpose
    constexpr format_arg(std::uint32_t n) : number(n) {}  // NOLINT
    constexpr format_arg(std::uint16_t n) : number(n) {}  // NOLINT
    constexpr format_arg(std::uint8_t n) : number(n) {}   // NOLINT
    constexpr format_arg(char c) : number(static_cast<std::uint8_t>(c)) {}          // NOLINT
    constexpr format_arg(std::string_view s) : number(s.size()), text(s.data()) {}  // NOLINT
    constexpr format_arg(const char* s) : format_arg(std::string_view(s)) {}        // NOLINT
    format_arg(const std::string& s) : format_arg(std::string_view(s)) {}           // NOLINT

    std::uint64_t number = 0;  // the value, or the length of `text`
    const char* text = nullptr;
};

class text_writer {
  public:
    static constexpr std::size_t default_capacity = 64 * 1024;

    // Writes reach the sink in pieces of `capacity` bytes; large pieces make a big
    // catalogue much cheaper for the file system to take.
    explicit text_writer(byte_sink& sink, std::size_t capacity = default_capacity)
        : sink_(sink), buffer_(capacity), capacity_(capacity) {}
    ~text_writer() { flush(); }
    text_writer(const text_writer&) = delete;
    text_writer& operator=(const text_writer&) = delete;

    // Supports %u, %X, %c, %s and zero-padded widths (%02X, %04u ...). A zero byte given
    // to %c is written as a zero byte; widths pad and never cut.
    template <typename... Args>
    void print(std::string_view format, const Args&... args) {
        const format_arg list[] = {format_arg(args)..., format_arg(std::uint64_t{0})};
        print_list(format, list, sizeof...(Args));
    }

    void put(std::string_view text) {
        if (capacity_ - used_ < text.size()) {
            put_long(text);
            return;
        }
        std::memcpy(chars() + used_, text.data(), text.size());
        used_ += text.size();
    }
    void put_char(char c) {
        make_room(1);
        chars()[used_++] = c;
    }
    void put_decimal(std::uint64_t value, int min_digits = 1);
    void put_hex(std::uint64_t value, int min_digits = 1);

    // Hands everything buffered to the sink; false when the sink refused it, now or
    // before: after one failed write nothing more is written.
    bool flush();
    bool failed() const { return failed_; }

  private:
    void print_list(std::string_view format, const format_arg* args, std::size_t count);
    void make_room(std::size_t size) {
        if (capacity_ - used_ < size) flush();
    }
    void put_long(std::string_view text);
    char* chars() { return reinterpret_cast<char*>(buffer_.data()); }

    byte_sink& sink_;
    aligned_buffer buffer_;  // left uninitialised: only used_ bytes are read
    std::size_t capacity_;
    std::size_t used_ = 0;
    bool failed_ = false;
};

}  // namespace zorvane
