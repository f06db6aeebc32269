// The files to scan, in order, from the named paths: directories walked depth first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "driver/named_paths.h"
#include "driver/walk_ahead.h"
#include "platform/directories.h"

namespace zorvane {

struct walk_item {
    // A named FIFO is a stream; "-" is standard input, whatever it is.
    enum class kind { file, stream, standard_input, open_error };
    std::string path;  // the whole path, as the records show it
    kind what = kind::file;
    std::string reason;  // for an open error: why, in the system's words where it has some
    // A file met in a walk is opened as `name` in `directory`, whatever the length of its
    // path; held, it stays open after the walk has moved on. Null for a named file,
    // opened by its path.
    std::shared_ptr<const platform::directory> directory;
    std::string name;
    // For a file met in a walk, what the walk's look at it found (file_look says what).
    looked_file looked;
};

// What a walk asks side by side, ahead of the item it gives.
struct walk_settings {
    file_look look = file_look::nothing;
    // Files looked at ahead and not yet given, at most: with `open`, open files.
    std::size_t most_looked = 0;
    // With `open`: names never opened (their items have nothing looked); called on the
    // walk's threads.
    std::function<bool(std::string_view)> never_opened;
    // A share answers a metadata call in about a millisecond, and each file costs a few
    // (its look-up, its open, its attributes): some thirty in flight walk 10,000 files in
    // about a second. Where calls are fast only two threads work. Zero: every call on the
    // walk's own thread, one at a time.
    std::size_t threads = 32;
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
//
// Each directory is opened in its parent, so the depth of a tree is not bounded by the
// system's longest path. At most `most_open` directories are held open however deep the
// walk: the shallower ones are closed and opened again by name when the walk climbs back
// to them (one that has gone by then is an open error).
//
// With threads (walk_settings), the directories ahead are listed and the files ahead
// looked at side by side, nearest first, while the walk gives its items; the items and
// their order are the same as without.
class path_walk {
  public:
    static constexpr std::size_t most_open = 64;

    // `named` must outlive the walk.
    // `standard_input_free`: "-" names standard input; false when it holds the list of
    // paths, and "-" is then an open error.
    explicit path_walk(named_paths& named, bool standard_input_free = true,
                       const walk_settings& settings = {});

    // False at the end.
    bool next(walk_item& item);

    // After next() gave a file met in a walk: its name, then those of the files the walk
    // gives next from the same directory before any subdirectory, up to `most` in all.
    void files_ahead(std::vector<std::string>& names, std::size_t most) const;

    // After next() gave a file met in a walk: the directories the walk is to enter after
    // it, as far as the entries listed so far tell, up to `most`, each as the paths of the
    // files in it begin (its path with the separator): the current directory's
    // subdirectories after the file, then those after it in the directories above.
    void directories_ahead(std::vector<std::string>& prefixes, std::size_t most) const;

  private:
    struct open_directory {
        // Shared with the files met in it, which may be opened after the walk moved on.
        std::shared_ptr<platform::directory> handle;
        std::string name;  // in the directory above; the named path for the first
        std::size_t path_length = 0;
        // Its entries, and what is asked ahead of the walk in it.
        std::shared_ptr<walk_listing> listing = std::make_shared<walk_listing>();
        std::size_t at = 0;
    };

    bool next_in_walk(walk_item& item);
    bool start_named(const std::string& path, walk_item& item);
    bool enter(std::size_t entry, walk_item& item);
    bool entered(open_directory child, std::string path, walk_item& item);
    void look(open_directory& directory, std::size_t entry, walk_item& item);
    bool list_into(open_directory& directory, walk_item& item);
    void leave();
    bool reopen(std::string& reason);
    void make_room(std::size_t keep);
    void release_when_done(std::size_t level);
    void close_level(std::size_t level);

    named_paths& named_;
    bool standard_input_free_;
    std::unique_ptr<walk_ahead> ahead_;  // null without threads: every call made here
    file_look look_;
    std::function<bool(std::string_view)> never_opened_;
    std::uint32_t named_count_ = 0;
    std::vector<open_directory> open_;  // from the named directory down to the current one
    std::string path_;                  // the current directory's
    std::size_t handles_ = 0;           // of open_, how many are open
    std::size_t closed_below_ = 1;      // every directory of open_ in [1, this) is closed
};

}  // namespace zorvane
