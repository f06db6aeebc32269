#include "map/html_text.h"

#include <cstdio>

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
    char digits[24];
    std::snprintf(digits, sizeof digits, "0x%llX", static_cast<unsigned long long>(value));
    out += digits;
}

void append_decimal(std::string& out, std::uint64_t value) {
    out += std::to_string(value);
}

void append_size(std::string& out, std::uint64_t bytes) {
    static constexpr const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB"};
    double value = static_cast<double>(bytes);
    std::size_t unit = 0;
    while (value >= 1024.0 && unit + 1 < sizeof units / sizeof units[0]) {
        value /= 1024.0;
        ++unit;
    }
    char text[32];
    if (unit == 0) {
        std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
    } else {
        std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    }
    out += text;
}

void append_units(std::string& out, double units) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", units);
    out += text;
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
