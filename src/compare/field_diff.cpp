// A merge of two lists that are the same but for lines one of them lacks.
#include "compare/field_diff.h"

#include <algorithm>

namespace zorvane {
namespace {

bool label_later(const std::vector<described_field>& list, std::size_t from,
                 std::string_view label) {
    return std::any_of(list.begin() + static_cast<std::ptrdiff_t>(from), list.end(),
                       [&](const described_field& f) { return f.label == label; });
}

}  // namespace

void diff_fields(const std::vector<described_field>& a, const std::vector<described_field>& b,
                 std::vector<field_change>& changes) {
    changes.clear();
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() || j < b.size()) {
        const bool a_left = i < a.size();
        const bool b_left = j < b.size();
        if (a_left && b_left && a[i].label == b[j].label) {
            if (a[i].value != b[j].value) changes.push_back({a[i].label, a[i].value, b[j].value});
            ++i;
            ++j;
        } else if (!a_left || (b_left && label_later(b, j, a[i].label))) {
            // A's line comes later in B: the line B has here is one A lacks.
            changes.push_back({b[j].label, std::nullopt, b[j].value});
            ++j;
        } else {
            changes.push_back({a[i].label, a[i].value, std::nullopt});
            ++i;
        }
    }
}

}  // namespace zorvane
