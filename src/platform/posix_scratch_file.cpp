// The temporary file on POSIX systems: made with mkstemp and unlinked at once.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/scratch_file.h"

namespace zorvane::platform {

scratch_file::~scratch_file() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

bool scratch_file::make() {
    const char* dir = std::getenv("TMPDIR");
    std::string name = dir != nullptr && *dir != '\0' ? dir : "/tmp";
    name += "/zorvane-waiting-XXXXXX";
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return false;
    ::unlink(name.c_str());
    handle_ = fd;
    return true;
}

namespace {

// All `size` bytes at `position`, through pread or pwrite, however many calls it takes.
template <typename Bytes, typename Transfer>
bool whole(int fd, std::uint64_t position, Bytes* at, std::size_t size, Transfer transfer) {
    while (size > 0) {
        const ssize_t n = transfer(fd, at, size, static_cast<off_t>(position));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += n;
        size -= static_cast<std::size_t>(n);
        position += static_cast<std::uint64_t>(n);
    }
    return true;
}

}  // namespace

bool scratch_file::write_at(std::uint64_t position, const void* bytes, std::size_t size) {
    if (handle_ < 0 && !make()) return false;
    return whole(static_cast<int>(handle_), position, static_cast<const char*>(bytes), size,
                 ::pwrite);
}

bool scratch_file::read_at(std::uint64_t position, void* into, std::size_t size) {
    if (handle_ < 0) return false;
    return whole(static_cast<int>(handle_), position, static_cast<char*>(into), size, ::pread);
}

}  // namespace zorvane::platform
