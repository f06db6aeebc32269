// Byte classes and base64 for the JSON printer.
#include "report/text_encoding.h"

namespace zorvane {
namespace {

constexpr char base64_alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::uint8_t at(std::string_view bytes, std::size_t i) {
    return static_cast<std::uint8_t>(bytes[i]);
}

bool is_continuation(std::string_view bytes, std::size_t i) {
    return i < bytes.size() && (at(bytes, i) & 0xC0) == 0x80;
}

// The length of the sequence that starts at `i`, or 0 when it is not well formed.
std::size_t sequence_length(std::string_view bytes, std::size_t i) {
    const std::uint8_t lead = at(bytes, i);
    if (lead < 0x80) return 1;
    if (lead < 0xC2 || lead > 0xF4) return 0;  // a continuation byte, an overlong lead or beyond
    const std::size_t length = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    for (std::size_t k = 1; k < length; ++k) {
        if (!is_continuation(bytes, i + k)) return 0;
    }
    if (length == 2) return 2;
    // The second byte's range rules out overlong forms, surrogates and code points
    // above U+10FFFF.
    const std::uint8_t second = at(bytes, i + 1);
    if (lead == 0xE0 && second < 0xA0) return 0;
    if (lead == 0xED && second > 0x9F) return 0;
    if (lead == 0xF0 && second < 0x90) return 0;
    if (lead == 0xF4 && second > 0x8F) return 0;
    return length;
}

}  // namespace

bool is_printable_ascii(std::string_view bytes) {
    for (const char c : bytes) {
        if (c < 0x20 || c > 0x7E) return false;
    }
    return true;
}

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t length = sequence_length(bytes, i);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

void append_base64(std::string& out, std::string_view bytes) {
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = static_cast<std::uint32_t>(at(bytes, i) << 16) |
                                static_cast<std::uint32_t>(at(bytes, i + 1) << 8) |
                                at(bytes, i + 2);
        out.push_back(base64_alphabet[v >> 18]);
        out.push_back(base64_alphabet[(v >> 12) & 0x3F]);
        out.push_back(base64_alphabet[(v >> 6) & 0x3F]);
        out.push_back(base64_alphabet[v & 0x3F]);
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 0) return;
    std::uint32_t v = static_cast<std::uint32_t>(at(bytes, i) << 16);
    if (rest == 2) v |= static_cast<std::uint32_t>(at(bytes, i + 1) << 8);
    out.push_back(base64_alphabet[v >> 18]);
    out.push_back(base64_alphabet[(v >> 12) & 0x3F]);
    out.push_back(rest == 2 ? base64_alphabet[(v >> 6) & 0x3F] : '=');
    out.push_back('=');
}

}  // namespace zorvane
