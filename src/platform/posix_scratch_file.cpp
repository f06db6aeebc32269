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

bool scratch_file::write_at(std::uint64_t position, const void* bytes, std::size_t size) {
    if (handle_ < 0 && !make()) return false;
    const auto* at = static_cast<const char*>(bytes);
    while (size > 0) {
        const ssize_t n =
            ::pwrite(static_cast<int>(handle_), at, size, static_cast<off_t>(position));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += n;
        size -= static_cast<std::size_t>(n);
        position += static_cast<std::uint64_t>(n);
    }
    return true;
}

bool scratch_file::read_at(std::uint64_t position, void* into, std::size_t size) {
    if (handle_ < 0) return false;
    auto* at = static_cast<char*>(into);
    while (size > 0) {
        const ssize_t n =
            ::pread(static_cast<int>(handle_), at, size, static_cast<off_t>(position));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += n;
        size -= static_cast<std::size_t>(n);
        position += static_cast<std::uint64_t>(n);
    }
    return true;
}

}  // namespace zorvane::platform
