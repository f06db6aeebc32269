// The words of the page in one place.
#pragma once

namespace zorvane::map::words {

inline constexpr const char* other = "data";
inline constexpr const char* zeros = "all 0x00";
inline constexpr const char* ones = "all 0xFF (erased)";
inline constexpr const char* unreadable = "unreadable";
inline constexpr const char* header = "header block";
inline constexpr const char* boot = "boot part";
inline constexpr const char* main = "main part";
inline constexpr const char* rest = "rest";
inline constexpr const char* differs = "differing blocks";
inline constexpr const char* image = "image";
inline constexpr const char* images_start = " images start in ";
inline constexpr const char* one_image_starts = "1 image starts in ";
inline constexpr const char* band_of = "Band of ";
inline constexpr const char* scan_title = "Zorvane map";
inline constexpr const char* compare_title = "Zorvane comparison";
inline constexpr const char* more_rows =
    " more images are drawn on the band but not listed here; "
    "zorvane --json lists every one.";
inline constexpr const char* more_inputs =
    " more inputs were scanned but are not drawn; "
    "zorvane --json lists every one.";
inline constexpr const char* more_errors =
    " more errors are not listed; zorvane --json lists "
    "every one.";
inline constexpr const char* no_images = "No image found.";
inline constexpr const char* not_opened = "Not scanned";
inline constexpr const char* summary = "Summary";
inline constexpr const char* unreadable_runs = "Unreadable runs";
inline constexpr const char* stream = "stream";
inline constexpr const char* too_short = "Shorter than one 512-byte block: not searched.";

}  // namespace zorvane::map::words
