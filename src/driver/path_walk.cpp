// Turns named paths into the ordered stream of files to scan.
#include "driver/path_walk.h"

#include <algorithm>
#include <utility>

namespace zorvane {
namespace text {
constexpr const char* empty_name = "empty file name";
constexpr const char* not_scannable = "not a regular file or block device";
}  // namespace text

namespace {

void set_file(walk_item& item, std::string path) {
    item.path = std::move(path);
    item.what = walk_item::kind::file;
    item.reason.clear();
}

void set_error(walk_item& item, std::string path, std::string reason) {
    item.path = std::move(path);
    item.what = walk_item::kind::open_error;
    item.reason = std::move(reason);
}

}  // namespace

bool path_walk::next(walk_item& item) {
    for (;;) {
        if (!open_.empty()) {
            if (next_in_walk(item)) return true;
            continue;
        }
        std::string path;
        if (!named_.next(path)) return false;
        if (start_named(path, item)) return true;
    }
}

// True with an item; false when the current directory is done, or when a subdirectory
// was entered and the caller should look again.
bool path_walk::next_in_walk(walk_item& item) {
    open_directory& current = open_.back();
    while (current.at < current.entries.size()) {
        const platform::directory_entry& entry = current.entries[current.at++];
        if (entry.kind == platform::entry_kind::regular) {
            set_file(item, platform::child_path(current.path, entry.name));
            return true;
        }
        if (entry.kind == platform::entry_kind::directory) {
            // `current` may move as the stack grows.
            return enter(platform::child_path(current.path, entry.name), false, item);
        }
    }
    open_.pop_back();
    return false;
}

bool path_walk::start_named(const std::string& path, walk_item& item) {
    if (path.empty()) {
        set_error(item, path, text::empty_name);
        return true;
    }
    std::string reason;
    switch (platform::followed_kind(path.c_str(), reason)) {
        case platform::entry_kind::regular:
        case platform::entry_kind::block_device:
            set_file(item, path);
            return true;
        case platform::entry_kind::directory:
            return enter(path, true, item);
        case platform::entry_kind::missing:
            set_error(item, path, std::move(reason));
            return true;
        case platform::entry_kind::symlink:
        case platform::entry_kind::other:
            break;
    }
    set_error(item, path, text::not_scannable);
    return true;
}

// Lists and sorts a directory to walk next. True only when it could not be read, with
// that error as the item.
bool path_walk::enter(std::string path, bool follow_link, walk_item& item) {
    open_directory directory;
    std::string reason;
    if (!platform::list_directory(path.c_str(), follow_link, directory.entries, reason)) {
        set_error(item, std::move(path), std::move(reason));
        return true;
    }
    // Byte order whatever the locale: std::string compares as unsigned char.
    std::sort(directory.entries.begin(), directory.entries.end(),
              [](const platform::directory_entry& a, const platform::directory_entry& b) {
                  return a.name < b.name;
              });
    directory.path = std::move(path);
    open_.push_back(std::move(directory));
    return false;
}

}  // namespace zorvane
