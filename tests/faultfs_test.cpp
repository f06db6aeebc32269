// The rigs for the end-to-end tests: faultfs fails exactly the reads it should and lets a
// signal cut a slow read short, a loop device reads back its file, and pty_run records
// what a command writes to its terminal.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "fixture/firmware_file.h"
#include "support/fuse_mount.h"
#include "support/loop_device.h"
#include "support/pty_run.h"
#include "support/run_tool.h"

namespace zorvane {
namespace {

// Exercises the helpers that other tests rely on, using real mounts, block devices, processes and
// terminals. The file system and loop tests write a known backing file, read it through the mount
// or device with a single pread, and compare the result with the matching slice of the original
// bytes. The terminal tests run short shell scripts and check where their output went and how they
// ended. Tests that need FUSE or a loop device begin with a requirement check.
constexpr std::size_t backing_size = 64 * 1024;

fixture::file_bytes backing_bytes() {
    return fixture::firmware_file(backing_size, 7).bytes();
}

// Builds what a correct read should return, including at the end of the file. An offset at or past
// the end gives an empty string, and a size reaching past it is cut to the bytes that remain.
std::string slice(const fixture::file_bytes& bytes, std::size_t offset, std::size_t size) {
    if (offset >= bytes.size()) return {};
    const std::size_t n = std::min(size, bytes.size() - offset);
    return std::string(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                       bytes.begin() + static_cast<std::ptrdiff_t>(offset + n));
}

// An error of 0 with no bytes means a read at the end of the file, not a failure.
struct read_outcome {
    int error = 0;  // errno when the read failed
    std::string bytes;
};

read_outcome read_at(const std::string& path, std::uint64_t offset, std::size_t size) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {errno, {}};
    std::string buffer(size, '\0');
    // A single pread with no retry, so that an error, an interruption or a short count reaches the
    // test as the kernel reported it.
    const ssize_t n = ::pread(fd, buffer.data(), size, static_cast<off_t>(offset));
    // Saved before the close, which may overwrite errno.
    const int error = errno;
    ::close(fd);
    if (n < 0) return {error, {}};
    // Drops the zero padding after a short read, which would otherwise make the comparison fail.
    buffer.resize(static_cast<std::size_t>(n));
    return {0, buffer};
}

TEST(FaultFs, ServesTheBackingFileReadOnlyUnderItsName) {
    ZORVANE_NEED_FUSE();
    const testing::temp_dir dir;
    dir.write("backing.bin", backing_bytes());
    // The braces give the failing ranges, the delay in milliseconds and the served name. Here
    // nothing fails or waits, and only the name differs from the backing file's.
    const testing::faulty_mount mount(dir.file("backing.bin"), {{}, 0, "disk.img"});

    EXPECT_EQ(mount.path(), mount.directory() + "/disk.img");
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(mount.directory()))
        names.push_back(entry.path().filename().string());
    // The directory iterator leaves out the dot entries, so the served file must be the only name.
    EXPECT_EQ(names, std::vector<std::string>{"disk.img"});
    struct stat st {};
    ASSERT_EQ(::stat(mount.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_size, static_cast<off_t>(backing_size));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0444u);
    // Opening for writing has to fail at the open itself, before any data could be written.
    EXPECT_LT(::open(mount.path().c_str(), O_RDWR | O_CLOEXEC), 0);
}

TEST(FaultFs, FailsExactlyTheReadsThatTouchAFailingRange) {
    ZORVANE_NEED_FUSE();
    const testing::temp_dir dir;
    const fixture::file_bytes bytes = backing_bytes();
    dir.write("backing.bin", bytes);
    // The first range covers several reads, and the second is a single byte, 20000, which checks
    // that neither neighbour is affected.
    const testing::faulty_mount mount(dir.file("backing.bin"),
                                      {{{4096, 8192}, {20000, 20001}}, 0, ""});
    struct read_case {
        std::uint64_t offset;
        std::size_t size;
        int error;
    };
    // The cases sit on both sides of each boundary. A read of 512 at 3584 ends at 4096 and
    // succeeds, while 2 bytes at 4095 include byte 4096 and fail. Reading the whole file fails as
    // one request. A read at the very end returns no error and no bytes.
    const read_case cases[] = {
        {0, 512, 0},
        {3584, 512, 0},
        {8192, 512, 0},
        {4096, 512, EIO},
        {4095, 2, EIO},
        {8191, 1, EIO},
        {6000, 10, EIO},
        {19999, 1, 0},
        {20000, 1, EIO},
        {20001, 512, 0},
        {0, backing_size, EIO},
        {backing_size - 512, 512, 0},
        {backing_size, 512, 0},
    };
    for (const read_case& c : cases) {
        SCOPED_TRACE("pread of " + std::to_string(c.size) + " at " + std::to_string(c.offset));
        const read_outcome got = read_at(mount.path(), c.offset, c.size);
        EXPECT_EQ(got.error, c.error);
        if (c.error == 0) {
            EXPECT_EQ(got.bytes, slice(bytes, c.offset, c.size));
        }
    }
}

