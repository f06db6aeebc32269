// A check of a zip file's directory before it is read: members whose data overlap (the
// classic zip bomb, in which every member's data holds the next members and the archive
// expands to terabytes) are refused. Only the directory's offsets and sizes are used.
#pragma once

#include <vector>

#include "unpack/zip_directory.h"

namespace zorvane {

// True when two members' data overlap.
bool zip_members_overlap(const std::vector<zip_entry>& entries);

}  // namespace zorvane
