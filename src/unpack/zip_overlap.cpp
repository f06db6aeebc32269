/*
 * Sorts the members' byte ranges by where they start, so that one pass over neighbours finds any
 * overlap.
 */
#include "unpack/zip_overlap.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "unpack/zip_directory.h"

namespace zorvane {

bool zip_members_overlap(const std::vector<zip_entry>& entries) {
    struct span {
        std::uint64_t start;
        std::uint64_t end;
    };
    std::vector<span> spans;
    spans.reserve(entries.size());
    for (const zip_entry& entry : entries)
        spans.push_back({entry.local, entry.data + entry.compressed});
    std::sort(spans.begin(), spans.end(),
              [](const span& a, const span& b) { return a.start < b.start; });
    for (std::size_t i = 1; i < spans.size(); ++i) {
        // Ranges that only touch pass: one ending at 100 and the next starting at 100 do not
        // overlap.
        if (spans[i].start < spans[i - 1].end) return true;
    }
    return false;
}

}  // namespace zorvane
