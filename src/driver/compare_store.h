// What the scan of one dump leaves for the comparison: its inputs (the file, or the
// members of its container) and, for each image, its header and the digests of its
// pieces, kept in memory up to a bound and in a temporary file past it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "compare/pairing.h"
#include "compare/part_compare.h"
#include "driver/spill_fifo.h"
#include "io/byte_source.h"
#include "scan/header_block.h"

namespace zorvane {

// One image as the scan's workers describe it for the comparison; its bytes in the
// store: the offset, the header block and the byte after it, the piece count, the
// digests.
struct image_entry_view {
    std::uint64_t offset = 0;
    const std::uint8_t* header = nullptr;  // header_block::readable bytes
    std::uint32_t pieces = 0;
    const piece_digest* digests = nullptr;
};

inline constexpr std::size_t entry_fixed_size = 8 + header_block::readable + 4;

// Parses the entry at `bytes`; returns its size.
std::size_t read_entry(const std::uint8_t* bytes, image_entry_view& entry);
// Appends an entry with room for `pieces` digests; returns where the first goes.
std::size_t begin_entry(std::string& into, std::uint64_t offset, const std::uint8_t* header,
                        std::uint32_t pieces);

struct dump_input {
    std::string path;
    // A file stays open to be read again when its images are compared; a stream's images
    // kept digests instead.
    std::shared_ptr<positional_reader> file;
    bool in_member = false;
    std::vector<std::string> member;  // names from the outermost container inward
    std::uint64_t size = 0;           // bytes it held, known at its end
};

class dump_store {
  public:
    explicit dump_store(std::size_t memory_bound) : entries_(memory_bound) {}

    void add_input(dump_input input) { inputs_.push_back(std::move(input)); }
    dump_input& last_input() { return inputs_.back(); }
    const std::vector<dump_input>& inputs() const { return inputs_; }

    void add_entries(std::string_view bytes);
    std::size_t images() const { return images_.size(); }
    // The pairing keys, each image's input replaced by the group it pairs in.
    std::vector<pairing_key> keys(const std::vector<std::uint32_t>& groups) const;
    const dump_input& input_of(std::size_t image) const { return inputs_[images_[image].input]; }

    // The image's entry, read into `buffer` (which the view points into).
    image_entry_view load(std::size_t image, std::vector<std::uint8_t>& buffer);
    bool failed() const { return entries_.failed(); }

  private:
    struct stored_image {
        std::uint32_t input;
        std::uint64_t position;
        std::uint32_t size;
        pairing_key key;
    };
    spill_fifo entries_;
    std::vector<dump_input> inputs_;
    std::vector<stored_image> images_;
};

}  // namespace zorvane
