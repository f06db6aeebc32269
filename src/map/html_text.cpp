#include "map/html_text.h"

#include "io/utf8.h"

namespace zorvane::map {

namespace {

std::string with_replacements(std::string_view bytes) {
    std::string valid;
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t n = utf8_sequence_length(bytes, at);
        if (n == 0) {
            valid += "\xEF\xBF\xBD";
            ++at;
            continue;
        }
        valid.append(bytes.substr(at, n));
        at += n;
    }
    return valid;
}

}  // namespace

void append_escaped(std::string& out, std::string_view text) {
    std::string valid;
    std::string_view shown = text;
    if (!is_valid_utf8(text)) {
        valid = with_replacements(text);
        shown = valid;
    }
    for (const char c : shown) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out.push_back(static_cast<unsigned char>(c) < 0x20 ? '?' : c);
        }
    }
}

void append_header_text(std::string& out, std::string_view text) {
    std::string printable(text);
    for (char& c : printable) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b >= 0x7F) c = '?';
    }
    append_escaped(out, printable);
}

void append_hex(std::string& out, std::uint64_t value) {
    char digits[16];
    std::size_t n = 0;
    do {
        digits[n++] = "0123456789ABCDEF"[value & 0xF];
        value >>= 4;
    } while (value != 0);
    out += "0x";
    while (n != 0) out.push_back(digits[--n]);
}

void append_decimal(std::string& out, std::uint64_t value) {
    out += std::to_string(value);
}

namespace {

// A fixed-point number, rounded half up the same way on every C library.
void append_fixed(std::string& out, double value, std::uint64_t scale) {
    const auto scaled = static_cast<std::uint64_t>(value * static_cast<double>(scale) + 0.5);
    out += std::to_string(scaled / scale);
    out.push_back('.');
    const std::string fraction = std::to_string(scaled % scale + scale);
    out += fraction.substr(1);
}

}  // namespace

void append_size(std::string& out, std::uint64_t bytes) {
    static constexpr const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB"};
    double value = static_cast<double>(bytes);
    std::size_t unit = 0;
    while (value >= 1024.0 && unit + 1 < sizeof units / sizeof units[0]) {
        value /= 1024.0;
        ++unit;
    }
    if (unit == 0) {
        out += std::to_string(bytes);
    } else {
        append_fixed(out, value, 10);
    }
    out += " ";
    out += units[unit];
}

void append_units(std::string& out, double units) {
    append_fixed(out, units < 0 ? 0 : units, 100);
}

void append_script_json(std::string& out, std::string_view json) {
    for (const char c : json) {
        if (c == '<') {
            out += "\\u003c";
        } else {
            out.push_back(c);
        }
    }
}

}  // namespace zorvane::map
