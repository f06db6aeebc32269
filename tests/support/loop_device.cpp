// Attaches and detaches loop devices through losetup.
#include "support/loop_device.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "support/command.h"

namespace zorvane::testing {

namespace {
namespace text {
// Checks whether loop devices can be used here and keeps one attached to a file for the lifetime
// of a loop_device. loop_available tests each need in turn and stops at the first one missing,
// with the reason in why. The constructor learns the device path from what losetup prints, and the
// destructor hands that same path back to detach it.
constexpr const char* needs_root = "loop devices need root";
constexpr const char* no_control = "cannot open /dev/loop-control: ";
constexpr const char* no_free = "/dev/loop-control has no free device: ";
constexpr const char* no_node = " is missing (a container without device nodes?)";
constexpr const char* no_losetup = "losetup is not on PATH";
constexpr const char* attach_failed = "losetup could not attach ";
}  // namespace text

std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}
}  // namespace

// Asks the kernel for a free device and checks its node exists, as losetup itself will.
bool loop_available(std::string& why) {
    if (::geteuid() != 0) {
        why = text::needs_root;
        return false;
    }
    const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    if (control < 0) {
        why = std::string(text::no_control) + std::strerror(errno);
        return false;
    }
    const int free_number = ::ioctl(control, LOOP_CTL_GET_FREE);
    // close may overwrite errno, so the ioctl's value is saved first for the message.
    const int error = errno;
    ::close(control);
    if (free_number < 0) {
        why = std::string(text::no_free) + std::strerror(error);
        return false;
    }
    // The ioctl returns only a number: 3 stands for /dev/loop3.
    const std::string node = "/dev/loop" + std::to_string(free_number);
    struct stat st {};
    if (::stat(node.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) {
        why = node + text::no_node;
        return false;
    }
    if (run_command({"losetup", "--version"}).status != 0) {
        why = text::no_losetup;
        return false;
    }
    return true;
}

loop_device::loop_device(const std::string& file) {
    const command_result attached =
        run_command({"losetup", "--find", "--show", "--read-only", file});
    path_ = trimmed(attached.output);
    // On success the trimmed output is the device path; on failure path_ holds losetup's message
    // instead, which goes into the exception. rfind from position 0 matches at the start only.
    if (attached.status != 0 || path_.rfind("/dev/", 0) != 0) {
        throw std::runtime_error(text::attach_failed + file + ": " + path_);
    }
}

loop_device::~loop_device() {
    run_command({"losetup", "--detach", path_});
}

}  // namespace zorvane::testing
