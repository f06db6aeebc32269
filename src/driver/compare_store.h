// What the scan of one dump leaves for the comparison: its inputs (the file, or the
// members of its container) and, for each image, its place and pairing key, and for a
// stream's image its entry as well, kept in memory up to a bound and in a temporary file
// past it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "compare/pairing.h"
#include "driver/spill_fifo.h"
#include "io/byte_source.h"
#include "scan/header_block.h"

namespace zorvane {

// One image as the scan's workers describe it for the comparison: the offset, the
// header block and the byte after it, and for a stream's image where its bytes past the
// header block lie in the comparison's byte store and how many of them the stream held.
struct image_entry_view {
    std::uint64_t offset = 0;
    const std::uint8_t* header = nullptr;  // header_block::readable bytes
    std::uint64_t bytes_at = 0;
    std::uint64_t bytes_held = 0;
};

inline constexpr std::size_t entry_size = 8 + header_block::readable + 8 + 8;

void read_entry(const std::uint8_t* bytes, image_entry_view& entry);
void append_entry(std::string& into, const image_entry_view& entry);

struct dump_input {
    std::string path;
    // A file stays open to be read again when its images are compared; a stream's images
    // keep their bytes in the comparison's byte store instead.
    std::shared_ptr<positional_reader> file;
    bool in_member = false;
    std::vector<std::string> member;  // names from the outermost container inward
    std::uint64_t size = 0;           // bytes it held, known at its end
};

// An image of one dump as the comparison finds it again: its place in the scan's order,
// where its entry lies in the store (for a file's image, which keeps none: `size` 0 and
// the image's offset in the file), and the input it was found in.
struct image_ref {
    std::uint64_t seq = 0;
    std::uint64_t position = 0;
    std::uint32_t size = 0;
    std::uint32_t input = 0;
};

// An image with the key it pairs by; sorted by key, then by the scan's order, the k-th
// image of a key in A meets the k-th in B.
struct keyed_image {
    pairing_key key;
    image_ref ref;
};
struct key_then_order {
    bool operator()(const keyed_image& x, const keyed_image& y) const {
        if (x.key < y.key) return true;
        if (y.key < x.key) return false;
        return x.ref.seq < y.ref.seq;
    }
};

class dump_store {
  public:
    // `memory_bound` for the entries; the keys take a few more kilobytes of memory.
    explicit dump_store(std::size_t memory_bound) : entries_(memory_bound), index_(index_memory) {}

    void add_input(dump_input input) { inputs_.push_back(std::move(input)); }
    dump_input& last_input() { return inputs_.back(); }
    const std::vector<dump_input>& inputs() const { return inputs_; }
    bool holds_stream() const {
        return std::any_of(inputs_.begin(), inputs_.end(),
                           [](const dump_input& input) { return !input.file; });
    }

    void add_entries(std::string_view bytes);
    std::uint64_t images() const { return images_; }
    // Image i of the scan's order with its pairing key, the input replaced by the group
    // it pairs in.
    keyed_image key_of(std::uint64_t i, const std::vector<std::uint32_t>& groups) {
        keyed_image image;
        index_.read(i * sizeof(keyed_image), &image, sizeof image);
        image.key.input = groups[image.ref.input];
        return image;
    }
    const dump_input& input_of(const image_ref& image) const { return inputs_[image.input]; }

    // The entry of a stream's image, read into `buffer` (which the view points into).
    image_entry_view load(const image_ref& image, std::vector<std::uint8_t>& buffer);
    bool failed() const { return entries_.failed() || index_.failed(); }
    // Where and why the temporary file failed.
    const std::string& failure() const {
        return entries_.failed() ? entries_.failure() : index_.failure();
    }

  private:
    static constexpr std::size_t index_memory = 256 * 1024;

    spill_fifo entries_;
    spill_fifo index_;  // a keyed_image per image, in the order of the scan
    std::vector<dump_input> inputs_;
    std::uint64_t images_ = 0;
};

}  // namespace zorvane
