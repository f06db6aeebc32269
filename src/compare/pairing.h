// Which image of dump A goes with which of dump B: the same controller and version
// bytes, the first in A with the first in B, the second with the second, and so on.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zorvane {

// `input` tells apart the members of two containers: images pair only within members of
// the same names. Everything in one plain file is input 0.
struct pairing_key {
    std::uint32_t input = 0;
    std::uint16_t controller = 0;
    std::array<std::uint8_t, 8> version{};  // the eight version bytes as stored

    bool operator<(const pairing_key& other) const;
    bool operator==(const pairing_key& other) const;
};

struct image_pairing {
    struct pair {
        std::size_t a;
        std::size_t b;
    };
    std::vector<pair> pairs;          // in A's order
    std::vector<std::size_t> only_a;  // in A's order
    std::vector<std::size_t> only_b;  // in B's order
};

// `a` and `b` hold each side's images in the order they were found.
image_pairing pair_images(const std::vector<pairing_key>& a, const std::vector<pairing_key>& b);

// The pairing input of each side's inputs: members of two containers pair by their
// names (members of the same names, on either side, share one input); when either side
// is a plain file (or one compressed stream, whose content has no name) everything
// pairs with everything, as input 0.
struct input_groups {
    std::vector<std::uint32_t> a;
    std::vector<std::uint32_t> b;
};
input_groups group_inputs(const std::vector<std::vector<std::string>>& names_a,
                          const std::vector<std::vector<std::string>>& names_b);

}  // namespace zorvane
