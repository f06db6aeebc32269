// An lzma-family claim is read by liblzma itself, decoding the first bytes with the limit
// set until it gives a byte of content: its own reading of the headers, not a second one
// here. A zstd frame header is short enough to read here.
#include "unpack/decoder_memory.h"

#include <lzma.h>

#include <cstring>

namespace zorvane {
namespace {

// The window of the zstd frame at `start`: its window descriptor, or its content size when
// the frame is one segment; 0 when the header is cut or not a frame's.
std::uint64_t zstd_window(const std::uint8_t* start, std::size_t size) {
    constexpr std::uint8_t magic[] = {0x28, 0xB5, 0x2F, 0xFD};
    if (size < 6 || std::memcmp(start, magic, sizeof magic) != 0) return 0;
    const std::uint8_t descriptor = start[4];
    const bool single_segment = (descriptor & 0x20) != 0;
    if (!single_segment) {
        const unsigned exponent = start[5] >> 3;
        const std::uint64_t base = std::uint64_t{1} << (10 + exponent);
        return base + base / 8 * (start[5] & 7);
    }
    constexpr std::size_t dictionary_bytes[] = {0, 1, 2, 4};
    constexpr std::size_t content_bytes[] = {1, 2, 4, 8};
    const std::size_t at = 5 + dictionary_bytes[descriptor & 3];
    const std::size_t length = content_bytes[descriptor >> 6];
    if (size < at + length) return 0;
    std::uint64_t content = 0;
    for (std::size_t i = length; i-- > 0;) content = content << 8 | start[at + i];
    return length == 2 ? content + 256 : content;
}

}  // namespace

bool claims_too_much_memory(container_format format, const std::uint8_t* start, std::size_t size) {
    lzma_stream lz = LZMA_STREAM_INIT;
    lzma_ret ready = LZMA_PROG_ERROR;
    switch (format) {
        case container_format::xz:
            ready = lzma_stream_decoder(&lz, decoder_memory_limit, 0);
            break;
        case container_format::lzma:
            ready = lzma_alone_decoder(&lz, decoder_memory_limit);
            break;
        case container_format::lzip:
            ready = lzma_lzip_decoder(&lz, decoder_memory_limit, 0);
            break;
        case container_format::zstd:
            return zstd_window(start, size) > (std::uint64_t{1} << zstd_window_log_max);
        default:
            return false;
    }
    if (ready != LZMA_OK) {
        lzma_end(&lz);
        return false;
    }
    std::uint8_t scratch[4096];
    lz.next_in = start;
    lz.avail_in = size;
    lzma_ret got = LZMA_OK;
    // Past its headers the decoder gives content; the claim has been weighed by then.
    while (got == LZMA_OK && lz.avail_in > 0 && lz.total_out == 0) {
        lz.next_out = scratch;
        lz.avail_out = sizeof scratch;
        got = lzma_code(&lz, LZMA_RUN);
    }
    lzma_end(&lz);
    return got == LZMA_MEMLIMIT_ERROR;
}

}  // namespace zorvane
