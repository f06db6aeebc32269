// The tool's own texts that are not about one image: banner, usage, and the lines about
// the command line and standard output.
#pragma once

// A build without libpq (the static single binary, Windows) says so where --catalog is.
#if ZORVANE_POSTGRES
#define ZORVANE_CATALOG_HELP                                                         \
    "\t--catalog DB - keep every input and image in the database DB (a file, or a\n" \
    "\t               postgresql:// URI); unchanged files are not read again\n"
#else
#define ZORVANE_CATALOG_HELP                                                          \
    "\t--catalog DB - keep every input and image in the database DB, a file (this\n"  \
    "\t               build cannot reach a PostgreSQL server); unchanged files are\n" \
    "\t               not read again\n"
#endif

namespace zorvane::usage_text {

inline constexpr const char* banner = "Zorvane v%s\n";
// A stored format: scripts compare it, so the scripting interface adds lines after it.
inline constexpr const char* classic =
    "use: Zorvane file_with_firmware [options]\n"
    "options:\n"
    "\tf - full description\n"
    "\tf2 - extended description\n"
    "\ts - save firmware with version-date-time file name\n"
    "\tsu - save firmware with kobrix-like file name\n";
// Help only, after the six stored lines, which leave this letter out.
inline constexpr const char* classic_help_only = "\tm - append one line per image to fw_last.txt\n";
// clang-format off
inline constexpr const char* scripting =
    "use: Zorvane --json [--sha256] [--decompress [--max-depth N]] [--jobs N]\n"
    "               [--catalog DB [--rescan]] [--files0-from F] [--] PATH...\n"
    "     Zorvane --html [--sha256] [--decompress [--max-depth N]] [--jobs N]\n"
    "               [--files0-from F] [--] PATH... > map.html\n"
    "scripting options:\n"
    "\t--json - one JSON object per line for each file, image and error\n"
    "\t--html - one self-contained HTML page: each input drawn to scale with its\n"
    "\t         images and their parts, blank and unreadable stretches, the records\n"
    "\t--sha256 - add the SHA-256 of each complete image\n"
    "\t--decompress - scan inside gzip, bzip2, xz, lzma, zstd and lz4 files and zip,\n"
    "\t               7z, rar, tar, cpio, ISO 9660, cab and ar archives\n"
    "\t--max-depth N - open containers inside containers N levels deep (default 3)\n"
    "\t--jobs N - scan with N threads (default: one per processor)\n"
    "\t--files0-from F - read the paths from F, NUL-separated (- for standard input)\n"
    ZORVANE_CATALOG_HELP
    "\t--rescan - with --catalog: read unchanged files again\n"
    "\ta PATH of - is standard input; a FIFO is read as it comes\n";
// clang-format on
inline constexpr const char* compare =
    "use: Zorvane --compare [--json|--html] [--decompress [--max-depth N]] [--jobs N] [--] A B\n"
    "\t--compare - how the images of dump B differ from those of dump A, field by\n"
    "\t            field and part by part (status 0 same, 1 different, 2 trouble)\n";
// The line break is part of the format, so the message passed in should not end with one.
inline constexpr const char* usage_error = "zorvane: %s\n";
inline constexpr const char* option_after_path = "zorvane: %s: options come before the paths\n";
// The %s comes last, after the colon, and takes the reason.
inline constexpr const char* catalog_incomplete =
    "zorvane: the catalogue did not take every input (it keeps what it had): %s\n";
inline constexpr const char* stdout_failed = "zorvane: cannot write standard output: %s\n";
inline constexpr const char* waiting_lost =
    "zorvane: the catalogue lines waiting for later bytes could not be held: %s\n";

}  // namespace zorvane::usage_text
