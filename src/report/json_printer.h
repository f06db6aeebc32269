// The JSON Lines records of the scripting interface, one object per line. Each function
// appends one record and its "\n" to `out`, which the caller clears and reuses, so a
// record costs no allocation once `out` has grown. The printer knows nothing of files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "record/image_digest.h"
#include "record/image_record.h"

namespace zorvane {

// A path that is not valid UTF-8 is written as {"bytes": base64} in place of the string.
void append_begin_record(std::string& out, std::string_view path, std::uint64_t size);

// `sha256`: nullptr leaves the key out (no --sha256); a pointer to nothing writes null.
void append_image_record(std::string& out, std::string_view path, const image_record& r,
                         const std::optional<sha256_bytes>* sha256);

// `kind` is "open", "short" or "read"; "offset" and "length" are written when given.
// `message` follows the path rule (string when valid UTF-8, else bytes).
void append_error_record(std::string& out, std::string_view path, std::string_view kind,
                         std::string_view message, std::optional<std::uint64_t> offset,
                         std::optional<std::uint64_t> length);

void append_end_record(std::string& out, std::string_view path, std::uint64_t images);

void append_summary_record(std::string& out, std::uint64_t files, std::uint64_t images,
                           std::uint64_t errors);

}  // namespace zorvane
