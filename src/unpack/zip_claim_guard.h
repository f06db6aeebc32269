// A zip member packed with lzma or xz names the dictionary its decoder needs in its first
// bytes, and the archive library makes room for whatever they claim. This watches the
// bytes the library is given, as cpio_name_guard does, and holds back a member's local
// header and what follows it when its claim is past decoder_memory_limit, so the library
// never reads it. Every local header the library could read passes here, on disk, on a
// pipe or inside another container; the method is the local header's, which is the one
// the library decodes with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zorvane {

class zip_claim_guard {
  public:
    // How many of the `size` bytes at `piece`, the zip's bytes from `position` on, may be
    // given: all of them, or those before the local header of a member that claims too
    // much (none when that header was given already: the refusal is then at once).
    std::size_t allowed(const std::uint8_t* piece, std::size_t size, std::uint64_t position);

  private:
    // The first bytes of a member's data, gathered until they tell its claim.
    struct pending {
        std::uint64_t header;  // where its local header starts
        std::uint64_t data;    // where its packed bytes start
        bool xz;               // else lzma
        std::vector<std::uint8_t> bytes;
    };
    bool claims_too_much(pending& member, const std::uint8_t* piece, std::size_t size,
                         std::uint64_t position, bool& known) const;
    // Registers the lzma and xz members whose local header starts among the first
    // `starts_before` of the `size` bytes at `bytes`, the zip's from `position` on.
    void find_headers(const std::uint8_t* bytes, std::size_t size, std::uint64_t position,
                      std::size_t starts_before);

    std::vector<pending> pending_;
    std::vector<std::uint8_t> seam_;  // the last bytes given, for a header they start
    std::uint64_t seam_end_ = 0;      // the position just past them
};

}  // namespace zorvane
