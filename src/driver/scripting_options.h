// The scripting interface's command line: options, then paths.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvane {

struct scripting_options {
    bool json = false;
    bool html = false;  // one self-contained page, the map, in place of the records
    bool sha256 = false;
    bool help = false;
    bool version = false;
    std::size_t jobs = 0;       // 0: one per processor
    bool decompress = false;    // scan inside compressed files and archives
    std::size_t max_depth = 3;  // containers opened inside containers, 1 to 99
    bool compare = false;       // --compare A B
    std::optional<std::string> files0_from;
    // A database of everything scanned (a file, or a postgresql:// URI); implies sha256.
    std::optional<std::string> catalog;
    bool rescan = false;  // with catalog: read inputs that have not changed too
    std::vector<std::string> paths;
};

// Either the options or the one line that says what is wrong with them.
struct parsed_options {
    scripting_options options;
    std::string error;  // empty when the command line is good
};

// `args` holds the tool's name first.
parsed_options parse_scripting_options(const std::vector<std::string>& args);

// True for the long options that select the scripting interface in the path's place.
bool is_scripting_option(std::string_view argument);

// The long option that an argument beginning with "--" most likely meant to be, judged by
// its name (the part before any "="), whatever its case; empty when none is near.
std::string nearest_long_option(std::string_view argument);

// "unknown option: ARGUMENT", with the nearest long option as a hint when there is one.
std::string unknown_option_message(std::string_view argument);

}  // namespace zorvane
