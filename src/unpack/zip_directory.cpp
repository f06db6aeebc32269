// The end-of-directory record (or its 64-bit form), the directory's entries, and each
// member's local header.
#include "unpack/zip_directory.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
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
constexpr std::uint64_t unicode_path = 0x7075;
// The directory is read this much at a time, however large it says it is; an entry
// (46 bytes and three fields of up to 64 KiB) always fits in one.
constexpr std::size_t directory_piece = 1024 * 1024;
constexpr std::size_t largest_entry = entry_size + 3 * 0xFFFF;
static_assert(largest_entry <= directory_piece, "an entry fits in a piece");

// Goes from the last byte down, as zip stores the lowest byte first: 50 4b 05 06 becomes
// 0x06054b50. It holds up to 8 bytes and checks no bounds, so the caller must know the bytes are
// there.
std::uint64_t le(const std::uint8_t* p, int bytes) {
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

struct directory {
    std::uint64_t offset = 0;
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
        dir.offset = le(end64 + 48, 8);
        return true;
    }
    return false;
}

// The 64-bit sizes and offset of an entry, where its 32-bit fields say they are there.
void widen(const std::uint8_t* extra, std::size_t length, std::uint64_t& compressed,
           std::uint64_t& uncompressed, std::uint64_t& local) {
    for (std::size_t at = 0; at + 4 <= length;) {
        const std::uint64_t id = le(extra + at, 2);
        const auto size = static_cast<std::size_t>(le(extra + at + 2, 2));
        const std::uint8_t* field = extra + at + 4;
        // Tested before the body is read, so a field that claims more than the extra data holds
        // leaves the values as they were.
        if (at + 4 + size > length) return;
        if (id == 1) {
            std::size_t used = 0;
            // The order matters: the field holds just the values whose 32-bit form is all ones,
            // packed in this order. If `local` alone is, its 8 bytes are at offset 0 of the field,
            // not at 16.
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

bool has_field(const std::uint8_t* extra, std::size_t length, std::uint64_t wanted) {
    // Only the 4-byte field headers are read, so a size that runs past the end just stops the
    // loop. Each step moves at least 4 bytes, even for an empty field.
    for (std::size_t at = 0; at + 4 <= length;
         at += 4 + static_cast<std::size_t>(le(extra + at + 2, 2))) {
        if (le(extra + at, 2) == wanted) return true;
    }
    return false;
}

// The local header of `entry`, where the directory says it is, with the name it stores;
// false when it is not there.
bool read_local_header(positional_reader& file, std::uint64_t size, zip_entry& entry) {
    std::uint8_t header[local_size];
    if (entry.local > size || !file.read_at(entry.local, header, sizeof header) ||
        le(header, 4) != local_signature)
        return false;
    const auto name = static_cast<std::size_t>(le(header + 26, 2));
    const auto extra = static_cast<std::size_t>(le(header + 28, 2));
    // The lengths come from the local header, since its extra data may differ in length from the
    // directory's.
    entry.data = entry.local + local_size + name + extra;
    // Compared by subtraction, as a 64-bit `compressed` could overflow a sum. In a file of 1000
    // bytes, a member of 300 may start at 700 but not at 701.
    if (entry.compressed > size || entry.data > size - entry.compressed) return false;
    // A name that differs between the two headers is left for the library to choose.
    std::vector<std::uint8_t> fields(name + extra);
    if (name != entry.name.size() ||
        !file.read_at(entry.local + local_size, fields.data(), fields.size()) ||
        std::string(fields.begin(), fields.begin() + static_cast<std::ptrdiff_t>(name)) !=
            entry.name) {
        // The member is kept, as its data was located; the empty name tells the caller that the
        // name is not settled.
        entry.name.clear();
        return true;
    }
    // Set but not cleared here, so the flag holds if either header has the field.
    if (has_field(fields.data() + name, extra, unicode_path)) entry.other_name = true;
    return true;
}

}  // namespace

namespace {

// The directory from `offset`, a piece at a time, each entry whole in the piece held.
class directory_pieces {
  public:
    directory_pieces(positional_reader& file, std::uint64_t offset)
        : file_(file), size_(file.size()), start_(offset) {}

    // The next `length` bytes from `at` (an offset in the file), or null past its end.
    const std::uint8_t* at(std::uint64_t place, std::size_t length) {
        if (place > size_ || length > size_ - place) return nullptr;
        if (place < start_ || place + length > start_ + held_) {
            const auto wanted =
                static_cast<std::size_t>(std::min<std::uint64_t>(directory_piece, size_ - place));
            bytes_.resize(wanted);
            if (!file_.read_at(place, bytes_.data(), wanted)) return nullptr;
            start_ = place;
            held_ = wanted;
        }
        return bytes_.data() + (place - start_);
    }

  private:
    positional_reader& file_;
    std::uint64_t size_;
    std::uint64_t start_;
    std::size_t held_ = 0;
    std::vector<std::uint8_t> bytes_;
};

}  // namespace

zip_directory read_zip_directory(positional_reader& file) {
    zip_directory read;
    directory dir;
    if (!find_directory(file, dir)) return read;
    if (dir.entries > most_zip_members) {
        read.too_large = true;
        return read;
    }
    const std::uint64_t size = file.size();
    if (dir.offset > size) return read;
    directory_pieces pieces(file, dir.offset);
    std::uint64_t at = dir.offset;
    std::uint64_t seen = 0;
    for (const std::uint8_t* e; (e = pieces.at(at, entry_size)) != nullptr; ++seen) {
        if (le(e, 4) != entry_signature) break;
        if (seen == most_zip_members) {
            read.entries.clear();
            read.too_large = true;
            return read;
        }
        const auto name = static_cast<std::size_t>(le(e + 28, 2));
        const auto extra = static_cast<std::size_t>(le(e + 30, 2));
        const auto comment = static_cast<std::size_t>(le(e + 32, 2));
        e = pieces.at(at, entry_size + name + extra);
        if (e == nullptr) break;
        zip_entry entry;
        entry.flags = static_cast<std::uint16_t>(le(e + 8, 2));
        entry.method = static_cast<std::uint16_t>(le(e + 10, 2));
        entry.crc = static_cast<std::uint32_t>(le(e + 16, 4));
        entry.compressed = le(e + 20, 4);
        entry.uncompressed = le(e + 24, 4);
        entry.local = le(e + 42, 4);
        entry.name.assign(reinterpret_cast<const char*>(e + entry_size), name);
        widen(e + entry_size + name, extra, entry.compressed, entry.uncompressed, entry.local);
        entry.other_name = has_field(e + entry_size + name, extra, unicode_path);
        at += entry_size + name + extra + comment;
        if (read_local_header(file, size, entry)) read.entries.push_back(std::move(entry));
    }
    return read;
}

}  // namespace zorvane
