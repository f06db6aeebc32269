// Directory walking on Linux and other POSIX systems.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/directories.h"

namespace zorvane::platform {
namespace {

// Walks a tree by descriptor: a directory is opened from a path once, and its subdirectories,
// listings and file identities are then looked up relative to the descriptor it holds. The open_
// flag and descriptor_ change together, and close() relies on the flag, so a failed open leaves
// nothing to close. Failed opens and listings put the text for errno in the caller's reason.
std::string system_words(int error) {
    return std::generic_category().message(error);
}

entry_kind kind_of_mode(mode_t mode) {
    if (S_ISREG(mode)) return entry_kind::regular;
    if (S_ISDIR(mode)) return entry_kind::directory;
    if (S_ISLNK(mode)) return entry_kind::symlink;
    if (S_ISBLK(mode)) return entry_kind::block_device;
    return entry_kind::other;
}

// Most file systems tell the kind in the entry itself; the others need a look.
entry_kind kind_of_entry(int directory_fd, const dirent& entry) {
#ifdef DT_UNKNOWN
    // FIFOs, sockets and character devices end in the default case without a system call;
    // DT_UNKNOWN alone leaves the switch for the lookup below.
    switch (entry.d_type) {
        case DT_REG:
            return entry_kind::regular;
        case DT_DIR:
            return entry_kind::directory;
        case DT_LNK:
            return entry_kind::symlink;
        case DT_BLK:
            return entry_kind::block_device;
        case DT_UNKNOWN:
            break;
        default:
            return entry_kind::other;
    }
#endif
    struct stat st {};
    // Not following links makes this agree with d_type: a link is reported as symlink either way.
    if (::fstatat(directory_fd, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return entry_kind::missing;  // gone since the directory was read
    }
    return kind_of_mode(st.st_mode);
}

bool is_dot_or_dot_dot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

}  // namespace

entry_kind followed_kind(const char* path, std::string& reason) {
    struct stat st {};
    // stat follows links, so symlink is never the answer here.
    if (::stat(path, &st) != 0) {
        reason = system_words(errno);
        return entry_kind::missing;
    }
    return kind_of_mode(st.st_mode);
}

directory::directory(directory&& other) noexcept
    : open_(other.open_), descriptor_(other.descriptor_) {
    // The source must let go, or its destructor would close the descriptor this object now owns.
    other.open_ = false;
    other.descriptor_ = -1;
}

directory& directory::operator=(directory&& other) noexcept {
    // Without this check a self-move would close the descriptor and lose it.
    if (this == &other) return *this;
    close();
    open_ = other.open_;
    descriptor_ = other.descriptor_;
    other.open_ = false;
    other.descriptor_ = -1;
    return *this;
}

bool directory::open(const char* path, bool follow_link, std::string& reason) {
    close();
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow_link ? 0 : O_NOFOLLOW);
    descriptor_ = ::open(path, flags);
    if (descriptor_ < 0) {
        reason = system_words(errno);
        return false;
    }
    open_ = true;
    return true;
}

bool directory::open_in(const directory& parent, const std::string& name, std::string& reason) {
    // The parent must be a different object, since this one's descriptor is gone before the
    // parent's is used.
    close();
    // O_NOFOLLOW: a directory met in a walk and swapped for a link since is not entered.
    descriptor_ =
        ::openat(parent.descriptor_, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (descriptor_ < 0) {
        reason = system_words(errno);
        return false;
    }
    open_ = true;
    return true;
}

void directory::close() {
    if (!open_) return;
    ::close(descriptor_);
    descriptor_ = -1;
    open_ = false;
}

bool directory::list(std::vector<directory_entry>& entries, std::string& reason) const {
    entries.clear();
    // The listing reads through a descriptor of its own: closedir closes it, and this one
    // stays for opening the entries.
    const int fd = ::openat(descriptor_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        reason = system_words(errno);
        return false;
    }
    // On success the stream owns fd and closedir closes it; on failure fd still has to be closed
    // by hand.
    DIR* const listing = ::fdopendir(fd);
    if (listing == nullptr) {
        reason = system_words(errno);
        ::close(fd);
        return false;
    }
    for (;;) {
        // readdir returns null both at the end and on an error, and errno alone tells them apart.
        // It is cleared on every round because the lookup in kind_of_entry may have set it.
        errno = 0;
        const dirent* const entry = ::readdir(listing);
        if (entry == nullptr) break;
        if (is_dot_or_dot_dot(entry->d_name)) continue;
        // The name is copied, as the next readdir may overwrite the entry. One that vanished
        // meanwhile is still listed, as missing.
        entries.push_back({entry->d_name, kind_of_entry(descriptor_, *entry)});
    }
    // Saved first, because closedir may change errno.
    const int error = errno;
    ::closedir(listing);
    if (error != 0) {
        reason = system_words(error);
        // A listing that broke off midway is dropped whole, never returned in part.
        entries.clear();
        return false;
    }
    return true;
}

std::string child_path(std::string_view directory, std::string_view name) {
    std::string path(directory);
    // "a" and "b" give "a/b", "/" and "b" give "/b", and an empty directory gives just the name.
    if (!path.empty() && path.back() != '/') path += '/';
    path += name;
    return path;
}

file_identity directory::identity_of(const std::string& name) const {
    struct stat st {};
    if (!open_ || ::fstatat(descriptor_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode))
        return {};
    // As an open file gives it, so that the two compare equal.
    file_identity id;
    id.known = true;
    id.size = static_cast<std::uint64_t>(st.st_size);
    // Widened to 64 bits before multiplying: 2 s and 5 ns give 2000000005.
    id.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 +
                  static_cast<std::int64_t>(st.st_mtim.tv_nsec);
    id.device = static_cast<std::uint64_t>(st.st_dev);
    id.inode = static_cast<std::uint64_t>(st.st_ino);
    return id;
}

}  // namespace zorvane::platform
