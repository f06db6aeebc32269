// Compressed files and archives for the --decompress tests, made by the system's own
// archivers and compressors from firmware files this project builds, so that what the
// tool reads is what users meet, not what its archive library would write.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "fixture/firmware_file.h"

namespace zorvane::testing {

// The firmware files every container is made from, with the names the recipes use:
// "small.bin" (five families at odd offsets), "large.bin" (images across the 256 KiB
// ranges the scan works in, one past the end) and "dense.bin" (a header in every block).
struct firmware_input {
    std::string name;
    fixture::file_bytes bytes;
};
std::vector<firmware_input> firmware_inputs();

// Whether every program in `programs` can be started; `why` names the first that cannot.
bool tools_installed(const std::vector<std::string>& programs, std::string& why);

// Runs `script` with sh in `directory`; its output when it fails, empty when it worked.
std::string run_script(const std::string& directory, const std::string& script);

// A member the tool should find: the input it holds, its names from the outermost archive
// inward, and the filters and formats opened to reach it.
struct expected_member {
    std::string input;
    std::vector<std::string> names;
    std::vector<std::string> formats;
};

// How one container is made from the inputs, in a directory that holds them, and what
// scanning it must give, in archive order.
struct container_recipe {
    std::string what;  // a test name: letters, digits and '_'
    std::vector<std::string> tools;
    std::string script;
    std::string container;
    std::vector<expected_member> members;
    // Made only by a program outside Debian's free archive: where it is missing the test
    // is skipped even when tools are required.
    bool non_free = false;
};

// How a test that failed names its recipe.
inline void PrintTo(const container_recipe& recipe, std::ostream* os) {
    *os << recipe.script;
}

// Every compressed format and archive format the tool reads that Debian's free tools
// can write, each alone, tar in each compression, and containers inside containers.
std::vector<container_recipe> container_recipes();

}  // namespace zorvane::testing
