// Starts, waits for and tears down zorvane-faultfs and zorvane-latencyfs mounts.
#include "support/fuse_mount.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "support/command.h"

namespace zorvane::testing {

namespace {

namespace text {
constexpr const char* no_faultfs =
    "zorvane-faultfs and zorvane-latencyfs were not built (libfuse3 development files missing)";
constexpr const char* no_dev_fuse = "cannot open /dev/fuse: ";
constexpr const char* no_fusermount = "neither root nor fusermount3 on PATH";
constexpr const char* exited_early = "zorvane-faultfs exited before the mount appeared, status ";
constexpr const char* no_mount_point = "cannot make a mount point like ";
constexpr const char* never_appeared = "zorvane-faultfs mount did not appear within 10 s: ";
constexpr const char* latency_exited_early =
    "zorvane-latencyfs exited before the mount appeared, status ";
constexpr const char* latency_never_appeared =
    "zorvane-latencyfs mount did not appear within 10 s: ";
}  // namespace text

// The poll counts below are multiples of this interval, so changing it alone also moves both
// timeouts and makes the 10 s quoted in the messages untrue.
constexpr auto poll_interval = std::chrono::milliseconds(10);
constexpr int appear_polls = 1000;  // 10 s
constexpr int exit_polls = 500;     // 5 s

#ifdef ZORVANE_FAULTFS
constexpr const char* faultfs_binary = ZORVANE_FAULTFS;
#else
// Null marks a server that was not built. It has to be checked before a command line is made,
// because constructing a std::string from a null pointer is undefined.
constexpr const char* faultfs_binary = nullptr;
#endif
#ifdef ZORVANE_LATENCYFS
constexpr const char* latencyfs_binary = ZORVANE_LATENCYFS;
#else
constexpr const char* latencyfs_binary = nullptr;
#endif

// Options come first, then the backing file and the mount point. A failing span {4096, 8192}
// becomes "--fail 4096:8192", end exclusive; a zero delay or an empty name adds no option, which
// leaves the server its own default.
std::vector<std::string> faultfs_command(const std::string& backing, const faultfs_options& options,
                                         const std::string& directory) {
    std::vector<std::string> argv{faultfs_binary};
    for (const byte_span& span : options.failing) {
        argv.insert(argv.end(),
                    {"--fail", std::to_string(span.start) + ":" + std::to_string(span.end)});
    }
    if (options.delay_ms > 0)
        argv.insert(argv.end(), {"--delay-ms", std::to_string(options.delay_ms)});
    if (!options.name.empty()) argv.insert(argv.end(), {"--name", options.name});
    argv.insert(argv.end(), {backing, directory});
    return argv;
}

// The server dies with the test process, so a crashed test leaves no live mount behind.
pid_t start_server(std::vector<std::string> argv) {
    // The pointers refer into the strings of argv, a copy owned by this call, and end with the
    // null execv requires. They are built before the fork, so the child has nothing left to
    // allocate.
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child != 0) return child;
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // A parent that died before prctl took effect would never trigger the death signal; the
    // changed parent pid reveals that case.
    if (::getppid() != parent) ::_exit(127);
    const int null_input = ::open("/dev/null", O_RDONLY);
    ::dup2(null_input, STDIN_FILENO);
    ::execv(args[0], args.data());
    ::_exit(127);
}

// Waits up to polls times 10 ms without blocking in waitpid. Once this returns true the pid has
// been collected and must not be signalled again.
bool reaped(pid_t server, int polls) {
    for (int i = 0; i < polls; ++i) {
        int status = 0;
        if (::waitpid(server, &status, WNOHANG) == server) return true;
        std::this_thread::sleep_for(poll_interval);
    }
    return false;
}

// Root can unmount directly; other users go through the fusermount3 helper. Both detach lazily, so
// files still open do not block it.
void detach_mount(const std::string& directory) {
    if (::geteuid() == 0) {
        ::umount2(directory.c_str(), MNT_DETACH);
        return;
    }
    run_command({"fusermount3", "-u", "-z", directory});
}

std::string new_mount_point() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zorvane-fuse-XXXXXX").string();
    // mkdtemp replaces the six X characters inside the string itself, so pattern holds the real
    // directory name afterwards.
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error(text::no_mount_point + pattern);
    return pattern;
}

