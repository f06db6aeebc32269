#include "unpack/zip_stored_names.h"

#include <algorithm>
#include <cstring>

namespace zorvane {
namespace {

// Names longer than this, split across two pieces, are not looked for: no archiver
// writes one with backslashes.
constexpr std::size_t seam_size = 1024;
constexpr std::size_t most_names = 4096;

struct header_kind {
    const char* signature;
    std::size_t name_size_at;
    std::size_t name_at;
};
constexpr header_kind headers[] = {
    {"PK\x03\x04", 26, 30},  // a local header
    {"PK\x01\x02", 28, 46},  // a central directory entry
};

}  // namespace

void zip_stored_names::look_at(const std::uint8_t* bytes, std::size_t size, std::size_t from,
                               std::size_t to) {
    for (std::size_t at = from; at < to && at + 4 <= size; ++at) {
        const void* p = std::memchr(bytes + at, 'P', std::min(to, size) - at);
        if (p == nullptr) return;
        at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(p) - bytes);
        for (const header_kind& h : headers) {
            if (at + h.name_at > size || std::memcmp(bytes + at, h.signature, 4) != 0) continue;
            const std::size_t length = bytes[at + h.name_size_at] | bytes[at + h.name_size_at + 1]
                                                                        << 8;
            if (at + h.name_at + length > size) continue;
            const std::string name(reinterpret_cast<const char*>(bytes + at + h.name_at), length);
            if (name.find('\\') == std::string::npos || name.find('/') != std::string::npos)
                continue;
            if (by_shown_.size() >= most_names) return;
            std::string shown = name;
            std::replace(shown.begin(), shown.end(), '\\', '/');
            by_shown_.emplace(std::move(shown), name);
        }
    }
}

void zip_stored_names::see(const std::uint8_t* piece, std::size_t size) {
    // Headers that start in the last piece, among its last bytes, and end in this one.
    const std::size_t kept = seam_.size();
    seam_.insert(seam_.end(), piece, piece + std::min(size, seam_size));
    look_at(seam_.data(), seam_.size(), 0, kept);
    look_at(piece, size, 0, size);
    if (size >= seam_size) {
        seam_.assign(piece + size - seam_size, piece + size);
    } else if (seam_.size() > seam_size) {
        seam_.erase(seam_.begin(), seam_.end() - static_cast<std::ptrdiff_t>(seam_size));
    }
}

std::string zip_stored_names::stored(const std::string& shown) const {
    const auto found = by_shown_.find(shown);
    return found != by_shown_.end() ? found->second : shown;
}

}  // namespace zorvane
