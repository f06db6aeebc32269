#include "unpack/zip_stored_names.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__) && (defined(__GNUC__) || defined(__clang__))
#define ZORVANE_SSE2_PAIRS 1
#include <emmintrin.h>
#endif

namespace zorvane {
namespace {

// Names longer than this, split across two pieces, are not looked for: no archiver
// writes one with backslashes.
constexpr std::size_t seam_size = 1024;
constexpr std::size_t most_names = 4096;

struct header_kind {
    const char* signature;
    std::size_t flags_at;
    std::size_t name_size_at;
    std::size_t name_at;
};
constexpr header_kind headers[] = {
    {"PK\x03\x04", 6, 26, 30},  // a local header
    {"PK\x01\x02", 8, 28, 46},  // a central directory entry
};
constexpr unsigned utf8_flag = 0x800;

std::size_t le16(const std::uint8_t* p) {
    const std::size_t low = p[0];
    const std::size_t high = p[1];
    return low | high << 8;
}

std::string with_slashes(std::string name) {
    if (name.find('/') == std::string::npos) std::replace(name.begin(), name.end(), '\\', '/');
    return name;
}

// The first place from `at` on, before `limit`, where "PK" starts (the "K" may lie past
// `limit`, within `size`); `size` when there is none. Every byte of a zip's members passes
// here on the one thread that unpacks it, and in compressed data a 'P' comes every 256
// bytes or so, a "PK" only every 64 KiB: on x86, 16 places are tested at once.
std::size_t find_pk(const std::uint8_t* bytes, std::size_t size, std::size_t at,
                    std::size_t limit) {
#ifdef ZORVANE_SSE2_PAIRS
    const __m128i p = _mm_set1_epi8('P');
    const __m128i k = _mm_set1_epi8('K');
    for (; at + 17 <= size && at + 16 <= limit; at += 16) {
        const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at + 1));
        const int hits =
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(here, p), _mm_cmpeq_epi8(next, k)));
        if (hits != 0)
            return at + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(hits)));
    }
#endif
    for (; at < limit && at + 1 < size; ++at) {
        const void* found = std::memchr(bytes + at, 'P', limit - at);
        if (found == nullptr) return size;
        at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - bytes);
        if (at + 1 < size && bytes[at + 1] == 'K') return at;
    }
    return size;
}

}  // namespace

std::string latin1_view(const std::string& bytes) {
    std::string text;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            text.push_back(c);
            continue;
        }
        text.push_back(static_cast<char>(0xC0 | byte >> 6));
        text.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
    }
    return text;
}

void zip_stored_names::look_at(const std::uint8_t* bytes, std::size_t size, std::size_t from,
                               std::size_t to) {
    const std::size_t limit = std::min(to, size);
    for (std::size_t at = from; at < limit && at + 4 <= size; ++at) {
        at = find_pk(bytes, size, at, limit);
        if (at == size) return;
        for (const header_kind& h : headers) {
            if (at + h.name_at > size || std::memcmp(bytes + at, h.signature, 4) != 0) continue;
            const std::size_t length = le16(bytes + at + h.name_size_at);
            if (at + h.name_at + length > size) continue;
            std::string name(reinterpret_cast<const char*>(bytes + at + h.name_at), length);
            const bool declared = (le16(bytes + at + h.flags_at) & utf8_flag) != 0;
            if (declared && declared_.size() < most_names) declared_.insert(std::move(name));
            if (!declared) remember(name);
        }
    }
}

void zip_stored_names::remember(const std::string& name) {
    if (by_shown_.size() >= most_names) return;
    for (const std::string& shown : {with_slashes(name), with_slashes(latin1_view(name))})
        if (shown != name) by_shown_.emplace(shown, name);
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
    // A declared name is shown exactly, even when another name of the zip looks like it.
    if (declared_.count(shown) != 0) return shown;
    const auto found = by_shown_.find(shown);
    return found != by_shown_.end() ? found->second : shown;
}

}  // namespace zorvane
