// How raw bytes go into a JSON record's text: as the string when they fit, otherwise a
// string with U+FFFD in place of each byte that does not, and the bytes in base64 beside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zorvane {

// A byte of header text as a terminal is shown it: a control character (below 0x20, or
// 0x7F) as "?", so that a file cannot send escape sequences to the person's terminal.
constexpr char shown_on_terminal(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F ? '?' : c;
}

// Header text goes in as a string only when every byte is 0x20..0x7E.
bool is_printable_ascii(std::string_view bytes);

// What a text key's string may hold as it is: valid UTF-8 (paths, member names, messages)
// or printable ASCII (header text).
enum class text_kind { utf8, printable_ascii };

// Whether the string written for `bytes` is the bytes themselves.
bool fits_as_text(text_kind kind, std::string_view bytes);

// U+FFFD takes three bytes, so the written text is never longer than this.
constexpr std::size_t replaced_text_bound(std::size_t bytes) {
    return 3 * bytes;
}
// Writes `bytes` with U+FFFD for each byte that does not fit `kind`; returns the end.
char* write_replaced_text(char* out, text_kind kind, std::string_view bytes);

// The standard alphabet, with '=' padding.
void append_base64(std::string& out, std::string_view bytes);
constexpr std::size_t base64_size(std::size_t bytes) {
    return (bytes + 2) / 3 * 4;
}
// Writes exactly base64_size(bytes.size()) characters at `out`.
void write_base64(char* out, std::string_view bytes);

}  // namespace zorvane
