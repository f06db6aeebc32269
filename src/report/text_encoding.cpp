// Byte classes, replacement text and base64 for the JSON printer.
#include "report/text_encoding.h"

#include <algorithm>

#include "io/utf8.h"

namespace zorvane {
namespace {

// Decides whether raw bytes can stand as text, writes them with U+FFFD in place of those that
// cannot, and encodes them in base64. One text_kind picks the rule for both the check and the
// replacement. The writers work through a bare pointer and check no bounds, so the room must be
// there beforehand, as append_base64 makes it by resizing first.
constexpr char base64_alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr char replacement[] = "\xEF\xBF\xBD";  // U+FFFD

// Unsigned, so that a byte from 0x80 up does not sign-extend and spill over the other bytes of the
// 24-bit group.
std::uint8_t at(std::string_view bytes, std::size_t i) {
    return static_cast<std::uint8_t>(bytes[i]);
}

bool is_printable(char c) {
    // Bytes from 0x80 up fail either way: negative where char is signed, above 0x7E where it is
    // not.
    return c >= 0x20 && c <= 0x7E;
}

// The bytes that stand as they are at `i`: one code point, or one printable character.
std::size_t fitting_length(text_kind kind, std::string_view bytes, std::size_t i) {
    if (kind == text_kind::utf8) return utf8_sequence_length(bytes, i);
    return is_printable(bytes[i]) ? 1 : 0;
}

}  // namespace

bool is_printable_ascii(std::string_view bytes) {
    for (const char c : bytes) {
        if (!is_printable(c)) return false;
    }
    return true;
}

bool fits_as_text(text_kind kind, std::string_view bytes) {
    return kind == text_kind::utf8 ? is_valid_utf8(bytes) : is_printable_ascii(bytes);
}

char* write_replaced_text(char* out, text_kind kind, std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t length = fitting_length(kind, bytes, i);
        if (length == 0) {
            out = std::copy(replacement, replacement + 3, out);
            // Steps over one byte only, so a valid sequence right after a bad byte is kept.
            ++i;
            continue;
        }
        out = std::copy(bytes.data() + i, bytes.data() + i + length, out);
        i += length;
    }
    return out;
}

void append_base64(std::string& out, std::string_view bytes) {
    const std::size_t from = out.size();
    out.resize(from + base64_size(bytes.size()));
    // For empty input this refers to the string's terminator, and nothing is written.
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
    // The absent bytes count as zero bits: "M" gives "TQ==", "Ma" gives "TWE=".
    std::uint32_t v = static_cast<std::uint32_t>(at(bytes, i) << 16);
    if (rest == 2) v |= static_cast<std::uint32_t>(at(bytes, i + 1) << 8);
    *out++ = base64_alphabet[v >> 18];
    *out++ = base64_alphabet[(v >> 12) & 0x3F];
    *out++ = rest == 2 ? base64_alphabet[(v >> 6) & 0x3F] : '=';
    *out++ = '=';
}

}  // namespace zorvane
