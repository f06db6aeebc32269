// Turns named paths into the ordered stream of files to scan.
#include "driver/path_walk.h"

#include "platform/stream_input.h"

#include <algorithm>
#include <utility>

namespace zorvane {
namespace text {
constexpr const char* empty_name = "empty file name";
constexpr const char* not_scannable = "not a regular file or block device";
constexpr const char* input_holds_list = "standard input holds the list of paths";
}  // namespace text

namespace {

void set_file(walk_item& item, std::string path) {
    item.path = std::move(path);
    item.what = walk_item::kind::file;
    item.reason.clear();
    item.directory = nullptr;
    item.name.clear();
    item.looked = {};
}

void set_stream(walk_item& item, std::string path, walk_item::kind what) {
    set_file(item, std::move(path));
    item.what = what;
}

void set_error(walk_item& item, std::string path, std::string reason) {
    item.path = std::move(path);
    item.what = walk_item::kind::open_error;
    item.reason = std::move(reason);
    item.directory = nullptr;
    item.name.clear();
    item.looked = {};
}

}  // namespace

path_walk::path_walk(named_paths& named, bool standard_input_free, const walk_settings& settings)
    : named_(named),
      standard_input_free_(standard_input_free),
      look_(settings.look),
      never_opened_(settings.never_opened) {
    if (settings.threads != 0)
        ahead_ = std::make_unique<walk_ahead>(settings.look, settings.most_looked, settings.threads,
                                              settings.never_opened);
}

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
    const std::vector<platform::directory_entry>& entries = current.listing->entries;
    while (current.at < entries.size()) {
        const std::size_t at = current.at++;
        const platform::directory_entry& entry = entries[at];
        const bool is_file = entry.kind == platform::entry_kind::regular;
        if (!is_file && entry.kind != platform::entry_kind::directory) continue;
        std::string reason;
        if (!current.handle->is_open() && !reopen(reason)) {
            set_error(item, path_, std::move(reason));
            leave();
            return true;
        }
        if (!is_file) return enter(at, item);
        set_file(item, platform::child_path(path_, entry.name));
        item.directory = current.handle;
        item.name = entry.name;
        look(current, at, item);
        return true;
    }
    leave();
    return false;
}

void path_walk::files_ahead(std::vector<std::string>& names, std::size_t most) const {
    names.clear();
    if (open_.empty()) return;
    const open_directory& current = open_.back();
    const std::vector<platform::directory_entry>& entries = current.listing->entries;
    if (current.at == 0) return;
    for (std::size_t at = current.at - 1; at < entries.size() && names.size() < most; ++at) {
        const platform::directory_entry& entry = entries[at];
        if (entry.kind == platform::entry_kind::directory) return;
        if (entry.kind != platform::entry_kind::regular) continue;
        names.emplace_back();
        names.back().assign(entry.name);
    }
}

void path_walk::directories_ahead(std::vector<std::string>& prefixes, std::size_t most) const {
    prefixes.clear();
    for (std::size_t level = open_.size(); level-- > 0 && prefixes.size() < most;) {
        const open_directory& directory = open_[level];
        // Above the current directory, `at` is already past the subdirectory being walked.
        const std::string_view path = std::string_view(path_).substr(0, directory.path_length);
        const std::vector<platform::directory_entry>& entries = directory.listing->entries;
        for (std::size_t at = directory.at; at < entries.size() && prefixes.size() < most; ++at) {
            const platform::directory_entry& entry = entries[at];
            if (entry.kind != platform::entry_kind::directory) continue;
            prefixes.push_back(platform::child_path(platform::child_path(path, entry.name), ""));
        }
    }
}

bool path_walk::start_named(const std::string& path, walk_item& item) {
    if (path.empty()) {
        set_error(item, path, text::empty_name);
        return true;
    }
    if (path == "-") {
        if (standard_input_free_) {
            set_stream(item, path, walk_item::kind::standard_input);
        } else {
            set_error(item, path, text::input_holds_list);
        }
        return true;
    }
    std::string reason;
    switch (platform::followed_kind(path.c_str(), reason)) {
        case platform::entry_kind::regular:
        case platform::entry_kind::block_device:
            set_file(item, path);
            return true;
        case platform::entry_kind::directory:
            break;
        case platform::entry_kind::missing:
            set_error(item, path, std::move(reason));
            return true;
        case platform::entry_kind::symlink:
        case platform::entry_kind::other:
            if (platform::names_fifo(path.c_str())) {
                set_stream(item, path, walk_item::kind::stream);
            } else {
                set_error(item, path, text::not_scannable);
            }
            return true;
    }
    open_directory named;
    named.listing->place.push_back(named_count_++);
    named.handle = named.listing->handle;
    if (!named.handle->open(path.c_str(), true, reason)) {
        set_error(item, path, std::move(reason));
        return true;
    }
    named.name = path;
    named.path_length = path.size();
    open_.push_back(std::move(named));
    ++handles_;
    path_ = path;
    return list_into(open_.back(), item);
}

