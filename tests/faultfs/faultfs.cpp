// A one-file read-only FUSE file system whose reads fail with EIO over chosen byte ranges
// and can be slowed down, so end-to-end tests meet real kernel I/O errors and slow media.
#define FUSE_USE_VERSION 31

#include <fcntl.h>
#include <fuse.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
// Parses the command line into one record, opens the backing file and hands both to libfuse, which
// calls back for each request on the mount. The callbacks reach the record through the libfuse
// context and only read it, so it must be complete before the mount starts and must live until it
// ends. Reads pass through an optional delay, then the check against the failing ranges, and only
// then reach the backing file.
constexpr const char* usage =
    "usage: zorvane-faultfs [--fail START:END]... [--delay-ms N] [--name NAME]\n"
    "                       BACKING MOUNTPOINT [-- LIBFUSE-OPTIONS...]\n";
constexpr const char* bad_range = "zorvane-faultfs: bad range (want START:END, START < END): ";
constexpr const char* bad_number = "zorvane-faultfs: bad number: ";
constexpr const char* cannot_open = "zorvane-faultfs: cannot open ";
// libfuse 3.14 warns about its own default idle-thread count unless one is given.
constexpr const char* mount_options = "ro,fsname=zorvane-faultfs,max_idle_threads=10";
}  // namespace text

struct byte_range {
    std::uint64_t start;
    std::uint64_t end;  // one past the last byte
};

struct served_file {
    // Opened once by main and shared by all reads, which pass their own offsets and so do not
    // depend on a file position.
    int fd = -1;
    // Taken once at startup. The reported size and time stay as they were then, even if the
    // backing file changes later.
    struct stat backing {};
    std::string name;  // "/" + the file's name in the mount point
    std::vector<byte_range> failing;
    std::uint32_t delay_ms = 0;
};

// Works only inside a libfuse callback, where the context carries the pointer given to fuse_main
// and returned again by on_init.
served_file& served() {
    return *static_cast<served_file*>(fuse_get_context()->private_data);
}

bool overlaps_failing(const served_file& file, std::uint64_t offset, std::uint64_t size) {
    return std::any_of(file.failing.begin(), file.failing.end(), [&](const byte_range& r) {
        // Both ends are exclusive. With the range 4096:8192, a 2-byte read at 4095 overlaps
        // because 4096 < 4097, while a read at 8192 does not because 8192 < 8192 is false.
        return offset < r.end && r.start < offset + size;
    });
}

