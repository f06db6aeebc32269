// Copies one found image into a file of its own, named after its version and build date.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "io/image_store.h"
#include "io/interruption.h"
#include "io/text_writer.h"
#include "output/save_name.h"
#include "record/image_record.h"

namespace zorvane {

class image_extractor {
  public:
    static constexpr std::size_t chunk_size = 32768;

    image_extractor(image_store& store, text_writer& console, save_mode mode,
                    const interruption& stop)
        : store_(store), console_(console), mode_(mode), stop_(stop) {}

    // Returns true when a save was started (it counts as saved even when it then fails).
    // An interrupted save removes its file and says nothing more.
    bool extract(const image_record& image);

  private:
    enum class copy_end { done, read_failed, write_failed, interrupted };
    copy_end copy(byte_source& from, byte_sink& to, std::uint64_t offset, std::uint32_t length);

    image_store& store_;
    text_writer& console_;
    save_mode mode_;
    const interruption& stop_;
    std::array<std::uint8_t, chunk_size> chunk_;
};

}  // namespace zorvane
