// Folding: the data, with the running value xored into its first four bytes, is congruent
// modulo the CRC's polynomial to any 16 bytes it folds down to, so zlib's byte loop over
// those 16 bytes (from a zero register) finishes it. Each fold multiplies the halves of
// 16 bytes by x to the power of the distance folded over, reduced, and adds the data there.
#include "unpack/fast_crc32.h"

#include <zlib.h>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define ZORVANE_CLMUL 1
#include <immintrin.h>
#endif

namespace zorvane {
namespace {

std::uint32_t zlib_crc(std::uint32_t crc, const std::uint8_t* data, std::size_t size) {
    return static_cast<std::uint32_t>(crc32_z(crc, data, size));
}

#ifdef ZORVANE_CLMUL
// The powers of x that fold 16 bytes over 64 bytes and over 16 bytes (one for each half),
// modulo the polynomial, bit-reversed as the CRC's bits are.
constexpr long long fold_512_low = 0x154442bd4;
constexpr long long fold_512_high = 0x1c6e41596;
constexpr long long fold_128_low = 0x1751997d0;
constexpr long long fold_128_high = 0xccaa009e;
constexpr std::size_t step = 64;

__attribute__((target("pclmul,sse2"))) inline __m128i load(const std::uint8_t* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

__attribute__((target("pclmul,sse2"))) inline __m128i fold(__m128i x, __m128i by, __m128i data) {
    const __m128i low = _mm_clmulepi64_si128(x, by, 0x00);
    const __m128i high = _mm_clmulepi64_si128(x, by, 0x11);
    return _mm_xor_si128(_mm_xor_si128(low, high), data);
}

__attribute__((target("pclmul,sse2"))) std::uint32_t folded_crc(std::uint32_t crc,
                                                                const std::uint8_t* data,
                                                                std::size_t size) {
    __m128i x0 = _mm_xor_si128(load(data), _mm_cvtsi32_si128(static_cast<int>(~crc)));
    __m128i x1 = load(data + 16);
    __m128i x2 = load(data + 32);
    __m128i x3 = load(data + 48);
    const __m128i by_512 = _mm_set_epi64x(fold_512_high, fold_512_low);
    std::size_t at = step;
    for (; at + step <= size; at += step) {
        x0 = fold(x0, by_512, load(data + at));
        x1 = fold(x1, by_512, load(data + at + 16));
        x2 = fold(x2, by_512, load(data + at + 32));
        x3 = fold(x3, by_512, load(data + at + 48));
    }
    const __m128i by_128 = _mm_set_epi64x(fold_128_high, fold_128_low);
    __m128i x = fold(fold(fold(x0, by_128, x1), by_128, x2), by_128, x3);
    alignas(16) std::uint8_t last[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(last), x);
    const std::uint32_t folded = zlib_crc(0xFFFFFFFFu, last, sizeof last);
    return zlib_crc(folded, data + at, size - at);
}

bool has_clmul() {
    return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
}
#endif

}  // namespace

std::uint32_t crc32_update(std::uint32_t crc, const std::uint8_t* data, std::size_t size) {
#ifdef ZORVANE_CLMUL
    if (size >= 2 * step && has_clmul()) return folded_crc(crc, data, size);
#endif
    return zlib_crc(crc, data, size);
}

}  // namespace zorvane
