// The page's own style and script, inline: the Content-Security-Policy admits exactly
// these two by their digests, and nothing from outside the page.
#pragma once

#include <string>

namespace zorvane::map {

extern const char* const page_style;
extern const char* const page_script;

// The <head> up to its end: charset, the policy (with the digests of the style and the
// script), the title, the style.
std::string page_head(const std::string& title);
// The records, as one JSON array whose elements are the records byte for byte, the script,
// and the end of the page.
std::string page_tail(const std::string& records);

}  // namespace zorvane::map
