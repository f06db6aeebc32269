// One input as the scan's steps give it, gathered for its band: its fills, unreadable
// runs and images as values, and the images its page lists.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "map/band.h"
#include "map/listing.h"
#include "map/mapped_image.h"
#include "scan/ordered_scan.h"
#include "scan/range_scan.h"

namespace zorvane {
class stream_spool;
}

namespace zorvane::map {

class input_drawing {
  public:
    // `size`: nothing for a stream, whose size `stream` tells at its end.
    input_drawing(std::string name, std::optional<std::uint64_t> size, const stream_spool* stream);

    // `drawn`: the texts of the range, with the numbers a layout_renderer kept, if any.
    void take_range(const range_result& range, const rendered_texts& drawn, std::uint64_t file_size,
                    listing& listed);
    // The input has ended; the listed images stay those `listed` keeps.
    void end(std::uint64_t size, listing& listed);

    const std::string& name() const { return name_; }
    bool streamed() const { return stream_ != nullptr; }
    const band& bands() const { return band_; }
    const std::vector<mapped_image>& listed() const { return listed_; }
    const std::vector<unreadable_run>& unreadable() const { return unreadable_; }
    std::uint64_t unreadable_more() const { return unreadable_more_; }
    std::uint64_t images() const { return images_; }

  private:
    void note_run(const unreadable_run& run);

    std::string name_;
    const stream_spool* stream_;
    band band_;
    std::vector<mapped_image> listed_;
    std::vector<unreadable_run> unreadable_;  // the first ones, for the text
    std::uint64_t unreadable_more_ = 0;
    std::uint64_t images_ = 0;
    unreadable_joiner joiner_;
};

// The section of one input: its name, size, band, unreadable runs and table. `prefix`
// names its band, marks and rows.
void append_input_section(std::string& out, const input_drawing& input, const std::string& prefix,
                          const std::vector<struct band_overlay>* overlays = nullptr);

}  // namespace zorvane::map
