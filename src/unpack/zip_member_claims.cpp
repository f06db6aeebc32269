// An lzma member starts with a version, the size of its properties and the five bytes of
// properties an lzma-alone header starts with; an xz member is an xz stream.
#include "unpack/zip_member_claims.h"

#include <cstdint>

#include "unpack/decoder_memory.h"

namespace zorvane {
namespace {

constexpr std::uint16_t method_lzma = 14;
constexpr std::uint16_t method_xz = 95;
// An xz stream header and a block header of the largest size.
constexpr std::size_t xz_head = 12 + 1024;

bool lzma_member_claims_too_much(positional_reader& file, const zip_entry& entry) {
    std::uint8_t head[9];
    if (entry.compressed < sizeof head || !file.read_at(entry.data, head, sizeof head))
        return false;
    // Its properties as an lzma-alone header of unknown size.
    std::uint8_t alone[14] = {};
    for (std::size_t i = 0; i < 5; ++i) alone[i] = head[4 + i];
    for (std::size_t i = 5; i < 13; ++i) alone[i] = 0xFF;
    return claims_too_much_memory(container_format::lzma, alone, sizeof alone);
}

bool xz_member_claims_too_much(positional_reader& file, const zip_entry& entry) {
    std::uint8_t head[xz_head];
    const std::size_t size =
        entry.compressed < xz_head ? static_cast<std::size_t>(entry.compressed) : xz_head;
    if (!file.read_at(entry.data, head, size)) return false;
    return claims_too_much_memory(container_format::xz, head, size);
}

}  // namespace

bool zip_members_claim_too_much(positional_reader& file, const std::vector<zip_entry>& entries) {
    for (const zip_entry& entry : entries) {
        if (entry.method == method_lzma && lzma_member_claims_too_much(file, entry)) return true;
        if (entry.method == method_xz && xz_member_claims_too_much(file, entry)) return true;
    }
    return false;
}

}  // namespace zorvane
