// The memory one decoder may take, whatever its data claims. A compressed stream names the
// dictionary or window it needs in its headers, and its decoder makes room for that much
// before the first byte: an xz block header that claims 4 GiB cost 4 GiB. A claim beyond
// the limit is refused, not decoded; the content of a run is bounded by this figure for
// each level of each container read at once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "unpack/container_signature.h"

namespace zorvane {

// What the xz, lzma and lzip decoders may allocate, and more than a zstd decoder takes:
// enough for any preset of their tools (64 MiB of dictionary at xz -9, 128 MiB of window
// at zstd --ultra -22).
constexpr std::uint64_t decoder_memory_limit = std::uint64_t{256} << 20;
// The window a zstd frame may ask for, 128 MiB: the library's own default, with its
// buffers well inside the limit.
constexpr int zstd_window_log_max = 27;
static_assert((std::uint64_t{2} << zstd_window_log_max) <= decoder_memory_limit,
              "a zstd window and its buffers stay within the limit");

namespace decoder_text {
constexpr const char* too_much_memory =
    "a stream whose decoder needs more than 256 MiB of memory: not unpacked";
constexpr const char* member_too_much_memory =
    "a member whose decoder needs more than 256 MiB of memory: not unpacked";
}  // namespace decoder_text

// Whether the first bytes of a stream of `format` (an xz stream header and its first
// block header, an lzma-alone or lzip header) claim more than decoder_memory_limit, so
// that no library is given it. `size` bytes at `start`; false for other formats and for
// bytes that do not get as far as the claim.
bool claims_too_much_memory(container_format format, const std::uint8_t* start, std::size_t size);

}  // namespace zorvane
