// UTF-8 decoding shared by the validity check and the conversion to UTF-16.
#include "io/utf8.h"

#include <cstdint>

namespace zorvane {
namespace {

constexpr char32_t replacement = 0xFFFD;

bool is_continuation(std::uint8_t byte) {
    return (byte & 0xC0u) == 0x80u;
}

bool is_surrogate(char32_t c) {
    return c >= 0xD800 && c <= 0xDFFF;
}

// One code point at `at`, or nothing (length 0) when the bytes there start no sequence.
// Surrogates decode like any other value; the callers decide whether to accept them.
struct decoded {
    char32_t value = 0;
    std::size_t length = 0;
};

// The caller keeps `at` below the size, since the lead byte is read unchecked.
decoded decode_one(std::string_view bytes, std::size_t at) {
    const auto lead = static_cast<std::uint8_t>(bytes[at]);
    if (lead < 0x80u) return {lead, 1};
    std::size_t length = 0;
    char32_t value = 0;
    // The lowest value that needs this many bytes. Anything below it is an overlong form: C0 AF
    // decodes to 0x2F, under 0x80, and is refused.
    char32_t smallest = 0;
    if ((lead & 0xE0u) == 0xC0u) {
        length = 2, value = lead & 0x1Fu, smallest = 0x80;
    } else if ((lead & 0xF0u) == 0xE0u) {
        length = 3, value = lead & 0x0Fu, smallest = 0x800;
    } else if ((lead & 0xF8u) == 0xF0u) {
        length = 4, value = lead & 0x07u, smallest = 0x10000;
    } else {
        return {};
    }
    // Checked before the loop, which would otherwise read past the end of a cut sequence.
    if (bytes.size() - at < length) return {};
    for (std::size_t i = 1; i < length; ++i) {
        const auto byte = static_cast<std::uint8_t>(bytes[at + i]);
        if (!is_continuation(byte)) return {};
        // Each further byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        value = (value << 6) | (byte & 0x3Fu);
    }
    // Four bytes can carry values up to 0x1FFFFF, hence the upper limit as well.
    if (value < smallest || value > 0x10FFFF) return {};
    return {value, length};
}

// Takes surrogates like any other value, which utf8_from_utf16 relies on: 0xD800 becomes ED A0 80.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0u | (c >> 6));
        out += static_cast<char>(0x80u | (c & 0x3Fu));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0u | (c >> 12));
        out += static_cast<char>(0x80u | ((c >> 6) & 0x3Fu));
        out += static_cast<char>(0x80u | (c & 0x3Fu));
    } else {
        out += static_cast<char>(0xF0u | (c >> 18));
        out += static_cast<char>(0x80u | ((c >> 12) & 0x3Fu));
        out += static_cast<char>(0x80u | ((c >> 6) & 0x3Fu));
        out += static_cast<char>(0x80u | (c & 0x3Fu));
    }
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t length = utf8_sequence_length(bytes, at);
        if (length == 0) return false;
        at += length;
    }
    return true;
}

std::size_t utf8_sequence_length(std::string_view bytes, std::size_t at) {
    const decoded d = decode_one(bytes, at);
    // A failed decode has value 0, which is no surrogate, so its length of 0 passes through.
    return is_surrogate(d.value) ? 0 : d.length;
}

std::string utf8_from_utf16(std::u16string_view units) {
    std::string out;
    out.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char32_t unit = units[i];
        const bool high = unit >= 0xD800 && unit <= 0xDBFF;
        if (high && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            // Each half carries ten bits above 0x10000: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
            // 0x1F600.
            append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00u));
            ++i;
            continue;
        }
        append_utf8(out, unit);  // an unpaired surrogate keeps its value
    }
    return out;
}

std::u16string utf16_from_utf8(std::string_view bytes) {
    std::u16string out;
    // Enough for any input: a sequence never gives more units than it has bytes, and a bad byte
    // gives one.
    out.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        decoded d = decode_one(bytes, at);
        // Only the one bad byte is passed over, so decoding resumes at the next; a cut E2 82 gives
        // two replacements.
        if (d.length == 0) d = {replacement, 1};
        at += d.length;
        // Surrogates decoded from their three-byte form also pass here unchanged, which brings
        // back an unpaired unit.
        if (d.value < 0x10000) {
            out += static_cast<char16_t>(d.value);
            continue;
        }
        // The reverse of the pairing above: 0x1F600 leaves 0xF600, whose upper bits 0x3D and lower
        // bits 0x200 give D83D DE00.
        const char32_t above = d.value - 0x10000;
        out += static_cast<char16_t>(0xD800 + (above >> 10));
        out += static_cast<char16_t>(0xDC00 + (above & 0x3FFu));
    }
    return out;
}

}  // namespace zorvane
