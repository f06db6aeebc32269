// Sorting by key and position makes the k-th image of a key in A meet the k-th in B.
#include "compare/pairing.h"

#include <algorithm>
#include <map>
#include <tuple>

namespace zorvane {
namespace {

// The images of one side, by key and then by the order they were found.
std::vector<std::size_t> by_key(const std::vector<pairing_key>& keys) {
    // Sorts positions instead of keys, so each entry still says which image it came from.
    std::vector<std::size_t> order(keys.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Must be stable: images with equal keys keep the order they were found, which is what matches
    // the k-th in A to the k-th in B.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t x, std::size_t y) { return keys[x] < keys[y]; });
    return order;
}

bool any_named(const std::vector<std::vector<std::string>>& names) {
    return std::any_of(names.begin(), names.end(),
                       [](const std::vector<std::string>& n) { return !n.empty(); });
}

}  // namespace

// The input compares first, then the controller, then the version bytes in order. It has to agree
// with operator==, since join_sorted tests equality first and then uses this order to decide which
// side lacks a partner.
bool pairing_key::operator<(const pairing_key& other) const {
    return std::tie(input, controller, version) <
           std::tie(other.input, other.controller, other.version);
}

bool pairing_key::operator==(const pairing_key& other) const {
    return input == other.input && controller == other.controller && version == other.version;
}

image_pairing pair_images(const std::vector<pairing_key>& a, const std::vector<pairing_key>& b) {
    const std::vector<std::size_t> sorted_a = by_key(a);
    const std::vector<std::size_t> sorted_b = by_key(b);
    struct item {
        pairing_key key;
        std::size_t index = 0;
    };
    const auto reader = [](const std::vector<pairing_key>& keys,
                           const std::vector<std::size_t>& order) {
        // The position lives in the returned lambda, hence mutable, so each side walks on its own.
        // Keys and order are held by reference and must outlive the join.
        return [&keys, &order, at = std::size_t{0}](item& next) mutable {
            if (at == order.size()) return false;
            next = {keys[order[at]], order[at]};
            ++at;
            return true;
        };
    };
    image_pairing result;
    join_sorted<item>(
        reader(a, sorted_a), reader(b, sorted_b),
        [&](const item& x, const item& y) {
            result.pairs.push_back({x.index, y.index});
        },
        [&](const item& x) { result.only_a.push_back(x.index); },
        [&](const item& y) { result.only_b.push_back(y.index); });
    // The join reports in key order; the results are promised in the order of the images. Each A
    // index occurs in one pair at most, so there are no ties to settle.
    std::sort(result.pairs.begin(), result.pairs.end(),
              [](const image_pairing::pair& x, const image_pairing::pair& y) { return x.a < y.a; });
    std::sort(result.only_a.begin(), result.only_a.end());
    std::sort(result.only_b.begin(), result.only_b.end());
    return result;
}

input_groups group_inputs(const std::vector<std::vector<std::string>>& names_a,
                          const std::vector<std::vector<std::string>>& names_b) {
    input_groups groups{std::vector<std::uint32_t>(names_a.size(), 0),
                        std::vector<std::uint32_t>(names_b.size(), 0)};
    // One side without a single name is enough to leave every input at 0, so that names on the
    // other side cannot keep images apart.
    if (!any_named(names_a) || !any_named(names_b)) return groups;
    std::map<std::vector<std::string>, std::uint32_t> numbers;
    const auto number_of = [&](const std::vector<std::string>& names) {
        // Taken before the insertion, so a new list of names gets the next free number. emplace
        // leaves an existing entry alone, so repeated names get their first number back: A with
        // {x}, {y} and B with {y}, {z} become 0, 1 and 1, 2.
        const auto next = static_cast<std::uint32_t>(numbers.size());
        return numbers.emplace(names, next).first->second;
    };
    for (std::size_t i = 0; i < names_a.size(); ++i) groups.a[i] = number_of(names_a[i]);
    for (std::size_t i = 0; i < names_b.size(); ++i) groups.b[i] = number_of(names_b[i]);
    return groups;
}

}  // namespace zorvane
