// One input's band: what each stretch of it holds, in at most a fixed number of cells, so
// that a band costs the same for 1 KiB and for 4 TiB. A cell adds up the bytes of each
// kind that fall in it; drawn, it shows the kind it holds most, and marks the images
// that start in it. A stream's size is known only at its end: its cells double in
// length as it grows, two neighbours merging into one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <queue>
#include <vector>

#include "compare/image_parts.h"
#include "scan/block_fill.h"
#include "scan/range_scan.h"

namespace zorvane::map {

// What the bytes of a cell may be: the fills, and the parts of an image.
enum class byte_kind : std::uint8_t { zeros, ones, unreadable, header, boot, main, rest };
inline constexpr std::size_t byte_kinds = 7;

struct band_cell {
    std::array<std::uint64_t, byte_kinds> bytes{};
    std::uint32_t image_starts = 0;
};

class band {
  public:
    static constexpr std::size_t most_cells = 1024;

    // `size`: nothing for a stream, until end().
    explicit band(std::optional<std::uint64_t> size);

    void add_fill(const fill_run& run);
    void add_unreadable(const unreadable_run& run);
    // An image's parts from its header's layout, clipped to the input. Only the header
    // block of one whose parts lie beyond the reach a comparison reads is drawn: a false
    // header may claim gigabytes.
    void add_image(std::uint64_t offset, const part_layout& layout);
    // Bytes up to `offset` have passed: a stream's parts that end there can be added.
    void passed(std::uint64_t offset);
    void end(std::uint64_t size);

    std::uint64_t size() const { return size_; }
    std::uint64_t cell_bytes() const { return cell_bytes_; }
    const std::vector<band_cell>& cells() const { return cells_; }

  private:
    struct pending_span {
        std::uint64_t start;
        std::uint64_t end;
        byte_kind kind;
        bool operator>(const pending_span& other) const { return end > other.end; }
    };

    void add_span(std::uint64_t start, std::uint64_t end, byte_kind kind);
    void count(std::uint64_t start, std::uint64_t end, byte_kind kind);
    void reach(std::uint64_t end);

    bool known_size_;
    std::uint64_t size_ = 0;  // known, or seen so far
    std::uint64_t cell_bytes_ = 512;
    std::vector<band_cell> cells_;
    // A stream's image parts past the bytes seen, until they pass.
    std::priority_queue<pending_span, std::vector<pending_span>, std::greater<>> pending_;
};

// Which kind a cell shows among `from` .. `to` - 1, the rest of it being `other`:
// nothing when `other` is the most.
std::optional<byte_kind> most_of(const band_cell& cell, std::uint64_t cell_length, byte_kind from,
                                 byte_kind to);

}  // namespace zorvane::map
