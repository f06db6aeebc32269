// One pair of a comparison laid out: both images' parts on one scale, A's above B's, each
// part outlined by what comparing it found and its first differing block marked, then
// the parts and the fields that differ in tables.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "compare/part_compare.h"
#include "map/mapped_image.h"

namespace zorvane::map {

struct shown_pair {
    mapped_image a;
    mapped_image b;
    std::string a_name;
    std::string b_name;
    std::array<part_result, part_count> parts{};
    std::vector<std::array<std::string, 3>> fields;  // label, A's value, B's
    std::optional<std::size_t> a_input;              // the bands they lie on
    std::optional<std::size_t> b_input;
    bool same = true;
};

inline constexpr const char* part_words[] = {"header", "boot", "main", "rest"};

// `k`: the pair's number on the page, which its layouts and its record carry.
void append_pair_section(std::string& out, std::size_t k, const shown_pair& pair);

}  // namespace zorvane::map
