// A zip member packed with lzma names the dictionary its decoder needs in its first bytes,
// one packed with xz in each block header, and the archive library makes room for
// whatever they claim. This watches the bytes the library is given, as cpio_name_guard
// does, and holds back an lzma member's local header, or the xz block header, and what
// follows when the claim is past decoder_memory_limit, so the library never reads it. Every local
// header the library could read passes here, on disk, on a pipe or inside another container; the
// method is the local header's, which is the one the library decodes with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "unpack/xz_block_walk.h"

namespace zorvane {

class zip_claim_guard {
  public:
    // How many of the `size` bytes at `piece`, the zip's bytes from `position` on, may be
    // given: all of them, or those before what claims too much (none when it started in
    // bytes given already: the refusal is then at once).
    std::size_t allowed(const std::uint8_t* piece, std::size_t size, std::uint64_t position);

  private:
    // A member whose data is awaited: an lzma member's first bytes, gathered until they
    // tell its claim; an xz member's blocks, walked as they pass.
    struct pending {
        std::uint64_t header = 0;  // where its local header starts
        std::uint64_t data = 0;    // where its packed bytes start
        bool xz = false;           // else lzma
        std::vector<std::uint8_t> bytes;
        xz_block_walk blocks;
        std::uint64_t walked = 0;  // of its data
    };
    // Where the bytes refused start when `member` claims too much in this piece; `known`
    // is set when nothing more of it needs to be seen.
    bool claims_too_much(pending& member, const std::uint8_t* piece, std::size_t size,
                         std::uint64_t position, bool& known, std::uint64_t& refused_from);
    static bool lzma_claims_too_much(pending& member, const std::uint8_t* piece, std::size_t size,
                                     std::uint64_t position, bool& known);
    // Registers the lzma and xz members whose local header starts among the first
    // `starts_before` of the `size` bytes at `bytes`, the zip's from `position` on.
    void find_headers(const std::uint8_t* bytes, std::size_t size, std::uint64_t position,
                      std::size_t starts_before);

    std::vector<pending> pending_;
    std::vector<std::uint8_t> seam_;  // the last bytes given, for a header they start
    std::uint64_t seam_end_ = 0;      // the position just past them
};

}  // namespace zorvane
