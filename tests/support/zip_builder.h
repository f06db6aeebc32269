// Zip files written field by field, for layouts no archiver makes on purpose: members
// whose data overlap, and sizes that claim more than is there.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fixture/firmware_file.h"

namespace zorvane::testing {

// Where a stored member's local header lies, and what its headers say of its data.
struct stored_member {
    std::uint32_t offset;
    std::uint32_t crc;
    std::uint32_t size;
};

class stored_zip {
  public:
    // Writes a local header and the bytes of a stored member; `claimed` is the size its
    // headers give (the data's own size when 0). Returns the local header's offset.
    std::uint32_t add_member(const std::string& name, const fixture::file_bytes& data,
                             std::uint32_t claimed = 0);
    // The central directory and its end record after the members.
    fixture::file_bytes finish();

  private:
    fixture::file_bytes bytes_;
    std::vector<std::string> names_;
    std::vector<stored_member> members_;
};

// The classic overlapping zip bomb, stored: `kernel` cut into `members` pieces, each
// after a local header of its own, and member i's data running from its piece to the end
// of the last one, over the local headers between. Its data never starts with a header,
// so no member looks like a zip itself; it expands about members / 2 times.
fixture::file_bytes overlapping_zip(const fixture::file_bytes& kernel, std::size_t members);

// `zip` (as finish() or overlapping_zip() make it) with its end record in the 64-bit form,
// whose count of entries says `claimed`, and the 32-bit record after it saying to look
// there.
fixture::file_bytes with_zip64_end(fixture::file_bytes zip, std::uint64_t claimed);

// `zip` with the count of entries in its end record changed to `claimed`.
fixture::file_bytes with_entry_count(fixture::file_bytes zip, std::uint16_t claimed);

}  // namespace zorvane::testing
