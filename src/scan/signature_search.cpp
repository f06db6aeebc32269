// Signature search: SSE2 tests 16 start positions per step on x86 (every x86 target the
// tool ships for has it); other CPUs take the portable loop.
#include "scan/signature_search.h"

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#define ZORVANE_SSE2 1
#include <emmintrin.h>
#endif

namespace zorvane {
namespace {

constexpr std::uint8_t sig_p = 0x50;
constexpr std::uint8_t sig_s = 0x53;
constexpr std::uint8_t end_55 = 0x55;
constexpr std::uint8_t end_aa = 0xAA;

#if ZORVANE_SSE2
// A 16-bit mask with bit j set when a signature starts at at + j.
inline int matches16(const std::uint8_t* at) {
    auto load = [at](std::size_t offset) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + offset));
    };
    const __m128i p = _mm_cmpeq_epi8(load(0), _mm_set1_epi8(static_cast<char>(sig_p)));
    const __m128i s = _mm_cmpeq_epi8(load(1), _mm_set1_epi8(static_cast<char>(sig_s)));
    const __m128i a = _mm_cmpeq_epi8(load(510), _mm_set1_epi8(static_cast<char>(end_55)));
    const __m128i b = _mm_cmpeq_epi8(load(511), _mm_set1_epi8(static_cast<char>(end_aa)));
    return _mm_movemask_epi8(_mm_and_si128(_mm_and_si128(p, s), _mm_and_si128(a, b)));
}

inline int lowest_bit(int mask) {
    int bit = 0;
    while ((mask & 1) == 0) {
        mask >>= 1;
        ++bit;
    }
    return bit;
}

std::size_t first_in_block(const std::uint8_t* block) {
    for (std::size_t p = 0; p < block_size; p += 16) {
        const int mask = matches16(block + p);
        if (mask != 0) return p + static_cast<std::size_t>(lowest_bit(mask));
    }
    return block_size;
}
#else
bool signature_at(const std::uint8_t* at) {
    return at[0] == sig_p && at[1] == sig_s && at[510] == end_55 && at[511] == end_aa;
}

// Lowest p in the block with a signature, or block_size.
std::size_t first_in_block(const std::uint8_t* block) {
    for (std::size_t p = 0; p < block_size; ++p) {
        if (signature_at(block + p)) return p;
    }
    return block_size;
}
#endif

}  // namespace

block_hit find_first_signature(const std::uint8_t* data, std::size_t blocks) {
    for (std::size_t k = 0; k < blocks; ++k) {
        const std::size_t p = first_in_block(data + k * block_size);
        if (p < block_size) return {k, p};
    }
    return {blocks, 0};
}

}  // namespace zorvane
