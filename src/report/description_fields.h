// The fields of an image's full and extended descriptions as label and value, each as
// its line reads: what a comparison of two images lists when they differ.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "record/image_record.h"

namespace zorvane {

struct described_field {
    std::string_view label;  // "boot size", "fw_crc", "0: Version"
    std::string_view value;  // "16384 [0x4000]": raw header bytes where the line has them
};

// Made again for each image into the same buffers, so listing costs no allocation once
// they have grown.
class description_fields {
  public:
    // Every line of the full description but "Offset" (where the image lies, not what it
    // is), then the family fields that "f2" adds.
    void collect(const image_record& image);
    const std::vector<described_field>& fields() const { return fields_; }

    // Adds one field; `label` and `value` are copied.
    void add(std::string_view label, std::string_view value);

  private:
    std::string text_;
    std::vector<std::uint32_t> ends_;  // label end, value end, per field
    std::vector<described_field> fields_;
};

}  // namespace zorvane
