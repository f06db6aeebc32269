// A zip file's directory, read from its end, with each member's local header: where every
// member's data starts and ends, how it is packed and what its CRC-32 must be.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "io/byte_source.h"

namespace zorvane {

struct zip_entry {
    std::string name;         // as the directory and the local header both store it, or empty
    std::uint64_t local = 0;  // of its local header
    std::uint64_t data = 0;   // of its first data byte
    std::uint64_t compressed = 0;
    std::uint64_t uncompressed = 0;
    std::uint32_t crc = 0;
    std::uint16_t method = 0;
    std::uint16_t flags = 0;
    bool other_name = false;  // an extra field gives another name (a Unicode path)
};

// Beyond this many members a directory is not held to be checked.
constexpr std::uint64_t most_zip_members = 1u << 20;

namespace zip_text {
constexpr const char* too_many_members =
    "a zip directory of more than 1048576 members, too many to check for overlaps: not "
    "unpacked";
}  // namespace zip_text

struct zip_directory {
    // The entries whose local header is where the directory says, in directory order.
    std::vector<zip_entry> entries;
    // The end record claims, or the directory holds, more than most_zip_members entries:
    // the entries are not read, and the zip cannot be checked.
    bool too_large = false;
};

// The directory's entries, every one up to the end record, as the archive library reads
// them: the count the end record gives is not trusted to end them. None when the directory
// cannot be found or read. An entry that points outside the file, or claims more data than
// it holds, is left out: the archive library reports it as damage when it reads it.
zip_directory read_zip_directory(positional_reader& file);

}  // namespace zorvane