TEST(FaultFs, SlowReadsStillReturnTheBackingBytes) {
    ZORVANE_NEED_FUSE();
    const testing::temp_dir dir;
    const fixture::file_bytes bytes = backing_bytes();
    dir.write("backing.bin", bytes);
    const testing::faulty_mount mount(dir.file("backing.bin"), {{}, 30, ""});
    // Each offset pays its own 30 ms delay. The last read ends at 64096, still inside the 65536
    // bytes, so all three return a full 4096.
    for (const std::uint64_t offset : {0u, 512u, 60000u}) {
        EXPECT_EQ(read_at(mount.path(), offset, 4096).bytes, slice(bytes, offset, 4096));
    }
}

// An empty handler is needed because a signal set to SIG_IGN would be discarded without
// interrupting the read, and the default action of SIGUSR1 would kill the reader.
void ignore_signal(int) {}

// A reader blocked in a very slow read gets a signal: the read must end with EINTR rather
// than wait out the delay, or a tool reading slow media could not be stopped.
TEST(FaultFs, ASignalCutsASlowReadShort) {
    ZORVANE_NEED_FUSE();
    const testing::temp_dir dir;
    dir.write("backing.bin", backing_bytes());
    // The 5-second delay is long enough for the signals to arrive while the read is still waiting.
    const testing::faulty_mount mount(dir.file("backing.bin"), {{}, 5000, ""});

    // Blocked until the reader has its handler, so no signal can kill it outright.
    sigset_t usr1, previous;
    ::sigemptyset(&usr1);
    ::sigaddset(&usr1, SIGUSR1);
    ::sigprocmask(SIG_BLOCK, &usr1, &previous);
    // The child inherits the blocked mask, so a signal sent early stays pending until the child
    // has installed its handler and unblocks it.
    const pid_t reader = ::fork();
    if (reader == 0) {
        struct sigaction action {};
        action.sa_handler = ignore_signal;  // no SA_RESTART: the read sees the signal
        ::sigaction(SIGUSR1, &action, nullptr);
        ::sigprocmask(SIG_UNBLOCK, &usr1, nullptr);
        // The child reports through its exit status, since a test failure recorded in it would not
        // reach the parent. It leaves with _exit, which skips the exit handlers and buffers copied
        // from the parent.
        const read_outcome got = read_at(mount.path(), 0, 512);
        ::_exit(got.error == EINTR ? 0 : got.error == 0 ? 1 : 2);
    }
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);
    ASSERT_GT(reader, 0);

    // Repeated, as the first signal may land before the read has started.
    int status = 0;
    // waitpid returns 0 while the child is still running, so the loop ends as soon as it has
    // exited. The 750 rounds of 20 ms give about 15 seconds, well over the 5-second delay, so a
    // read that ignores the signals can finish and be reported as status 1.
    for (int i = 0; i < 750 && ::waitpid(reader, &status, WNOHANG) == 0; ++i) {
        ::kill(reader, SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(WIFEXITED(status)) << "reader still blocked or killed, status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the read waited out the delay; 2: another error";
}

TEST(LoopDevice, ReadsBackTheFileThroughTheBlockDevice) {
    ZORVANE_NEED_LOOP();
    const testing::temp_dir dir;
    const fixture::file_bytes bytes = backing_bytes();
    dir.write("backing.bin", bytes);
    const testing::loop_device device(dir.file("backing.bin"));

    struct stat st {};
    ASSERT_EQ(::stat(device.path().c_str(), &st), 0);
    // Shows that the path is a block device and not just the backing file under another name.
    EXPECT_TRUE(S_ISBLK(st.st_mode));
    const int fd = ::open(device.path().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // stat does not give the capacity of a block device, so the size is taken by seeking to its
    // end.
    EXPECT_EQ(::lseek(fd, 0, SEEK_END), static_cast<off_t>(backing_size));
    ::close(fd);
    // Asks for 512 bytes more than the device holds. The read must stop at the device's end and
    // return exactly the file's bytes.
    EXPECT_EQ(read_at(device.path(), 0, backing_size + 512).bytes, slice(bytes, 0, backing_size));
}

// Says which of its outputs are terminals, with a carriage return and an escape sequence.
constexpr const char* report_terminals =
    "if test -t 1; then printf 'out:tty\\n'; else printf 'out:pipe\\n'; fi; "
    "if test -t 2; then printf 'err:tty\\r\\033[K\\n' >&2; else printf 'err:pipe\\n' >&2; fi";

TEST(PtyRun, WiresEachOutputToTheTerminalOrAPipeAndKeepsRawBytes) {
    struct wiring_case {
        bool stderr_on_pty;
        bool stdout_on_pty;
        const char* pty;
        const char* out;
        const char* err;
    };
    // Covers stderr alone on the terminal, both outputs on it, and neither. When both share it,
    // the texts appear in the order written. The expected terminal text has plain line feeds, so
    // the pty must not turn them into carriage return and line feed pairs.
    const wiring_case cases[] = {
        {true, false, "err:tty\r\033[K\n", "out:pipe\n", ""},
        {true, true, "out:tty\nerr:tty\r\033[K\n", "", ""},
        {false, false, "", "out:pipe\n", "err:pipe\n"},
    };
    const testing::temp_dir dir;
    for (const wiring_case& c : cases) {
        SCOPED_TRACE(std::string("stderr on pty ") + (c.stderr_on_pty ? "yes" : "no") +
                     ", stdout on pty " + (c.stdout_on_pty ? "yes" : "no"));
        testing::pty_command command;
        command.directory = dir.path();
        command.argv = {"sh", "-c", report_terminals};
        command.stderr_on_pty = c.stderr_on_pty;
        command.stdout_on_pty = c.stdout_on_pty;
        const testing::pty_result got = testing::pty_run(command);
        EXPECT_EQ(got.pty, c.pty);
        EXPECT_EQ(got.out, c.out);
        // Output sent to the terminal must not show up in the pipe as well, which is why the pipe
        // text is empty in those cases.
        EXPECT_EQ(got.err, c.err);
        EXPECT_EQ(got.exit_code, 0);
        EXPECT_FALSE(got.timed_out);
    }
}

TEST(PtyRun, SendsTheSignalOnceItsConditionHolds) {
    struct signal_case {
        const char* name;
        const char* script;
        testing::pty_signal signal;
    };
    // Each signal entry holds the number, the text to wait for and a delay in milliseconds. An
    // empty text leaves only the delay as the condition. With exec, sleep replaces the shell, so
    // the signal ends the process that was started and no shell remains to turn it into an exit
    // code.
    const signal_case cases[] = {
        {"text on the terminal", "printf ready >&2; exec sleep 30", {SIGINT, "ready", 0}},
        {"text on stdout", "printf ready; exec sleep 30", {SIGINT, "ready", 20}},
        {"a delay", "exec sleep 30", {SIGTERM, "", 50}},
    };
    const testing::temp_dir dir;
    for (const signal_case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::pty_command command;
        command.directory = dir.path();
        command.argv = {"sh", "-c", c.script};
        command.signal = c.signal;
        const testing::pty_result got = testing::pty_run(command);
        EXPECT_TRUE(got.signal_sent);
        // The process must have died from the very signal requested. Together with the timeout
        // check, this rules out the helper's own kill.
        EXPECT_EQ(got.killed_by, c.signal.number);
        EXPECT_FALSE(got.timed_out);
    }
}

TEST(PtyRun, KillsACommandThatOutlivesItsTimeout) {
    const testing::temp_dir dir;
    testing::pty_command command;
    command.directory = dir.path();
    command.argv = {"sh", "-c", "printf started >&2; exec sleep 30"};
    // The script never prints this text, so the signal condition cannot be met and only the
    // timeout can end the command.
    command.signal = {SIGINT, "never printed", 0};
    // Far below the 30 seconds of the sleep, so the command cannot finish by itself first.
    command.timeout_ms = 300;
    const testing::pty_result got = testing::pty_run(command);
    EXPECT_TRUE(got.timed_out);
    EXPECT_FALSE(got.signal_sent);
    // SIGKILL shows that the timeout ended the command, as the configured signal was SIGINT.
    EXPECT_EQ(got.killed_by, SIGKILL);
    // Output written before the kill must still be returned, so a timed-out command can be
    // diagnosed from what it printed.
    EXPECT_EQ(got.pty, "started");
}

}  // namespace
}  // namespace zorvane
