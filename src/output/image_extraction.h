// Copies one found image into a file of its own, named after its version and build date.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "io/image_store.h"
#include "io/text_writer.h"
#include "output/save_name.h"
#include "scan/header_block.h"

namespace zorvane {

class image_extractor {
  public:
    static constexpr std::size_t chunk_size = 32768;

    image_extractor(image_store& store, text_writer& console, save_mode mode)
        : store_(store), console_(console), mode_(mode) {}

    // Returns true when a save was started (it counts as saved even when it then fails).
    bool extract(const header_block& header, std::uint64_t image_offset);

  private:
    chunk_copy copy(byte_source& from, byte_sink& to, std::uint64_t offset, std::uint32_t length);

    image_store& store_;
    text_writer& console_;
    save_mode mode_;
    std::array<std::uint8_t, chunk_size> chunk_;
};

}  // namespace zorvane
