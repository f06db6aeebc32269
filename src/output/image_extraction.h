// Copies one found image into a file of its own, named after its version and build date.
#pragma once

#include <cstddef>
#include <cstdint>

#include "io/aligned_buffer.h"
#include "io/image_store.h"
#include "io/interruption.h"
#include "io/text_writer.h"
#include "record/image_record.h"
#include "record/save_name.h"

namespace zorvane {

inline constexpr std::size_t extraction_chunk_size = 32768;
// Page-aligned: the kernel copies into it from the firmware file and out of it to the
// image's file.
struct extraction_chunk {
    aligned_buffer bytes{extraction_chunk_size};
    std::uint8_t* data() { return bytes.data(); }
};

// The first half of a save, on the report's thread: "Skip: %s" or "Save: %s", and the
// refusal to overwrite the firmware file.
struct save_start {
    bool started = false;  // counts as saved, even when the copy then fails
    bool copy = false;     // the copy (the second half) is to follow
};
save_start announce_save(const image_record& image, save_mode mode, image_store& store,
                         text_writer& out);

// The second half, on any thread that has a store and a chunk of its own: both opens,
// the chunked copy, the closes, and a line for each way it went wrong. An interrupted
// copy removes its file and says nothing.
void copy_image(const image_record& image, save_mode mode, image_store& store,
                const interruption& stop, extraction_chunk& chunk, text_writer& out);

// Both halves in a row, for a run that saves one image at a time.
class image_extractor {
  public:
    static constexpr std::size_t chunk_size = extraction_chunk_size;

    image_extractor(image_store& store, text_writer& console, save_mode mode,
                    const interruption& stop)
        : store_(store), console_(console), mode_(mode), stop_(stop) {}

    // Returns true when a save was started (it counts as saved even when it then fails).
    bool extract(const image_record& image);

  private:
    image_store& store_;
    text_writer& console_;
    save_mode mode_;
    const interruption& stop_;
    extraction_chunk chunk_;
};

}  // namespace zorvane
