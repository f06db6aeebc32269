// The fields in which two paired images differ, in the order their descriptions list
// them.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "report/description_fields.h"

namespace zorvane {

// `a` or `b` is nothing when only the other image has the field (a main start line,
// a table entry).
struct field_change {
    std::string_view label;
    std::optional<std::string_view> a;
    std::optional<std::string_view> b;
};

// Both lists in description order; a label that comes twice (two table entries, the
// 5007 offsets) is matched occurrence by occurrence. Views stay into the two lists.
void diff_fields(const std::vector<described_field>& a, const std::vector<described_field>& b,
                 std::vector<field_change>& changes);

}  // namespace zorvane
