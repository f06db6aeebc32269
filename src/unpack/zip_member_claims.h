// A check of a zip file's members before the archive library reads them: one packed with
// lzma or xz names its dictionary in its first bytes, and the library makes room for what
// they claim, whatever it is. A claim past decoder_memory_limit refuses the zip.
#pragma once

#include <vector>

#include "io/byte_source.h"
#include "unpack/zip_directory.h"

namespace zorvane {

// True when a member of `entries`, in `file`, is packed with lzma (its properties) or xz
// (its first block) claiming more than a decoder may take.
bool zip_members_claim_too_much(positional_reader& file, const std::vector<zip_entry>& entries);

}  // namespace zorvane
