// A reader that leaves while the tool has nothing to write (`| head -1` on a big file
// without images) ends the run soon, quietly, status 0: the tool asks whether anyone
// still reads rather than scanning on until its next line would fail.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/run_tool.h"

namespace zorvane {
namespace {

using testing::temp_dir;

struct left_run {
    std::string first_line;
    std::string err;
    int status = -1;
    std::uint64_t bytes_read = 0;  // the tool's rchar from /proc, taken before it is reaped
};

std::uint64_t bytes_read_by(pid_t tool) {
    std::ifstream io("/proc/" + std::to_string(tool) + "/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value) {
        if (key == "rchar:") return value;
    }
    return 0;
}

// Runs the tool, reads its first line, closes the pipe and waits for its end. `input`
// (when not -1) becomes its standard input. A tool that never notices is killed after a
// minute, and then shows as status 137.
left_run leave_after_first_line(const std::string& directory, const std::vector<std::string>& args,
                                int input = -1) {
    int out[2];
    int err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return {};
    const std::vector<std::string> command = testing::tool_command(args);
    const pid_t tool = ::fork();
    if (tool == 0) {
        if (input >= 0) ::dup2(input, STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        if (::chdir(directory.c_str()) != 0) ::_exit(126);
        std::vector<char*> argv;
        for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    left_run r;
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n') r.first_line += c;
    ::close(out[0]);
    std::thread killer([tool] {
        for (int i = 0; i < 600; ++i) {
            siginfo_t info{};
            if (::waitid(P_PID, static_cast<id_t>(tool), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                info.si_pid == tool)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ::kill(tool, SIGKILL);
    });
    siginfo_t info{};
    ::waitid(P_PID, static_cast<id_t>(tool), &info, WEXITED | WNOWAIT);
    r.bytes_read = bytes_read_by(tool);
    killer.join();
    int status = 0;
    ::waitpid(tool, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    char buffer[4096];
    for (ssize_t n; (n = ::read(err[0], buffer, sizeof buffer)) > 0;)
        r.err.append(buffer, static_cast<std::size_t>(n));
    ::close(err[0]);
    return r;
}

constexpr std::uint64_t sparse_size = 32ull << 30;

TEST(ReaderGone, AReaderThatLeavesAfterTheFirstLineOfABigFileEndsTheScan) {
    const temp_dir dir;
    {
        const int fd = ::open(dir.file("empty.bin").c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(sparse_size)), 0);
        ::close(fd);
    }
    const struct {
        std::vector<std::string> args;
        std::string first_line;
    } cases[] = {
        {{"--json", "empty.bin"},
         "{\"type\":\"begin\",\"path\":\"empty.bin\",\"size\":34359738368}"},
        {{"empty.bin"}, "Zorvane v0.33a"},
        {{"empty.bin", "f2m"}, "Zorvane v0.33a"},
    };
    for (const auto& c : cases) {
        const left_run r = leave_after_first_line(dir.path(), c.args);
        std::string what;
        for (const std::string& a : c.args) what += a + " ";
        EXPECT_EQ(r.first_line, c.first_line) << what;
        EXPECT_EQ(r.status, 0) << what;
        EXPECT_EQ(r.err, "") << what;
        EXPECT_LT(r.bytes_read, sparse_size / 4) << what << ": scanned on for nobody";
    }
}

// A stream that never ends (a device read whole, `cat /dev/zero`): only the reader's
// going away can end the run.
TEST(ReaderGone, AReaderThatLeavesEndsARunOnAStreamThatNeverEnds) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--json", "-"}, std::vector<std::string>{"-"}}) {
        const temp_dir dir;
        int in[2];
        ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
        const auto old = std::signal(SIGPIPE, SIG_IGN);
        std::thread writer([&] {
            const std::string zeros(1 << 20, '\0');
            while (::write(in[1], zeros.data(), zeros.size()) > 0) {
            }
        });
        const left_run r = leave_after_first_line(dir.path(), args, in[0]);
        ::close(in[0]);
        writer.join();
        ::close(in[1]);
        std::signal(SIGPIPE, old);
        EXPECT_EQ(r.status, 0) << args[0];
        EXPECT_EQ(r.err, "") << args[0];
    }
}

}  // namespace
}  // namespace zorvane
