// One walk over a header's controller-family fields, in the order the extended
// description prints them, for every printer that shows them (text and JSON).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "record/family_layouts.h"
#include "scan/header_block.h"

namespace zorvane {

// How a value is meant: a count, size, offset or flag, or a check value (CRC, checksum).
enum class value_kind : std::uint8_t { number, check };

// A line's label, the text between " - " and the line end: "%u - use_infoblock\n" gives
// "use_infoblock". The JSON record uses it as the key, so no label is written twice.
constexpr std::string_view label_of(std::string_view format) {
    const std::size_t dash = format.find(" - ");
    if (dash == std::string_view::npos) return {};
    std::string_view label = format.substr(dash + 3);
    if (!label.empty() && label.back() == '\n') label.remove_suffix(1);
    return label;
}

// In the layout tables only check values are printed as eight hex digits, so the format
// tells them apart. The computed 5007 offsets are printed that way too but are positions;
// the walk passes them as numbers.
constexpr value_kind kind_of(std::string_view format) {
    return format.substr(0, 4) == "%08X" ? value_kind::check : value_kind::number;
}

static_assert(label_of("%u - total_size-all4_size\n") == "total_size-all4_size");
static_assert(label_of("%u %u - ap_version\n") == "ap_version");
static_assert(kind_of("%08X - fw_crc\n") == value_kind::check);
static_assert(kind_of("%u - fw_size\n") == value_kind::number);

enum class entry_table : std::uint8_t { project, fw_type };

// The walk's events. Strings handed over point into the header and live for the call.
class family_visitor {
  public:
    virtual ~family_visitor() = default;
    virtual void begin_group(family_group group) = 0;
    virtual void end_group() = 0;
    virtual void rule() = 0;  // the separator line that opens the 5008 and 5007 fields
    // One value; `format` is its text line, holding its label.
    virtual void field(std::string_view format, value_kind kind, std::uint32_t value) = 0;
    // The values the walk computes rather than reads (5007 sums and section offsets).
    virtual void begin_computed() = 0;
    virtual void end_computed() = 0;
    // Two values on one line (ap_version).
    virtual void field_pair(std::string_view format, std::uint32_t first, std::uint32_t second) = 0;
    // The non-zero bytes of the fw-type field; empty when all four are zero.
    virtual void fw_type(std::string_view chars) = 0;
    virtual void begin_table(entry_table table, std::size_t entries) = 0;
    virtual void begin_entry(std::size_t index) = 0;
    // `chars` for reading::chars columns, `number` for the others.
    virtual void column(const entry_column& column, std::uint32_t number,
                        std::string_view chars) = 0;
    virtual void end_entry() = 0;
    virtual void end_table() = 0;
};

// Calls nothing for controllers outside the known families. Reads the header block and
// the one byte after it, nothing else.
void visit_family_fields(const header_block& header, family_visitor& visitor);

}  // namespace zorvane
