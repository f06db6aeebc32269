// Files an earlier run read, unchanged since: the records it gave stand in for their
// scan. Those that follow each other in a walk travel together, so that a tree that did
// not change costs a hand-over per many files, not per file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "io/file_identity.h"

namespace zorvane {

struct replayed_files {
    struct file {
        std::string path;
        file_identity identity;
        std::int64_t input_id = -1;   // in the catalogue
        std::size_t records_end = 0;  // its records end here in `records`
    };
    std::vector<file> files;
    std::string records;  // of every file, one after another

    void add(std::string path, const file_identity& identity, std::int64_t input_id,
             const std::string& own) {
        records += own;
        files.push_back({std::move(path), identity, input_id, records.size()});
    }
};

}  // namespace zorvane
