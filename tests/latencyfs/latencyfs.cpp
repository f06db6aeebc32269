// A read-only FUSE passthrough of a directory whose every metadata call (a look-up of a
// name, a file's attributes, opening and reading a directory, opening a file) first
// sleeps, as each one costs a round trip on a network share; reads do not. The kernel is told to
// cache nothing, so every call the tool makes reaches this server and pays its delay; the server
// answers many at once, as a share does.
#define FUSE_USE_VERSION 31

#include <dirent.h>
#include <fcntl.h>
#include <fuse.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace text {
constexpr const char* usage =
    "usage: zorvane-latencyfs [--delay-us N] BACKING MOUNTPOINT [-- LIBFUSE-OPTIONS...]\n"
    "  every metadata call sleeps N microseconds first (default 1000)\n";
constexpr const char* bad_number = "zorvane-latencyfs: bad number: ";
constexpr const char* not_directory = "zorvane-latencyfs: not a directory: ";
// Enough server threads that the calls a client has in flight are answered side by
// side, not queued behind one another (libfuse's default is ten).
constexpr const char* mount_options =
    "ro,fsname=zorvane-latencyfs,max_threads=128,max_idle_threads=128";
}  // namespace text

struct served_tree {
    std::string backing;  // the directory served, without a trailing "/"
    std::chrono::microseconds delay{1000};
};

served_tree& served() {
    return *static_cast<served_tree*>(fuse_get_context()->private_data);
}

std::string backing_path(const char* path) {
    return served().backing + path;
}

void pay_latency() {
    std::this_thread::sleep_for(served().delay);
}

void* on_init(fuse_conn_info* connection, fuse_config* config) {
    // Nothing is kept in the kernel: each look-up, each attribute and each page is asked for.
    config->entry_timeout = 0;
    config->attr_timeout = 0;
    config->negative_timeout = 0;
    config->kernel_cache = 0;
    config->use_ino = 1;
    // Without READDIRPLUS a listing gives names and kinds, and each file's attributes are
    // a call of their own, as on most shares.
    connection->want &= ~static_cast<unsigned>(FUSE_CAP_READDIRPLUS);
    return fuse_get_context()->private_data;
}

// The attributes of a file already open are answered from what its open told, as a
// share's client keeps them from the open to the close: the kernel asks for them again
// before a read near the end of the file.
int on_getattr(const char* path, struct stat* st, fuse_file_info* fi) {
    if (fi == nullptr) pay_latency();
    const int result = fi != nullptr ? ::fstat(static_cast<int>(fi->fh), st)
                                     : ::lstat(backing_path(path).c_str(), st);
    return result == 0 ? 0 : -errno;
}

int on_readlink(const char* path, char* into, std::size_t size) {
    pay_latency();
    const ssize_t n = ::readlink(backing_path(path).c_str(), into, size - 1);
    if (n < 0) return -errno;
    into[n] = '\0';
    return 0;
}

int on_opendir(const char* path, fuse_file_info* fi) {
    pay_latency();
    DIR* const listing = ::opendir(backing_path(path).c_str());
    if (listing == nullptr) return -errno;
    fi->fh = reinterpret_cast<std::uintptr_t>(listing);
    return 0;
}

int on_readdir(const char*, void* entries, fuse_fill_dir_t fill, off_t, fuse_file_info* fi,
               fuse_readdir_flags) {
    pay_latency();
    DIR* const listing = reinterpret_cast<DIR*>(fi->fh);
    ::rewinddir(listing);
    for (;;) {
        errno = 0;
        const dirent* const entry = ::readdir(listing);
        if (entry == nullptr) return -errno;
        // The kind, as a share's listing gives it; the rest of the attributes are not.
        struct stat kind {};
        kind.st_ino = entry->d_ino;
        kind.st_mode = static_cast<mode_t>(DTTOIF(entry->d_type));
        if (fill(entries, entry->d_name, &kind, 0, fuse_fill_dir_flags{}) != 0) return 0;
    }
}

int on_releasedir(const char*, fuse_file_info* fi) {
    ::closedir(reinterpret_cast<DIR*>(fi->fh));
    return 0;
}

int on_open(const char* path, fuse_file_info* fi) {
    pay_latency();
    if ((fi->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
    const int fd = ::open(backing_path(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -errno;
    fi->fh = static_cast<std::uint64_t>(fd);
    return 0;
}

int on_read(const char*, char* into, std::size_t size, off_t offset, fuse_file_info* fi) {
    const ssize_t n = ::pread(static_cast<int>(fi->fh), into, size, offset);
    return n < 0 ? -errno : static_cast<int>(n);
}

int on_release(const char*, fuse_file_info* fi) {
    ::close(static_cast<int>(fi->fh));
    return 0;
}

int fail_usage(const char* why = "", const char* what = "") {
    if (*why != '\0') std::fprintf(stderr, "%s%s\n", why, what);
    std::fputs(text::usage, stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    served_tree tree;
    std::vector<char*> positional;
    std::vector<char*> fuse_args{argv[0]};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--") {
            fuse_args.insert(fuse_args.end(), argv + i + 1, argv + argc);
            break;
        }
        if (arg == "--delay-us" && i + 1 < argc) {
            char* end = nullptr;
            errno = 0;
            const unsigned long long us = std::strtoull(argv[++i], &end, 10);
            if (errno != 0 || end == argv[i] || *end != '\0' || argv[i][0] == '-' || us > 60000000)
                return fail_usage(text::bad_number, argv[i]);
            tree.delay = std::chrono::microseconds(us);
        } else if (arg[0] == '-' || positional.size() == 2) {
            return fail_usage();
        } else {
            positional.push_back(argv[i]);
        }
    }
    if (positional.size() != 2) return fail_usage();
    // Absolute: the server's working directory is not the caller's once it runs.
    char* const absolute = ::realpath(positional[0], nullptr);
    struct stat st {};
    if (absolute == nullptr || ::stat(absolute, &st) != 0 || !S_ISDIR(st.st_mode))
        return fail_usage(text::not_directory, positional[0]);
    tree.backing = absolute;
    std::free(absolute);
    if (tree.backing == "/") tree.backing.clear();

    fuse_operations ops{};
    ops.init = on_init;
    ops.getattr = on_getattr;
    ops.readlink = on_readlink;
    ops.opendir = on_opendir;
    ops.readdir = on_readdir;
    ops.releasedir = on_releasedir;
    ops.open = on_open;
    ops.read = on_read;
    ops.release = on_release;

    // Foreground, so the test that started us can stop us and wait for the unmount.
    std::string fixed[] = {"-f", "-o", text::mount_options, positional[1]};
    for (std::size_t i = 0; i < std::size(fixed); ++i)
        fuse_args.insert(fuse_args.begin() + 1 + static_cast<std::ptrdiff_t>(i), fixed[i].data());
    return fuse_main(static_cast<int>(fuse_args.size()), fuse_args.data(), &ops, &tree);
}
