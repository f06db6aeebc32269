// The temporary file on POSIX systems: made with mkstemp and unlinked at once.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

#include "platform/scratch_file.h"

namespace zorvane::platform {
namespace {

// TMPDIR as the person set it, or the place used when it is not set.
std::string folder() {
    const char* dir = std::getenv("TMPDIR");
    return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

std::string folder_words() {
    const char* dir = std::getenv("TMPDIR");
    if (dir == nullptr || *dir == '\0') return "TMPDIR (not set, so /tmp)";
    return std::string("TMPDIR ") + dir;
}

}  // namespace

scratch_file::~scratch_file() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

bool scratch_file::fail(int error) {
    if (failure_.empty()) failure_ = folder_words() + ": " + std::generic_category().message(error);
    return false;
}

bool scratch_file::make() {
    std::string name = folder() + "/zorvane-waiting-XXXXXX";
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return fail(errno);
    ::unlink(name.c_str());
    handle_ = fd;
    return true;
}

namespace {

// All `size` bytes at `position`, through pread or pwrite, however many calls it takes;
// the error that stopped it, or 0.
template <typename Bytes, typename Transfer>
int whole(int fd, std::uint64_t position, Bytes* at, std::size_t size, Transfer transfer) {
    while (size > 0) {
        const ssize_t n = transfer(fd, at, size, static_cast<off_t>(position));
        if (n < 0 && errno == EINTR) continue;
        // A write that takes nothing is a full file system that said so quietly.
        if (n == 0) return ENOSPC;
        if (n < 0) return errno;
        at += n;
        size -= static_cast<std::size_t>(n);
        position += static_cast<std::uint64_t>(n);
    }
    return 0;
}

}  // namespace

bool scratch_file::write_at(std::uint64_t position, const void* bytes, std::size_t size) {
    if (!failure_.empty()) return false;
    if (handle_ < 0 && !make()) return false;
    const int error =
        whole(static_cast<int>(handle_), position, static_cast<const char*>(bytes), size, ::pwrite);
    return error == 0 || fail(error);
}

bool scratch_file::read_at(std::uint64_t position, void* into, std::size_t size) {
    if (!failure_.empty()) return false;
    if (handle_ < 0) return fail(EBADF);
    const int error =
        whole(static_cast<int>(handle_), position, static_cast<char*>(into), size, ::pread);
    // A read past what was written means bytes were lost on the way; say it as the
    // system would of a file cut short.
    return error == 0 || fail(error == ENOSPC ? EIO : error);
}

}  // namespace zorvane::platform
