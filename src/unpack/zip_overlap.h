// A check of a zip file's directory before it is read: members whose data overlap (the
// classic zip bomb, in which every member's data holds the next members and the archive
// expands to terabytes) are refused. Only the directory's offsets and sizes are read.
#pragma once

#include "io/byte_source.h"

namespace zorvane {

// True when two members' data overlap, or a member lies outside the file.
bool zip_members_overlap(positional_reader& file);

}  // namespace zorvane
