// What tells one state of a file from another without reading it: its size, the time of
// its last change to the nanosecond, and where it lives (device and inode, or volume and
// file index on Windows).
#pragma once

#include <cstdint>

namespace zorvane {

struct file_identity {
    bool known = false;  // false for a stream, which has no state to compare
    std::uint64_t size = 0;
    std::int64_t mtime_ns = 0;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;

    bool same_place(const file_identity& other) const {
        return known && other.known && device == other.device && inode == other.inode;
    }
    bool operator==(const file_identity& other) const {
        return known == other.known && size == other.size && mtime_ns == other.mtime_ns &&
               device == other.device && inode == other.inode;
    }
    bool operator!=(const file_identity& other) const { return !(*this == other); }
};

}  // namespace zorvane