// The server unmounts itself on SIGTERM; the lazy detach covers a server that had to be killed.
void stop_server(pid_t& server, const std::string& directory) {
    // The guard matters: kill with -1 would signal every process the user may signal.
    if (server > 0) {
        ::kill(server, SIGTERM);
        if (!reaped(server, exit_polls)) {
            ::kill(server, SIGKILL);
            ::waitpid(server, nullptr, 0);
        }
        server = -1;
    }
    // rmdir doubles as the check for a leftover mount, since a directory still mounted on cannot
    // be removed.
    if (::rmdir(directory.c_str()) == 0) return;
    detach_mount(directory);
    ::rmdir(directory.c_str());
}

// A mount point is mounted once it lies on another device than the directory holding it.
bool mounted_at(const std::string& directory) {
    struct stat here {};
    struct stat above {};
    const std::string parent = std::filesystem::path(directory).parent_path().string();
    // A failed stat counts as not mounted yet, so the caller's loop simply polls again.
    return ::stat(directory.c_str(), &here) == 0 && ::stat(parent.c_str(), &above) == 0 &&
           here.st_dev != above.st_dev;
}

}  // namespace

bool fuse_available(std::string& why) {
    if (faultfs_binary == nullptr || latencyfs_binary == nullptr) {
        why = text::no_faultfs;
        return false;
    }
    // Opening the device tests permission as well as presence.
    const int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        why = std::string(text::no_dev_fuse) + std::strerror(errno);
        return false;
    }
    ::close(fd);
    // A helper that cannot be started gives status -1, so a missing fusermount3 is caught here
    // too.
    if (::geteuid() != 0 && run_command({"fusermount3", "--version"}).status != 0) {
        why = text::no_fusermount;
        return false;
    }
    return true;
}

faulty_mount::faulty_mount(const std::string& backing, const faultfs_options& options) {
    if (faultfs_binary == nullptr) throw std::runtime_error(text::no_faultfs);
    directory_ = new_mount_point();
    // Must match the name the server picks: without the option, a backing file /data/disk.bin
    // appears as disk.bin under the mount point.
    const std::string name =
        options.name.empty() ? std::filesystem::path(backing).filename().string() : options.name;
    path_ = directory_ + "/" + name;

    server_ = start_server(faultfs_command(backing, options, directory_));
    for (int i = 0; i < appear_polls; ++i) {
        struct stat st {};
        // The new mount point starts empty, so the served file can be found only once the mount is
        // up.
        if (::stat(path_.c_str(), &st) == 0) return;
        int status = 0;
        if (::waitpid(server_, &status, WNOHANG) == server_) {
            // waitpid has already collected this process, so the pid is cleared before stop()
            // could signal it. Cleanup is explicit because a destructor does not run for an object
            // whose constructor throws.
            server_ = -1;
            stop();
            // This is the raw wait status, not the exit code: a failed execv, exiting with 127, is
            // reported as 32512.
            throw std::runtime_error(text::exited_early + std::to_string(status));
        }
        std::this_thread::sleep_for(poll_interval);
    }
    stop();
    throw std::runtime_error(text::never_appeared + path_);
}

faulty_mount::~faulty_mount() {
    stop();
}

void faulty_mount::stop() {
    stop_server(server_, directory_);
}

latency_mount::latency_mount(const std::string& backing, std::uint32_t delay_us) {
    if (latencyfs_binary == nullptr) throw std::runtime_error(text::no_faultfs);
    directory_ = new_mount_point();
    server_ = start_server(
        {latencyfs_binary, "--delay-us", std::to_string(delay_us), backing, directory_});
    for (int i = 0; i < appear_polls; ++i) {
        // The served tree has no file name known here to look for, so the change of device signals
        // readiness instead.
        if (mounted_at(directory_)) return;
        int status = 0;
        if (::waitpid(server_, &status, WNOHANG) == server_) {
            server_ = -1;
            stop_server(server_, directory_);
            throw std::runtime_error(text::latency_exited_early + std::to_string(status));
        }
        std::this_thread::sleep_for(poll_interval);
    }
    stop_server(server_, directory_);
    throw std::runtime_error(text::latency_never_appeared + directory_);
}

latency_mount::~latency_mount() {
    stop_server(server_, directory_);
}

}  // namespace zorvane::testing
