// A file that is one gzip, xz, lzip or zstd stream, decoded by that format's own library
// straight into the caller's buffer. Read through the archive library, every byte of it
// was copied once more, out of the library's block, on the one thread all of them pass
// through. Archives stay with the archive library.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "io/byte_stream.h"
#include "unpack/container_signature.h"

namespace zorvane {

// The content of `source` when `formats` (the archive library's names for what it
// opened, outermost first) is exactly one of "gzip", "xz", "lzip" or "zstd"; null
// otherwise. Damaged or cut data ends the content as a failed read, with the library's
// words; so does a header claiming more memory than decoder_memory_limit.
std::unique_ptr<byte_stream> direct_decoder(const std::vector<std::string>& formats,
                                            std::unique_ptr<byte_stream> source);

// Whether inline_decoder() reads `format`: xz and lzip, whose every block or member
// claims its own dictionary, for which the archive library sets no limit. The other
// formats it reads in bounded memory.
bool has_inline_decoder(container_format format);

// The content of an xz or lzip stream inside a container, read from `source` on the
// caller's thread, held to decoder_memory_limit at every block and member.
std::unique_ptr<byte_stream> inline_decoder(container_format format,
                                            std::unique_ptr<byte_stream> source);

}  // namespace zorvane
