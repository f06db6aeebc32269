// Byte classes and base64 for the JSON printer.
#include "report/text_encoding.h"

namespace zorvane {
namespace {

constexpr char base64_alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::uint8_t at(std::string_view bytes, std::size_t i) {
    return static_cast<std::uint8_t>(bytes[i]);
}

}  // namespace

bool is_printable_ascii(std::string_view bytes) {
    for (const char c : bytes) {
        if (c < 0x20 || c > 0x7E) return false;
    }
    return true;
}

void append_base64(std::string& out, std::string_view bytes) {
    const std::size_t from = out.size();
    out.resize(from + base64_size(bytes.size()));
    write_base64(&out[from], bytes);
}

void write_base64(char* out, std::string_view bytes) {
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = static_cast<std::uint32_t>(at(bytes, i) << 16) |
                                static_cast<std::uint32_t>(at(bytes, i + 1) << 8) |
                                at(bytes, i + 2);
        *out++ = base64_alphabet[v >> 18];
        *out++ = base64_alphabet[(v >> 12) & 0x3F];
        *out++ = base64_alphabet[(v >> 6) & 0x3F];
        *out++ = base64_alphabet[v & 0x3F];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 0) return;
    std::uint32_t v = static_cast<std::uint32_t>(at(bytes, i) << 16);
    if (rest == 2) v |= static_cast<std::uint32_t>(at(bytes, i + 1) << 8);
    *out++ = base64_alphabet[v >> 18];
    *out++ = base64_alphabet[(v >> 12) & 0x3F];
    *out++ = rest == 2 ? base64_alphabet[(v >> 6) & 0x3F] : '=';
    *out++ = '=';
}

}  // namespace zorvane
