// The platform layer on Linux and other POSIX systems.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/directories.h"
#include "platform/files.h"
#include "platform/interrupt.h"
#include "platform/processors.h"

namespace zorvane::platform {
namespace {

file_identity identity_from(const struct stat& st, std::uint64_t size) {
    file_identity id;
    id.known = true;
    id.size = size;
    id.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 +
                  static_cast<std::int64_t>(st.st_mtim.tv_nsec);
    id.device = static_cast<std::uint64_t>(st.st_dev);
    id.inode = static_cast<std::uint64_t>(st.st_ino);
    return id;
}

int fd_of(std::intptr_t handle) {
    return static_cast<int>(handle);
}

bool write_all(int fd, const void* bytes, std::size_t size) {
    const auto* at = static_cast<const char*>(bytes);
    while (size > 0) {
        const ssize_t n = ::write(fd, at, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// A read cut short by a request to stop gives up, so a slow medium cannot hold the run;
// any other signal's interruption is retried.
bool retry_read() {
    return errno == EINTR && !interrupted();
}

bool would_block(int error) {
    return error == EAGAIN || error == EWOULDBLOCK;
}

// Waits until `fd` takes bytes again; 0, or the errno that ended the wait.
int wait_writable(int fd) {
    for (;;) {
        pollfd wanted{fd, POLLOUT, 0};
        if (::poll(&wanted, 1, -1) >= 0) return 0;
        if (errno != EINTR) return errno;
        if (interrupted()) return EINTR;
    }
}

// 0 when every byte went out, otherwise the errno of the write that failed. A console
// left non-blocking by another program is waited for rather than given up on; a request
// to stop ends any wait, so a reader that stopped reading cannot hold the run.
int write_console(int fd, const void* bytes, std::size_t size) {
    const auto* at = static_cast<const char*>(bytes);
    while (size > 0) {
        const ssize_t n = ::write(fd, at, size);
        if (n > 0) {
            at += n;
            size -= static_cast<std::size_t>(n);
            continue;
        }
        if (n == 0) return EIO;
        const int error = errno;
        if (error == EINTR && !interrupted()) continue;
        if (!would_block(error)) return error;
        if (const int waited = wait_writable(fd); waited != 0) return waited;
    }
    return 0;
}

#if defined(__linux__)
// Whether the block at `position` reads; false at the end of the file too.
bool readable_at(int fd, off_t position) {
    char block[512];
    for (;;) {
        const ssize_t n = ::pread(fd, block, sizeof block, position);
        if (n < 0 && errno == EINTR) continue;
        return n > 0;
    }
}
#endif

}  // namespace

bool input_file::open(const char* path) {
    close();
    // Non-blocking, so that opening a FIFO cannot wait for a writer; refused below.
    return take(::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
}

bool input_file::open_in(const directory& parent, const char* name) {
    close();
    return take(::openat(parent.descriptor_, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
}

// Keeps the descriptor just opened when it is a file to scan.
bool input_file::take(std::intptr_t handle, bool) {
    const int fd = fd_of(handle);
    if (fd < 0) {
        open_error_ = std::generic_category().message(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))) {
        ::close(fd);
        open_error_ = "not a regular file or block device";
        return false;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
#ifdef POSIX_FADV_SEQUENTIAL
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    handle_ = fd;
    size_ = static_cast<std::uint64_t>(st.st_size);
    if (S_ISBLK(st.st_mode)) {
        const off_t end = ::lseek(fd, 0, SEEK_END);
        size_ = end > 0 ? static_cast<std::uint64_t>(end) : 0;
        ::lseek(fd, 0, SEEK_SET);
    }
    device_ = static_cast<std::uint64_t>(st.st_dev);
    file_id_ = static_cast<std::uint64_t>(st.st_ino);
    identity_ = identity_from(st, size_);
    return true;
}

bool input_file::open_standard_input() {
    close();
    const int fd = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))) {
        if (fd >= 0) ::close(fd);
        open_error_ = "not a regular file or block device";
        return false;
    }
    handle_ = fd;
    size_ = static_cast<std::uint64_t>(st.st_size);
    if (S_ISBLK(st.st_mode)) {
        const off_t end = ::lseek(fd, 0, SEEK_END);
        size_ = end > 0 ? static_cast<std::uint64_t>(end) : 0;
    }
    device_ = static_cast<std::uint64_t>(st.st_dev);
    file_id_ = static_cast<std::uint64_t>(st.st_ino);
    identity_ = identity_from(st, size_);
    return true;
}

void input_file::close() {
    if (handle_ < 0) return;
    ::close(fd_of(handle_));
    handle_ = -1;
}

std::size_t input_file::read(std::uint8_t* into, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(fd_of(handle_), into, size);
        if (n < 0 && retry_read()) continue;
        return n < 0 ? 0 : static_cast<std::size_t>(n);
    }
}

bool input_file::read_at(std::uint64_t position, std::uint8_t* into, std::size_t size) {
    while (size > 0) {
        if (position > static_cast<std::uint64_t>(INT64_MAX)) return false;
        const ssize_t n = ::pread(fd_of(handle_), into, size, static_cast<off_t>(position));
        if (n < 0 && retry_read()) continue;
        if (n <= 0) return false;
        into += n;
        size -= static_cast<std::size_t>(n);
        position += static_cast<std::uint64_t>(n);
    }
    return true;
}

read_outcome input_file::read_up_to(std::uint64_t position, std::uint8_t* into, std::size_t size) {
    read_outcome outcome;
    while (outcome.bytes < size) {
        if (position > static_cast<std::uint64_t>(INT64_MAX)) return outcome;
        const ssize_t n = ::pread(fd_of(handle_), into + outcome.bytes, size - outcome.bytes,
                                  static_cast<off_t>(position));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            outcome.failed = true;
            return outcome;
        }
        if (n == 0) return outcome;
        outcome.bytes += static_cast<std::size_t>(n);
        position += static_cast<std::uint64_t>(n);
    }
    return outcome;
}

bool input_file::is_same_file(const char* path) const {
    struct stat st {};
    if (::stat(path, &st) != 0) return false;
    return static_cast<std::uint64_t>(st.st_dev) == device_ &&
           static_cast<std::uint64_t>(st.st_ino) == file_id_;
}

bool output_file::create(const char* path) {
    close();
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    handle_ = fd;
    written_ = 0;
    return fd >= 0;
}

bool output_file::open_append(const char* path) {
    close();
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    handle_ = fd;
    return fd >= 0;
}

bool output_file::close() {
    if (handle_ < 0) return true;
    const int result = ::close(fd_of(handle_));
    handle_ = -1;
    return result == 0;
}

bool output_file::write(const void* bytes, std::size_t size) {
    if (handle_ < 0 || !write_all(fd_of(handle_), bytes, size)) return false;
    written_ += size;
    return true;
}

output_file::copy_result output_file::copy_from(const input_file& from, std::uint64_t position,
                                                std::size_t size, std::size_t chunk) {
#if defined(__linux__)
    if (handle_ < 0 || from.handle_ < 0) return copy_result::unsupported;
    auto in_offset = static_cast<off_t>(position);
    std::size_t copied = 0;
    while (copied < size) {
        const ssize_t n = ::copy_file_range(fd_of(from.handle_), &in_offset, fd_of(handle_),
                                            nullptr, size - copied, 0);
        if (n < 0 && retry_read()) continue;
        if (n < 0 && copied == 0 &&
            (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
             errno == EBADF)) {
            return copy_result::unsupported;  // a device, another file system, an old kernel
        }
        if (n <= 0) {
            // The system does not say which side failed: a bad sector of the firmware
            // file fails a plain read there too.
            const bool read_side = n == 0 || !readable_at(fd_of(from.handle_), in_offset);
            // The piece that failed never counts: cut the file back to the whole pieces.
            const std::uint64_t keep = written_ + copied / chunk * chunk;
            const bool cut = ::ftruncate(fd_of(handle_), static_cast<off_t>(keep)) == 0 &&
                             ::lseek(fd_of(handle_), static_cast<off_t>(keep), SEEK_SET) >= 0;
            written_ = keep;
            return read_side && cut ? copy_result::read_failed : copy_result::write_failed;
        }
        copied += static_cast<std::size_t>(n);
    }
    written_ += size;
    return copy_result::done;
#else
    (void)from;
    (void)position;
    (void)size;
    (void)chunk;
    return copy_result::unsupported;
#endif
}

console_output::console_output() : console_output(STDOUT_FILENO) {}

console_output::console_output(int descriptor)
    : descriptor_(descriptor), interactive_(::isatty(descriptor) == 1) {
    struct stat st {};
    pipe_ = ::fstat(descriptor, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
}

// The write end of a pipe whose reader closed it polls as POLLERR, a socket whose peer
// left as POLLHUP; asking for no events still reports both.
bool console_output::reader_gone() {
    if (failure_ == failure_kind::broken_pipe) return true;
    if (!pipe_ || failure_ != failure_kind::none) return false;
    pollfd out{descriptor_, 0, 0};
    if (::poll(&out, 1, 0) != 1 || (out.revents & (POLLERR | POLLHUP)) == 0) return false;
    failure_ = failure_kind::broken_pipe;
    return true;
}

bool console_output::write(const void* bytes, std::size_t size) {
    if (failure_ != failure_kind::none) return false;
    const int error = write_console(descriptor_, bytes, size);
    if (error == 0) return true;
    error_number_ = error;
    failure_ = error == EPIPE   ? failure_kind::broken_pipe
               : error == EINTR ? failure_kind::interrupted
                                : failure_kind::error;
    return false;
}

std::string console_output::failure_reason() const {
    return failure_ == failure_kind::error ? std::strerror(error_number_) : "";
}

error_output::error_output() : error_output(STDERR_FILENO) {}

error_output::error_output(int descriptor)
    : descriptor_(descriptor), terminal_(::isatty(descriptor) == 1) {}

bool error_output::write(const void* bytes, std::size_t size) {
    return write_console(descriptor_, bytes, size) == 0;
}

std::size_t usable_processors() {
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<std::size_t>(n);
    }
#endif
    const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<std::size_t>(n) : 1;
}

void reserve_standard_descriptors() {
    // A descriptor 0, 1 or 2 the tool was started without would otherwise be taken by the
    // next file it opens, and the report would go into that file. Opened for reading, the
    // stand-in makes every write to it fail as a closed descriptor does.
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int stand_in = ::open("/dev/null", O_RDONLY);
        if (stand_in >= 0 && stand_in != fd) ::close(stand_in);
    }
}

void reserve_descriptor_room(int descriptors) {
    // The kernel grows a process's table of descriptors as files are opened, and while
    // threads share it each growth waits for every processor to pass a quiescent state,
    // milliseconds on a guest, with every thread that opens or closes a file held up
    // behind it. Grown here, before any thread starts, it costs nothing of the kind.
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return;
    if (limit.rlim_cur <= 3) return;
    const rlim_t highest = limit.rlim_cur - 1;
    const int wanted =
        static_cast<rlim_t>(descriptors) < highest ? descriptors : static_cast<int>(highest);
    const int probe = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, wanted);
    if (probe >= 0) ::close(probe);
}

std::size_t open_files_limit() {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
    return static_cast<std::size_t>(limit.rlim_cur);
}

file_identity identity_of(const char* path) {
    struct stat st {};
    if (::stat(path, &st) != 0) return {};
    return identity_from(st, static_cast<std::uint64_t>(st.st_size));
}

bool remove_file(const char* path) {
    return ::unlink(path) == 0;
}

std::vector<std::string> command_line_arguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

std::string console_text(const char* utf8) {
    return utf8;
}

}  // namespace zorvane::platform
