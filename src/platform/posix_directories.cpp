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
    if (::stat(path, &st) != 0) {
        reason = system_words(errno);
        return entry_kind::missing;
    }
    return kind_of_mode(st.st_mode);
}

bool list_directory(const char* path, bool follow_link, std::vector<directory_entry>& entries,
                    std::string& reason) {
    entries.clear();
    // O_NOFOLLOW: a directory met in a walk and swapped for a link since is not entered.
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow_link ? 0 : O_NOFOLLOW);
    const int fd = ::open(path, flags);
    if (fd < 0) {
        reason = system_words(errno);
        return false;
    }
    DIR* const directory = ::fdopendir(fd);
    if (directory == nullptr) {
        reason = system_words(errno);
        ::close(fd);
        return false;
    }
    for (;;) {
        errno = 0;
        const dirent* const entry = ::readdir(directory);
        if (entry == nullptr) break;
        if (is_dot_or_dot_dot(entry->d_name)) continue;
        entries.push_back({entry->d_name, kind_of_entry(fd, *entry)});
    }
    const int error = errno;
    ::closedir(directory);
    if (error != 0) {
        reason = system_words(error);
        entries.clear();
        return false;
    }
    return true;
}

std::string child_path(std::string_view directory, std::string_view name) {
    std::string path(directory);
    if (!path.empty() && path.back() != '/') path += '/';
    path += name;
    return path;
}

}  // namespace zorvane::platform
