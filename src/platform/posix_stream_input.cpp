// Reading a list on Linux and other POSIX systems.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/interrupt.h"
#include "platform/stream_input.h"

namespace zorvane::platform {
namespace {

constexpr int stop_check_ms = 50;

// A pipe's 64 KiB buffer costs a system call and a wake-up per 64 KiB; a larger one lets
// the writer run ahead. Refused quietly where not a pipe or over the system's limit.
void widen_pipe(int fd) {
#ifdef F_SETPIPE_SZ
    ::fcntl(fd, F_SETPIPE_SZ, 1024 * 1024);
#else
    (void)fd;
#endif
}

}  // namespace

namespace {

// Opening a FIFO waits for its writer, and a request to stop would not end that wait. On
// Linux a FIFO opened without waiting shows no data and no hang-up until a writer came
// and went, so the reads' wait (which sees a request to stop) does the waiting instead.
int open_flags(const char* path) {
#ifdef __linux__
    struct stat st {};
    if (::stat(path, &st) == 0 && S_ISFIFO(st.st_mode)) return O_RDONLY | O_CLOEXEC | O_NONBLOCK;
#else
    (void)path;
#endif
    return O_RDONLY | O_CLOEXEC;
}

}  // namespace

bool stream_input::open(const char* path, std::string& reason) {
    close();
    const int fd = ::open(path, open_flags(path));
    if (fd < 0) {
        reason = std::generic_category().message(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        reason = std::generic_category().message(EISDIR);
        ::close(fd);
        return false;
    }
    widen_pipe(fd);
    handle_ = fd;
    owned_ = true;
    failed_ = false;
    return true;
}

void stream_input::open_standard_input() {
    close();
    widen_pipe(STDIN_FILENO);
    handle_ = STDIN_FILENO;
    owned_ = false;
    failed_ = false;
}

void stream_input::close() {
    if (handle_ >= 0 && owned_) ::close(static_cast<int>(handle_));
    handle_ = -1;
    owned_ = false;
}

// A writer that holds the stream open and sends nothing must not keep a request to stop
// waiting: the signal may reach any thread but this one, so the wait looks at the flag
// every so often. A stopped stream ends like one that ended, and the run sees why.
std::size_t stream_input::read(std::uint8_t* into, std::size_t size) {
    if (handle_ < 0) return 0;
    const int fd = static_cast<int>(handle_);
    for (;;) {
        if (interrupted()) return 0;
        pollfd ready{fd, POLLIN, 0};
        const int polled = ::poll(&ready, 1, stop_check_ms);
        if (polled == 0 || (polled < 0 && errno == EINTR)) continue;
        const ssize_t n = ::read(fd, into, size);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n < 0) {
            failed_ = true;
            return 0;
        }
        return static_cast<std::size_t>(n);
    }
}

standard_input_kind standard_input_is() {
    struct stat st {};
    if (::fstat(STDIN_FILENO, &st) == 0 && (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)))
        return standard_input_kind::file;
    if (::isatty(STDIN_FILENO) == 1) return standard_input_kind::terminal;
    return standard_input_kind::stream;
}

bool names_fifo(const char* path) {
    struct stat st {};
    return ::stat(path, &st) == 0 && S_ISFIFO(st.st_mode);
}

}  // namespace zorvane::platform