// Opens the subdirectory at `entry` of the current directory to walk it next, or takes it
// as it was listed ahead. True only when it could not be opened or read, with that error
// as the item.
bool path_walk::enter(std::size_t entry, walk_item& item) {
    const std::size_t parent = open_.size() - 1;
    make_room(parent);
    const std::string& name = open_[parent].listing->entries[entry].name;
    open_directory child;
    child.name = name;
    std::string path = platform::child_path(path_, name);
    bool ready = false;
    if (ahead_) child.listing = ahead_->below(open_[parent].listing, entry, child.handle, ready);
    if (ready) {
        if (!child.listing->opened) {
            set_error(item, std::move(path), child.listing->reason);
            return true;
        }
        if (entered(std::move(child), std::move(path), item)) return false;
        set_error(item, path_, open_.back().listing->reason);
        leave();
        return true;
    }
    child.handle = child.listing->handle;
    std::string reason;
    if (!child.handle->open_in(*open_[parent].handle, name, reason)) {
        set_error(item, std::move(path), std::move(reason));
        return true;
    }
    entered(std::move(child), std::move(path), item);
    return list_into(open_.back(), item);
}

// The child is open: it is the current directory now. True when it was listed.
bool path_walk::entered(open_directory child, std::string path, walk_item&) {
    ++handles_;
    release_when_done(open_.size() - 1);
    child.path_length = path.size();
    const bool listed = child.listing->listed;
    open_.push_back(std::move(child));
    path_ = std::move(path);
    return listed;
}

// Lists and sorts the directory just entered. True only when it could not be read, with
// that error as the item and the directory left again.
bool path_walk::list_into(open_directory& directory, walk_item& item) {
    walk_listing& listing = *directory.listing;
    listing.opened = true;
    if (!directory.handle->list(listing.entries, listing.reason)) {
        set_error(item, path_, listing.reason);
        leave();
        return true;
    }
    // Byte order whatever the locale: std::string compares as unsigned char.
    std::sort(listing.entries.begin(), listing.entries.end(),
              [](const platform::directory_entry& a, const platform::directory_entry& b) {
                  return a.name < b.name;
              });
    listing.listed = true;
    if (ahead_) ahead_->listed(directory.listing);
    return false;
}

// What the walk is asked to find of each file, from the calls made ahead when there are.
void path_walk::look(open_directory& directory, std::size_t entry, walk_item& item) {
    if (look_ == file_look::nothing) return;
    if (ahead_) {
        item.looked = ahead_->take(directory.listing, entry, *directory.handle);
        return;
    }
    if (look_ == file_look::open && never_opened_ && never_opened_(item.name)) return;
    item.looked = walk_ahead::look_at(look_, *directory.handle, item.name);
}

void path_walk::leave() {
    if (ahead_) ahead_->drop(*open_.back().listing);
    close_level(open_.size() - 1);
    open_.pop_back();
    if (open_.empty()) {
        closed_below_ = 1;
        return;
    }
    path_.resize(open_.back().path_length);
    if (closed_below_ > open_.size()) closed_below_ = open_.size();
}

// Opens the current directory again, name by name from the deepest one still open.
bool path_walk::reopen(std::string& reason) {
    const std::size_t current = open_.size() - 1;
    std::size_t from = current - 1;
    while (!open_[from].handle->is_open()) --from;  // the named directory always is
    if (closed_below_ > from + 1) closed_below_ = from + 1;
    for (std::size_t level = from + 1; level <= current; ++level) {
        make_room(level - 1);
        if (!open_[level].handle->open_in(*open_[level - 1].handle, open_[level].name, reason))
            return false;
        ++handles_;
        release_when_done(level - 1);
    }
    return true;
}

// At the bound, closes the shallowest open directory above `keep` (never the named one,
// which every reopening starts from).
void path_walk::make_room(std::size_t keep) {
    if (handles_ < most_open) return;
    for (; closed_below_ < keep; ++closed_below_) {
        if (!open_[closed_below_].handle->is_open()) continue;
        close_level(closed_below_++);
        return;
    }
}

// A directory whose entries have all been taken is not needed open again.
void path_walk::release_when_done(std::size_t level) {
    const open_directory& directory = open_[level];
    if (level != 0 && directory.at == directory.listing->entries.size()) close_level(level);
}

void path_walk::close_level(std::size_t level) {
    if (!open_[level].handle->is_open()) return;
    // Files met in it may still hold it, to be opened in it: they close it.
    open_[level].handle = std::make_shared<platform::directory>();
    --handles_;
}

}  // namespace zorvane
