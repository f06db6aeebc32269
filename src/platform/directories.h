// The platform layer for walking directories: what a path names, and a directory's
// entries. Paths and names are UTF-8 (raw bytes on POSIX systems).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "io/file_identity.h"

namespace zorvane::platform {

// `other` is a FIFO, a socket, a character device or anything else that is never scanned.
enum class entry_kind { regular, directory, symlink, block_device, other, missing };

// What `path` names, after following every symbolic link. On `missing` (which includes a
// dangling link and a path that cannot be looked at), `reason` holds the system's words.
entry_kind followed_kind(const char* path, std::string& reason);

struct directory_entry {
    std::string name;
    // Of the entry itself: a link is `symlink` (on Windows, any reparse point that stands
    // for another name, so junctions too), whatever it points to.
    entry_kind kind;
};

// An open directory, to list and to open names in. On POSIX systems it holds the
// directory's descriptor and names are looked up in it, as find does, so no path longer
// than one name ever reaches the system and a tree of any depth can be walked. On Windows
// it holds the directory's path, and a path keeps the system's length limit there.
class directory {
  public:
    directory() = default;
    ~directory() { close(); }
    directory(directory&& other) noexcept;
    directory& operator=(directory&& other) noexcept;
    directory(const directory&) = delete;
    directory& operator=(const directory&) = delete;

    // `follow_link` says whether `path` may itself be a symbolic link to the directory.
    // False, with the system's words in `reason`, when it cannot be opened.
    bool open(const char* path, bool follow_link, std::string& reason);
    // The subdirectory `name` of `parent`, never through a link.
    bool open_in(const directory& parent, const std::string& name, std::string& reason);
    bool is_open() const { return open_; }
    void close();

    // The entries, except "." and "..", in the system's order. False, with the system's
    // words in `reason`, when the directory cannot be read.
    bool list(std::vector<directory_entry>& entries, std::string& reason) const;

    // The identity of the regular file `name` holds, looked at without opening it or
    // following a link; not known for anything else, or where only an open tells.
    file_identity identity_of(const std::string& name) const;

    friend class input_file;

  private:
    bool open_ = false;
    [[maybe_unused]] int descriptor_ = -1;  // POSIX
    [[maybe_unused]] std::string path_;     // Windows
};

// `name` inside `directory`, joined with "/" unless `directory` already ends in a
// separator (or, on Windows, is a bare drive such as "C:").
std::string child_path(std::string_view directory, std::string_view name);

}  // namespace zorvane::platform
