// An lzma member starts with a version, the size of its properties and the five bytes of
// properties an lzma-alone header starts with; an xz member is an xz stream, whose block
// headers say its dictionary.
#include "unpack/zip_claim_guard.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "unpack/decoder_memory.h"

namespace zorvane {
namespace {

constexpr std::size_t local_size = 30;
constexpr std::uint16_t method_lzma = 14;
constexpr std::uint16_t method_xz = 95;
constexpr std::size_t lzma_head = 9;  // version, size of the properties, properties
// At most so many members' first bytes are awaited at once: headers found inside packed
// data that no member follows stop being awaited, the oldest first.
constexpr std::size_t most_pending = 64;

std::size_t le16(const std::uint8_t* p) {
    return static_cast<std::size_t>(p[0]) | static_cast<std::size_t>(p[1]) << 8;
}

}  // namespace

bool zip_claim_guard::lzma_claims_too_much(pending& member, const std::uint8_t* piece,
                                           std::size_t size, std::uint64_t position, bool& known) {
    const std::uint64_t next = member.data + member.bytes.size();
    if (next < position || next >= position + size) return false;  // not in this piece
    const auto at = static_cast<std::size_t>(next - position);
    const std::size_t n = std::min(lzma_head - member.bytes.size(), size - at);
    member.bytes.insert(member.bytes.end(), piece + at, piece + at + n);
    if (member.bytes.size() < lzma_head) return false;
    known = true;
    // Its properties as an lzma-alone header of unknown size.
    std::uint8_t alone[13];
    std::memcpy(alone, member.bytes.data() + 4, 5);
    std::memset(alone + 5, 0xFF, 8);
    return claims_too_much_memory(container_format::lzma, alone, sizeof alone);
}

bool zip_claim_guard::claims_too_much(pending& member, const std::uint8_t* piece, std::size_t size,
                                      std::uint64_t position, bool& known,
                                      std::uint64_t& refused_from) {
    known = false;
    if (!member.xz) {
        refused_from = member.header;
        return lzma_claims_too_much(member, piece, size, position, known);
    }
    const std::uint64_t next = member.data + member.walked;
    if (next < position || next >= position + size) return false;
    const auto at = static_cast<std::size_t>(next - position);
    std::uint64_t block = 0;
    const bool too_much = member.blocks.feed(piece + at, size - at, block);
    member.walked += size - at;
    known = member.blocks.done();
    refused_from = member.data + block;
    return too_much;
}

void zip_claim_guard::find_headers(const std::uint8_t* bytes, std::size_t size,
                                   std::uint64_t position, std::size_t starts_before) {
    const std::size_t last = std::min(starts_before, size < local_size ? 0 : size - local_size + 1);
    for (std::size_t at = 0; at < last; ++at) {
        const void* found = std::memchr(bytes + at, 'P', last - at);
        if (found == nullptr) return;
        at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - bytes);
        if (std::memcmp(bytes + at, "PK\x03\x04", 4) != 0) continue;
        const std::size_t method = le16(bytes + at + 8);
        if (method != method_lzma && method != method_xz) continue;
        const std::uint64_t header = position + at;
        const std::uint64_t data =
            header + local_size + le16(bytes + at + 26) + le16(bytes + at + 28);
        if (pending_.size() == most_pending) pending_.erase(pending_.begin());
        pending member;
        member.header = header;
        member.data = data;
        member.xz = method == method_xz;
        pending_.push_back(std::move(member));
    }
}

std::size_t zip_claim_guard::allowed(const std::uint8_t* piece, std::size_t size,
                                     std::uint64_t position) {
    // After a seek the bytes before are not those the library read last.
    if (position != seam_end_) seam_.clear();
    // Headers that start among the last bytes given and end in this piece, then those
    // that start in it.
    const std::size_t kept = seam_.size();
    seam_.insert(seam_.end(), piece, piece + std::min(size, local_size - 1));
    find_headers(seam_.data(), seam_.size(), position - kept, kept);
    find_headers(piece, size, position, size);
    std::size_t allowed = size;
    for (auto it = pending_.begin(); it != pending_.end();) {
        bool known = false;
        std::uint64_t from = 0;
        if (claims_too_much(*it, piece, size, position, known, from)) {
            const std::size_t before =
                from > position ? static_cast<std::size_t>(from - position) : 0;
            allowed = std::min(allowed, before);
        }
        it = known ? pending_.erase(it) : it + 1;
    }
    // The last bytes given, for a header that starts among them. The seam holds the
    // last ones before this piece and its first ones.
    constexpr std::size_t seam_size = local_size - 1;
    if (allowed >= seam_size) {
        seam_.assign(piece + allowed - seam_size, piece + allowed);
    } else {
        seam_.resize(kept + allowed);
        if (seam_.size() > seam_size)
            seam_.erase(seam_.begin(), seam_.end() - static_cast<std::ptrdiff_t>(seam_size));
    }
    seam_end_ = position + allowed;
    return allowed;
}

}  // namespace zorvane
