// Signature search. On x86 each block is first tested for 'P' at p and 0x55 at p + 510
// across all 512 starts at once, 32 per step with AVX2 where the CPU has it and 16 with
// SSE2 (every x86 target the tool ships for has SSE2); only a block that passes gets the
// full four-byte test, so data rich in "PS" and "55 AA" that do not line up stays on the
// cheap path. Other CPUs take the portable loop.
#include "scan/signature_search.h"

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#define ZORVANE_SSE2 1
#include <immintrin.h>
#endif
#if ZORVANE_SSE2 && (defined(__GNUC__) || defined(__clang__))
// The AVX2 search leans on the target attribute and __builtin_cpu_supports, which GCC and Clang
// provide; a build with another compiler stops at SSE2.
#define ZORVANE_AVX2 1
#endif

namespace zorvane {
namespace {

constexpr std::uint8_t sig_p = 0x50;
constexpr std::uint8_t sig_s = 0x53;
constexpr std::uint8_t end_55 = 0x55;
constexpr std::uint8_t end_aa = 0xAA;

// Reads up to at + 511, so the last start of a block, 511, reaches byte 1022 counted from the
// block's beginning, which lies in the block after it.
bool signature_at(const std::uint8_t* at) {
    return at[0] == sig_p && at[1] == sig_s && at[510] == end_55 && at[511] == end_aa;
}

std::size_t exact_first_in_block(const std::uint8_t* block) {
    for (std::size_t p = 0; p < block_size; ++p) {
        if (signature_at(block + p)) return p;
    }
    return block_size;
}

block_hit portable_search(const std::uint8_t* data, std::size_t blocks) {
    for (std::size_t k = 0; k < blocks; ++k) {
        const std::size_t p = exact_first_in_block(data + k * block_size);
        if (p < block_size) return {k, p};
    }
    return {blocks, 0};
}

#if ZORVANE_SSE2
// The mask must not be 0, or the loop never ends; both callers test that first. For 0x0028 it
// shifts three times and gives 3.
inline std::size_t lowest_bit(std::uint32_t mask) {
    std::size_t bit = 0;
    while ((mask & 1u) == 0) {
        mask >>= 1;
        ++bit;
    }
    return bit;
}

// The unaligned load is needed: callers read at p + 1, p + 510 and p + 511, which are not
// multiples of 16 from the block's start.
inline __m128i load16(const std::uint8_t* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}
// Gives 0xFF in each byte equal to `value` and 0 elsewhere, so results can be combined with AND
// and OR and gathered by movemask.
inline __m128i equal16(const std::uint8_t* at, std::uint8_t value) {
    return _mm_cmpeq_epi8(load16(at), _mm_set1_epi8(static_cast<char>(value)));
}

block_hit sse2_search(const std::uint8_t* data, std::size_t blocks) {
    for (std::size_t k = 0; k < blocks; ++k) {
        const std::uint8_t* block = data + k * block_size;
        __m128i any = _mm_setzero_si128();
        // The last step, p = 496, loads bytes 1006 to 1021 here and up to 1022 in the full test,
        // so nothing past the following block is touched.
        for (std::size_t p = 0; p < block_size; p += 16) {
            any = _mm_or_si128(
                any, _mm_and_si128(equal16(block + p, sig_p), equal16(block + p + 510, end_55)));
        }
        // A full signature has both tested bytes at the same p, so a block with no bit set here
        // cannot hold one.
        if (_mm_movemask_epi8(any) == 0) continue;
        for (std::size_t p = 0; p < block_size; p += 16) {
            const __m128i both =
                _mm_and_si128(equal16(block + p, sig_p), equal16(block + p + 1, sig_s));
            const __m128i end =
                _mm_and_si128(equal16(block + p + 510, end_55), equal16(block + p + 511, end_aa));
            const int mask = _mm_movemask_epi8(_mm_and_si128(both, end));
            // Bit i of the mask stands for start p + i. With p = 32 and mask 0x0008 the hit is 35;
            // rising k and p and the lowest bit make it the first one.
            if (mask != 0) return {k, p + lowest_bit(static_cast<std::uint32_t>(mask))};
        }
    }
    return {blocks, 0};
}
#endif

#if ZORVANE_AVX2
// The attribute compiles just this function for AVX2, so the rest of the program still runs on a
// CPU without it.
__attribute__((target("avx2"))) inline __m256i equal32(const std::uint8_t* at, std::uint8_t value) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    return _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(static_cast<char>(value)));
}

__attribute__((target("avx2"))) block_hit avx2_search(const std::uint8_t* data,
                                                      std::size_t blocks) {
    for (std::size_t k = 0; k < blocks; ++k) {
        const std::uint8_t* block = data + k * block_size;
        __m256i any = _mm256_setzero_si256();
        for (std::size_t p = 0; p < block_size; p += 32) {
            any = _mm256_or_si256(
                any, _mm256_and_si256(equal32(block + p, sig_p), equal32(block + p + 510, end_55)));
        }
        // testz gives 1 when the AND of its operands is all zero, here when `any` itself is.
        if (_mm256_testz_si256(any, any)) continue;
        for (std::size_t p = 0; p < block_size; p += 32) {
            const __m256i both =
                _mm256_and_si256(equal32(block + p, sig_p), equal32(block + p + 1, sig_s));
            const __m256i end = _mm256_and_si256(equal32(block + p + 510, end_55),
                                                 equal32(block + p + 511, end_aa));
            // A match in the last of the 32 bytes sets the int's sign bit; as unsigned, the mask
            // shifts right with zeros.
            const auto mask =
                static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_and_si256(both, end)));
            if (mask != 0) return {k, p + lowest_bit(mask)};
        }
    }
    return {blocks, 0};
}
#endif

}  // namespace

signature_search_fn pick_signature_search(search_kind kind) {
    switch (kind) {
        case search_kind::portable:
            return portable_search;
        case search_kind::sse2:
#if ZORVANE_SSE2
            return sse2_search;
#else
            return portable_search;
#endif
        case search_kind::best:
            break;
    }
#if ZORVANE_AVX2
    // Asked at run time, since the build machine's CPU says nothing about this one; avx2_search
    // must not be called unless this holds.
    if (__builtin_cpu_supports("avx2")) return avx2_search;
#endif
#if ZORVANE_SSE2
    return sse2_search;
#else
    return portable_search;
#endif
}

}  // namespace zorvane
