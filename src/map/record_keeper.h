// The JSON records the page embeds: the scripting interface's writer writes its records
// here, as it would to standard output, and the keeper keeps those of what the page's
// tables list (every begin and end of an input drawn, its listed images, the errors, the
// summary), deciding as the tables do. A record's kind is told by the type its printer
// always writes first.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "io/byte_sink.h"
#include "map/listing.h"

namespace zorvane::map {

class record_keeper final : public byte_sink {
  public:
    explicit record_keeper(const listing_limits& limits = {}) : listing_(limits) {}

    bool write(const void* bytes, std::size_t size) override;

    // The writer will hand over the image records of a file's range whose texts end at
    // `ends[from]` .. `ends[to - 1]`, as the scan's workers made them: their lengths tell
    // where each ends without reading it. Told before the writer takes the range.
    void expect_images(const std::uint32_t* ends, std::size_t from, std::size_t to);

    // The records kept, one per line, once the writer was flushed.
    const std::string& records() const { return kept_; }

  private:
    void take_line(std::string_view line);
    bool image_starts();  // whether it is kept
    void image_kept();
    void cut_rows();

    listing listing_;
    std::string partial_;  // a record the writer has not finished handing over
    std::string kept_;
    std::uint64_t input_images_ = 0;
    std::size_t first_rows_end_ = 0;     // after its first long_input_rows images
    std::deque<std::uint64_t> lengths_;  // of the image records the writer hands over next
    std::uint64_t line_left_ = 0;        // of the image record being handed over
    bool line_kept_ = false;
};

}  // namespace zorvane::map
