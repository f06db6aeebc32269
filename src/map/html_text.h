// Text put into the page: escaped for HTML, and numbers as the tables show them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zorvane::map {

// For element text and attribute values alike. A byte of a header's text that is not
// printable ASCII shows as "?"; a path's UTF-8 passes, a byte that is not UTF-8 becomes
// U+FFFD (the records hold the exact bytes).
void append_escaped(std::string& out, std::string_view text);
void append_header_text(std::string& out, std::string_view text);

void append_hex(std::string& out, std::uint64_t value);  // 0x1F4
void append_decimal(std::string& out, std::uint64_t value);
// A size as a person reads it: "512 B", "1.5 MiB".
void append_size(std::string& out, std::uint64_t bytes);
// A position on a band of `width` units, to two decimals.
void append_units(std::string& out, double units);

// JSON text inside <script type="application/json">: every "<" is written \u003c, the
// same value, so that no "</script>" or "<!--" in a path ends the element early.
void append_script_json(std::string& out, std::string_view json);

}  // namespace zorvane::map
