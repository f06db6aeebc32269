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

// Walks two lists of items (each with a pairing_key `key`) sorted by key and, within a
// key, by the order the images were found: the k-th image of a key in A meets the k-th
// in B. `next_a(x)` and `next_b(y)` give the next item of each list (false at its end);
// `pair(x, y)`, `only_a(x)` and `only_b(y)` are told what each item is.
template <typename Item, typename NextA, typename NextB, typename Pair, typename OnlyA,
          typename OnlyB>
void join_sorted(NextA&& next_a, NextB&& next_b, Pair&& pair, OnlyA&& only_a, OnlyB&& only_b);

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

template <typename Item, typename NextA, typename NextB, typename Pair, typename OnlyA,
          typename OnlyB>
void join_sorted(NextA&& next_a, NextB&& next_b, Pair&& pair, OnlyA&& only_a, OnlyB&& only_b) {
    Item x{};
    Item y{};
    bool has_x = next_a(x);
    bool has_y = next_b(y);
    while (has_x || has_y) {
        if (has_x && has_y && x.key == y.key) {
            pair(x, y);
            has_x = next_a(x);
            has_y = next_b(y);
        } else if (!has_y || (has_x && x.key < y.key)) {
            only_a(x);
            has_x = next_a(x);
        } else {
            only_b(y);
            has_y = next_b(y);
        }
    }
}

}  // namespace zorvane