// Sleeps in short slices so an interrupted request (the reader got a signal) ends early.
bool sleep_unless_interrupted(std::uint32_t delay_ms) {
    // The steady clock keeps the delay right if the system time is changed meanwhile.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(delay_ms);
    while (std::chrono::steady_clock::now() < until) {
        if (fuse_interrupted()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Checks once more, for an interrupt that arrived during the last slice or when the delay had
    // already run out.
    return fuse_interrupted() == 0;
}

void* on_init(fuse_conn_info*, fuse_config* config) {
    config->direct_io = 1;  // every read reaches us exactly as the application issued it
    config->kernel_cache = 0;
    // libfuse replaces its private data with this return value, so returning null here would break
    // served() in the later callbacks.
    return fuse_get_context()->private_data;
}

int on_getattr(const char* path, struct stat* st, fuse_file_info*) {
    const served_file& file = served();
    *st = {};
    st->st_uid = ::getuid();
    st->st_gid = ::getgid();
    st->st_mtim = file.backing.st_mtim;
    if (std::strcmp(path, "/") == 0) {
        st->st_mode = S_IFDIR | 0555;
        st->st_nlink = 2;
        return 0;
    }
    // The stored name already starts with a slash, so it compares directly with the path libfuse
    // passes.
    if (file.name != path) return -ENOENT;
    st->st_mode = S_IFREG | 0444;
    st->st_nlink = 1;
    st->st_size = file.backing.st_size;
    return 0;
}

int on_readdir(const char* path, void* entries, fuse_fill_dir_t fill, off_t, fuse_file_info*,
               fuse_readdir_flags) {
    if (std::strcmp(path, "/") != 0) return -ENOENT;
    // An offset of 0 tells libfuse that the whole listing is delivered in one call, which is why
    // the offset argument can be ignored.
    fill(entries, ".", nullptr, 0, fuse_fill_dir_flags{});
    fill(entries, "..", nullptr, 0, fuse_fill_dir_flags{});
    // Skips the leading slash, since a directory entry is a bare name.
    fill(entries, served().name.c_str() + 1, nullptr, 0, fuse_fill_dir_flags{});
    return 0;
}

int on_open(const char* path, fuse_file_info* fi) {
    if (served().name != path) return -ENOENT;
    // The access mode is a masked field, not a single bit, so it is compared as a whole. Both
    // O_WRONLY and O_RDWR end up as EROFS.
    if ((fi->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
    fi->direct_io = 1;
    fi->keep_cache = 0;
    return 0;
}

int on_read(const char*, char* into, std::size_t size, off_t offset, fuse_file_info*) {
    const served_file& file = served();
    // The delay comes before the range check, so a read that is going to fail is slow as well.
    if (file.delay_ms > 0 && !sleep_unless_interrupted(file.delay_ms)) return -EINTR;
    // One overlapping byte fails the whole request. The good bytes before it are not returned as a
    // short read.
    if (overlaps_failing(file, static_cast<std::uint64_t>(offset), size)) return -EIO;
    const ssize_t n = ::pread(file.fd, into, size, offset);
    // libfuse expects a negated errno for failure. At the end of the backing file the count is 0,
    // which the reader sees as a normal end of file.
    return n < 0 ? -errno : static_cast<int>(n);
}

bool parse_number(const char* from, char stop, std::uint64_t& value, const char*& rest) {
    char* end = nullptr;
    // strtoull reports overflow only through errno and does not clear it on success, so an old
    // value would look like an error.
    errno = 0;
    value = std::strtoull(from, &end, 10);
    rest = end;
    // Rejects overflow, text without digits, and a number not followed directly by the stop
    // character. The minus sign needs its own test because strtoull accepts "-1" and wraps it to a
    // huge value.
    return errno == 0 && end != from && *end == stop && from[0] != '-';
}

bool parse_range(const char* arg, byte_range& range) {
    const char* rest = nullptr;
    // For "4096:8192", the first call leaves rest on the colon and the second parses from the
    // character after it. The order matters, as rest + 1 is meaningful only once the colon was
    // found. An empty range such as "5:5" is refused.
    return parse_number(arg, ':', range.start, rest) &&
           parse_number(rest + 1, '\0', range.end, rest) && range.start < range.end;
}

// Returns the exit status for a bad command line, 2, which differs from the 1 used when the
// backing file cannot be opened. Without a reason, only the usage text is printed.
int fail_usage(const char* why = "", const char* what = "") {
    if (*why != '\0') std::fprintf(stderr, "%s%s\n", why, what);
    std::fputs(text::usage, stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    served_file file;
    std::vector<char*> positional;
    std::vector<char*> fuse_args{argv[0]};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option given last, without its value, matches none of the option branches and falls
        // through to the usage error for arguments starting with a dash.
        const bool has_value = i + 1 < argc;
        if (arg == "--") {
            fuse_args.insert(fuse_args.end(), argv + i + 1, argv + argc);
            break;
        }
        if (arg == "--fail" && has_value) {
            byte_range range{};
            // The index moves to the value inside the condition, so argv[i] in the error message
            // is the rejected value and not the option name.
            if (!parse_range(argv[++i], range)) return fail_usage(text::bad_range, argv[i]);
            file.failing.push_back(range);
        } else if (arg == "--delay-ms" && has_value) {
            std::uint64_t ms = 0;
            const char* rest = nullptr;
            // The cap of 3600000 ms also guarantees that the conversion to 32 bits below loses
            // nothing.
            if (!parse_number(argv[++i], '\0', ms, rest) || ms > 3600000)
                return fail_usage(text::bad_number, argv[i]);
            file.delay_ms = static_cast<std::uint32_t>(ms);
        } else if (arg == "--name" && has_value) {
            file.name = argv[++i];
        } else if (arg[0] == '-' || positional.size() == 2) {
            return fail_usage();
        } else {
            positional.push_back(argv[i]);
        }
    }
    if (positional.size() != 2) return fail_usage();

    file.fd = ::open(positional[0], O_RDONLY | O_CLOEXEC);
    if (file.fd < 0 || ::fstat(file.fd, &file.backing) != 0) {
        std::perror((std::string(text::cannot_open) + positional[0]).c_str());
        return 1;
    }
    if (file.name.empty()) {
        const std::string backing = positional[0];
        // "/tmp/backing.bin" gives "backing.bin". Without a slash, npos + 1 wraps to 0 and the
        // whole string is kept.
        file.name = backing.substr(backing.find_last_of('/') + 1);
    }
    file.name = "/" + file.name;

    // Operations left null are not supported by this file system, and libfuse answers for them.
    fuse_operations ops{};
    ops.init = on_init;
    ops.getattr = on_getattr;
    ops.readdir = on_readdir;
    ops.open = on_open;
    ops.read = on_read;

    // Foreground, so the test that started us can stop us and wait for the unmount.
    std::string fixed[] = {"-f", "-o", text::mount_options, positional[1]};
    // Each string goes in just after the previous one, giving the program name, -f, -o, the mount
    // options and the mount point, followed by whatever came after "--". The vector holds pointers
    // into these strings, so they must live until fuse_main returns.
    for (std::size_t i = 0; i < std::size(fixed); ++i)
        fuse_args.insert(fuse_args.begin() + 1 + static_cast<std::ptrdiff_t>(i), fixed[i].data());
    const int status = fuse_main(static_cast<int>(fuse_args.size()), fuse_args.data(), &ops, &file);
    ::close(file.fd);
    return status;
}
