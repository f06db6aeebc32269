// Base64 decoding for the checks that a JSON record gives back the bytes it was made from;
// written apart from the printer's encoder so the two cannot share a fault.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zorvane::testing {

// Nothing when `text` is not standard padded base64.
inline std::optional<std::string> decode_base64(std::string_view text) {
    constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    if (text.size() % 4 != 0) return std::nullopt;
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); i += 4) {
        unsigned value = 0;
        int padding = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const char c = text[i + k];
            const bool last_group = i + 4 == text.size();
            if (c == '=' && last_group && k >= 2 && (k == 3 || text[i + 3] == '=')) {
                ++padding;
                value <<= 6;
                continue;
            }
            const std::size_t digit = alphabet.find(c);
            if (digit == std::string_view::npos || padding != 0) return std::nullopt;
            value = value << 6 | static_cast<unsigned>(digit);
        }
        bytes.push_back(static_cast<char>(value >> 16));
        if (padding < 2) bytes.push_back(static_cast<char>(value >> 8 & 0xFF));
        if (padding < 1) bytes.push_back(static_cast<char>(value & 0xFF));
    }
    return bytes;
}

}  // namespace zorvane::testing
