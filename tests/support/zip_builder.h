// Zip files written field by field, for layouts no archiver makes on purpose: central
// directory entries that share one member's data, and sizes that claim more than is there.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fixture/firmware_file.h"

namespace zorvane::testing {

class stored_zip {
  public:
    // Writes a local header and the bytes of a stored member; `claimed` is the size its
    // headers give (the data's own size when 0). Returns the local header's offset.
    std::uint32_t add_member(const std::string& name, const fixture::file_bytes& data,
                             std::uint32_t claimed = 0);
    // A central directory entry named `name` for the member whose local header is at
    // `local_offset`, as add_member() wrote it.
    void add_entry(const std::string& name, std::uint32_t local_offset);
    // The central directory and its end record after the members.
    fixture::file_bytes finish();

  private:
    struct member {
        std::uint32_t offset;
        std::uint32_t crc;
        std::uint32_t size;
    };
    struct entry {
        std::string name;
        member data;
    };

    fixture::file_bytes bytes_;
    std::vector<member> members_;
    std::vector<entry> entries_;
};

}  // namespace zorvane::testing
