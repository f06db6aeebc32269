// The tests that decide how raw bytes go into a JSON record, and the base64 text of the
// bytes that cannot go in as a string.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zorvane {

// Header text goes in as a string only when every byte is 0x20..0x7E.
bool is_printable_ascii(std::string_view bytes);

// The standard alphabet, with '=' padding.
void append_base64(std::string& out, std::string_view bytes);
constexpr std::size_t base64_size(std::size_t bytes) {
    return (bytes + 2) / 3 * 4;
}
// Writes exactly base64_size(bytes.size()) characters at `out`.
void write_base64(char* out, std::string_view bytes);

}  // namespace zorvane
