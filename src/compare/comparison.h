// What comparing two dumps found, as the printers are handed it: each pair with the
// fields and parts that differ, each image found on one side only, and the counts.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "compare/field_diff.h"
#include "compare/image_parts.h"
#include "compare/part_compare.h"
#include "record/image_record.h"

namespace zorvane {

// One image and where it lies: the dump's path and, inside a container, the member
// names from the outermost inward (nullptr for a plain file).
struct compared_image {
    std::string_view path;
    const std::vector<std::string>* member = nullptr;
    const image_record* image = nullptr;
};

struct pair_comparison {
    compared_image a;
    compared_image b;
    const std::vector<field_change>* fields = nullptr;
    std::array<part_result, part_count> parts{};

    // Known to differ when a field or a part does; not known when, short of that, a part
    // could not be read.
    enum class verdict : std::uint8_t { same, differ, unknown };
    verdict judged() const {
        if (!fields->empty()) return verdict::differ;
        bool unknown = false;
        for (const part_result& p : parts) {
            if (p.state == part_state::unreadable) {
                unknown = true;
            } else if (p.state != part_state::same) {
                return verdict::differ;
            }
        }
        return unknown ? verdict::unknown : verdict::same;
    }
};

enum class dump_side : std::uint8_t { a, b };

struct comparison_counts {
    std::uint64_t pairs = 0;
    std::uint64_t same = 0;
    std::uint64_t differ = 0;
    std::uint64_t only_a = 0;
    std::uint64_t only_b = 0;
    std::uint64_t unreadable = 0;  // pairs neither the same nor known to differ
};

// The printers of the comparison: one for a person, one for scripts.
class comparison_printer {
  public:
    virtual ~comparison_printer() = default;
    virtual void pair(const pair_comparison& pair) = 0;
    virtual void only(dump_side side, const compared_image& image) = 0;
    virtual void summary(const comparison_counts& counts) = 0;
};

}  // namespace zorvane
