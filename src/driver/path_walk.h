// The files to scan, in order, from the named paths: directories walked depth first.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "driver/named_paths.h"
#include "platform/directories.h"

namespace zorvane {

struct walk_item {
    enum class kind { file, open_error };
    std::string path;
    kind what = kind::file;
    std::string reason;  // for an open error: why, in the system's words where it has some
};

// Pulled one item at a time; holds the sorted entries of the directories on the way down
// to the current one, never the whole tree.
//
// A named path is followed if it is a link; a directory is walked, a regular file or a
// block device is a file, anything else is an open error. In a walk, each directory's
// entries come in byte order of their names, joined to the directory's path with "/"
// (not doubled after a path that ends in one: "dir/" gives "dir/a"); regular files are
// files, directories are walked, and links, FIFOs, sockets and devices are passed over.
// A directory that cannot be read, named or met, is an open error, and the walk goes on.
class path_walk {
  public:
    // `named` must outlive the walk.
    explicit path_walk(named_paths& named) : named_(named) {}

    // False at the end.
    bool next(walk_item& item);

  private:
    struct open_directory {
        std::string path;
        std::vector<platform::directory_entry> entries;
        std::size_t at = 0;
    };

    bool next_in_walk(walk_item& item);
    bool start_named(const std::string& path, walk_item& item);
    bool enter(std::string path, bool follow_link, walk_item& item);

    named_paths& named_;
    std::vector<open_directory> open_;  // from the named directory down to the current one
};

}  // namespace zorvane
