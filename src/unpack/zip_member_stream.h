// A zip member's data read at its place in the file and inflated by zlib straight into
// the caller's buffer (a stored member is read straight into it), its CRC-32 and length
// checked at its end. Through the archive library every byte was copied once more, out
// of its block, on the one thread that unpacks the member.
#pragma once

#include <memory>

#include "io/aligned_buffer.h"
#include "io/byte_source.h"
#include "io/byte_stream.h"
#include "unpack/zip_directory.h"

namespace zorvane {

// Whether `entry` is packed in a way this reads: stored or deflated, not encrypted.
bool zip_member_readable(const zip_entry& entry);

// The member's bytes; damaged or cut data ends them as a failed read, in the words the
// archive library uses for it.
// A deflated member reads its packed bytes into `input`, which outlives it: the members of
// a zip, read one after another, share one (a buffer each was mapped and unmapped again,
// and every unmapping interrupts every core the process ran on).
std::unique_ptr<byte_stream> zip_member_stream(std::shared_ptr<positional_reader> file,
                                               const zip_entry& entry, aligned_buffer& input);

// How much `input` should hold.
constexpr std::size_t zip_member_input = 256 * 1024;

}  // namespace zorvane
