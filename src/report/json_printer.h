// The JSON Lines records of the scripting interface, one object per line. Each function
// appends one record and its "\n" to `out`, which the caller clears and reuses, so a
// record costs no allocation once `out` has grown. The printer knows nothing of files.
//
// Every text key is a JSON string. Bytes that do not fit (not valid UTF-8 in a path, a
// member name or a message; not printable ASCII in header text) are written as U+FFFD,
// and then the sibling key NAME_base64 holds the raw bytes, so none is lost.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "compare/comparison.h"
#include "record/image_digest.h"
#include "record/image_record.h"

namespace zorvane {

// What every per-file record says of where its bytes come from: the path as given or
// walked, and for a member of a container the names from the outermost archive inward
// ("member"; an empty list for a compressed stream's content). `member` is nullptr for a
// plain file, which leaves the key out.
struct record_source {
    std::string_view path;
    const std::vector<std::string>* member = nullptr;
};

// `size` is nothing for a stream, whose size is unknown until its end. `formats`, the
// containers opened to reach the bytes (e.g. "gzip", "tar"), is written when given.
void append_begin_record(std::string& out, const record_source& source,
                         std::optional<std::uint64_t> size,
                         const std::vector<std::string_view>* formats = nullptr);

// `sha256`: nullptr leaves the key out (no --sha256); a pointer to nothing writes null.
void append_image_record(std::string& out, const record_source& source, const image_record& r,
                         const std::optional<sha256_bytes>* sha256);

// The same record for a catalogue run, whose last key, "seen", only the catalogue can
// give: it goes out without its closing, which close_image_record() then writes. The
// scan and the catalogue's replay both print through these two, so an unchanged input's
// records are the bytes its scan gave. `sha256` nullptr writes null.
void append_open_image_record(std::string& out, const record_source& source, const image_record& r,
                              const sha256_bytes* sha256);
void close_image_record(std::string& out, std::uint64_t seen);

enum class error_kind {
    open,        // the path cannot be opened
    short_file,  // shorter than one block
    read,        // a run of unreadable data, with "offset" and "length"
    unpack,      // data in a container that cannot be unpacked, "offset" where known
    spill,       // a stream's waiting records could not be held (TMPDIR, memory); last
};

// "offset" and "length" are written when given.
void append_error_record(std::string& out, const record_source& source, error_kind kind,
                         std::string_view message, std::optional<std::uint64_t> offset,
                         std::optional<std::uint64_t> length);

// `size`: the number of bytes scanned.
void append_end_record(std::string& out, const record_source& source, std::uint64_t images,
                       std::uint64_t size);

// `unchanged`, the inputs a catalogue gave without reading them, is written when given.
void append_summary_record(std::string& out, std::uint64_t files, std::uint64_t images,
                           std::uint64_t errors,
                           std::optional<std::uint64_t> unchanged = std::nullopt);

// The records of --compare: one per pair of images, one per image found on one side
// only, and its own summary.
void append_pair_record(std::string& out, const pair_comparison& pair);
void append_only_record(std::string& out, dump_side side, const compared_image& image);
void append_comparison_summary(std::string& out, const comparison_counts& counts);

}  // namespace zorvane
