// A file that is one gzip, xz or zstd stream, decoded by that format's own library
// straight into the caller's buffer. Read through the archive library, every byte of it
// was copied once more, out of the library's block, on the one thread all of them pass
// through. Archives stay with the archive library.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "io/byte_stream.h"

namespace zorvane {

// The content of `source` when `formats` (the archive library's names for what it
// opened, outermost first) is exactly one of "gzip", "xz" or "zstd"; null otherwise.
// Damaged or cut data ends the content as a failed read, with the library's words.
std::unique_ptr<byte_stream> direct_decoder(const std::vector<std::string>& formats,
                                            std::unique_ptr<byte_stream> source);

}  // namespace zorvane
