#include "unpack/cpio_name_guard.h"

#include <algorithm>
#include <cstring>

namespace zorvane {
namespace {

constexpr std::size_t name_size_at = 94;  // magic, then eleven 8-digit hex fields

int hex_digit(std::uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// A newc or crc header at `at` (with its whole 110 bytes there) whose name is too long.
bool claims_too_long_a_name(const std::uint8_t* at, std::size_t longest) {
    if (std::memcmp(at, "07070", 5) != 0 || (at[5] != '1' && at[5] != '2')) return false;
    std::uint64_t name_size = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        const int digit = hex_digit(at[name_size_at + i]);
        if (digit < 0) return false;  // the library refuses this header itself
        name_size = name_size * 16 + static_cast<std::uint64_t>(digit);
    }
    return name_size > longest;
}

}  // namespace

std::size_t cpio_name_guard::allowed(const std::uint8_t* piece, std::size_t size,
                                     std::size_t longest) {
    // Headers that start in the last piece and end in this one.
    const std::size_t joined = std::min(size, header - 1);
    std::memcpy(seam_.data() + tail_, piece, joined);
    for (std::size_t at = 0; at < tail_ && at + header <= tail_ + joined; ++at)
        if (claims_too_long_a_name(seam_.data() + at, longest)) return 0;
    for (std::size_t at = 0; at + header <= size; ++at) {
        const void* zero = std::memchr(piece + at, '0', size - header + 1 - at);
        if (zero == nullptr) break;
        at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - piece);
        if (claims_too_long_a_name(piece + at, longest)) return at;
    }
    // Keep the last bytes, which may start a header the next piece ends. A short piece
    // is already in the seam, after the bytes kept before it.
    const std::size_t total = tail_ + size;
    const std::size_t keep = std::min(total, header - 1);
    if (size >= keep) {
        std::memcpy(seam_.data(), piece + size - keep, keep);
    } else {
        std::memmove(seam_.data(), seam_.data() + total - keep, keep);
    }
    tail_ = keep;
    return size;
}

}  // namespace zorvane
