// SHA-256 of an image's bytes, read from the firmware file in large pieces.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "io/aligned_buffer.h"
#include "io/byte_source.h"

struct gcry_md_handle;

namespace zorvane {

using sha256_bytes = std::array<std::uint8_t, 32>;

// One digest at a time; finish() starts the next, so a scan keeps one per thread and
// allocates nothing per image.
class sha256_digest {
  public:
    sha256_digest();
    // Each throws std::bad_alloc when the library cannot open the digest at its first use.
    ~sha256_digest();
    sha256_digest(const sha256_digest&) = delete;
    sha256_digest& operator=(const sha256_digest&) = delete;

    void update(const std::uint8_t* bytes, std::size_t size);
    // The digest of every byte since the last finish() or reset().
    sha256_bytes finish();
    void reset();

  private:
    gcry_md_handle* handle();

    gcry_md_handle* handle_;
};

inline constexpr std::size_t digest_piece_size = 256 * 1024;

// The digest of `length` bytes at `position`, read in pieces of up to `buffer_size`
// bytes (digest_piece_size suits a file); nothing when a read fails, and `digest` is then
// ready for its next use.
std::optional<sha256_bytes> digest_range(sha256_digest& digest, positional_reader& source,
                                         std::uint64_t position, std::uint64_t length,
                                         std::uint8_t* buffer, std::size_t buffer_size);

// The same through a page-aligned buffer (of digest_piece_size bytes for a file), which
// the kernel copies into much faster than into a new[] one.
inline std::optional<sha256_bytes> digest_range(sha256_digest& digest, positional_reader& source,
                                                std::uint64_t position, std::uint64_t length,
                                                aligned_buffer& pieces) {
    return digest_range(digest, source, position, length, pieces.data(), pieces.size());
}

}  // namespace zorvane
