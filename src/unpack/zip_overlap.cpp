// The end-of-directory record (or its 64-bit form), the directory's entries, and each
// member's local header: enough to know where every member's data starts and ends.
#include "unpack/zip_overlap.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace zorvane {
namespace {

constexpr std::uint32_t end_signature = 0x06054b50;
constexpr std::uint32_t end64_locator_signature = 0x07064b50;
constexpr std::uint32_t end64_signature = 0x06064b50;
constexpr std::uint32_t entry_signature = 0x02014b50;
constexpr std::uint32_t local_signature = 0x04034b50;
constexpr std::size_t end_size = 22;
constexpr std::size_t longest_comment = 0xFFFF;
constexpr std::size_t entry_size = 46;
constexpr std::size_t local_size = 30;
// Beyond this many members the check gives up rather than hold their spans.
constexpr std::uint64_t most_members = 1u << 20;

std::uint64_t le(const std::uint8_t* p, int bytes) {
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

struct directory {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint64_t entries = 0;
};

bool find_directory(positional_reader& file, directory& dir) {
    const std::uint64_t size = file.size();
    if (size < end_size) return false;
    const auto tail =
        static_cast<std::size_t>(std::min<std::uint64_t>(size, end_size + longest_comment));
    std::vector<std::uint8_t> bytes(tail);
    if (!file.read_at(size - tail, bytes.data(), tail)) return false;
    for (std::size_t at = tail - end_size + 1; at-- > 0;) {
        const std::uint8_t* p = bytes.data() + at;
        if (le(p, 4) != end_signature) continue;
        dir.entries = le(p + 10, 2);
        dir.size = le(p + 12, 4);
        dir.offset = le(p + 16, 4);
        if (dir.offset != 0xFFFFFFFF && dir.entries != 0xFFFF) return true;
        // The 64-bit end record, found through its locator just before this one.
        const std::uint64_t here = size - tail + at;
        std::uint8_t locator[20];
        std::uint8_t end64[56];
        if (here < 20 || !file.read_at(here - 20, locator, sizeof locator) ||
            le(locator, 4) != end64_locator_signature)
            return false;
        if (!file.read_at(le(locator + 8, 8), end64, sizeof end64) ||
            le(end64, 4) != end64_signature)
            return false;
        dir.entries = le(end64 + 32, 8);
        dir.size = le(end64 + 40, 8);
        dir.offset = le(end64 + 48, 8);
        return true;
    }
    return false;
}

struct span {
    std::uint64_t start;
    std::uint64_t end;
};

// The 64-bit sizes and offset of an entry, where its 32-bit fields say they are there.
void widen(const std::uint8_t* extra, std::size_t length, std::uint64_t& compressed,
           std::uint64_t& uncompressed, std::uint64_t& local) {
    for (std::size_t at = 0; at + 4 <= length;) {
        const std::uint64_t id = le(extra + at, 2);
        const auto size = static_cast<std::size_t>(le(extra + at + 2, 2));
        const std::uint8_t* field = extra + at + 4;
        if (at + 4 + size > length) return;
        if (id == 1) {
            std::size_t used = 0;
            for (std::uint64_t* value : {&uncompressed, &compressed, &local}) {
                if (*value != 0xFFFFFFFF || used + 8 > size) continue;
                *value = le(field + used, 8);
                used += 8;
            }
            return;
        }
        at += 4 + size;
    }
}

}  // namespace

bool zip_members_overlap(positional_reader& file) {
    directory dir;
    if (!find_directory(file, dir) || dir.entries > most_members) return false;
    const std::uint64_t size = file.size();
    if (dir.offset > size || dir.size > size - dir.offset) return false;
    std::vector<std::uint8_t> entries(static_cast<std::size_t>(dir.size));
    if (!file.read_at(dir.offset, entries.data(), entries.size())) return false;
    std::vector<span> spans;
    std::size_t at = 0;
    for (std::uint64_t n = 0; n < dir.entries && at + entry_size <= entries.size(); ++n) {
        const std::uint8_t* e = entries.data() + at;
        if (le(e, 4) != entry_signature) break;
        std::uint64_t compressed = le(e + 20, 4);
        std::uint64_t uncompressed = le(e + 24, 4);
        const auto name = static_cast<std::size_t>(le(e + 28, 2));
        const auto extra = static_cast<std::size_t>(le(e + 30, 2));
        const auto comment = static_cast<std::size_t>(le(e + 32, 2));
        std::uint64_t local = le(e + 42, 4);
        if (at + entry_size + name + extra > entries.size()) break;
        widen(e + entry_size + name, extra, compressed, uncompressed, local);
        at += entry_size + name + extra + comment;
        // An entry that points outside the file, or claims more than it holds, is the
        // library's to report as damage when it reads it: that is no overlap.
        std::uint8_t header[local_size];
        if (local > size || !file.read_at(local, header, sizeof header) ||
            le(header, 4) != local_signature)
            continue;
        const std::uint64_t data = local + local_size + le(header + 26, 2) + le(header + 28, 2);
        if (compressed > size || data > size - compressed) continue;
        spans.push_back({local, data + compressed});
    }
    std::sort(spans.begin(), spans.end(),
              [](const span& a, const span& b) { return a.start < b.start; });
    for (std::size_t i = 1; i < spans.size(); ++i) {
        if (spans[i].start < spans[i - 1].end) return true;
    }
    return false;
}

}  // namespace zorvane
