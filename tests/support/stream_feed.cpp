// The writer runs on a thread of its own while this one drains the tool's output, so
// neither side can stall the other however the tool interleaves reading and writing.
#include "support/stream_feed.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "support/run_tool.h"

namespace zorvane::testing {
namespace {

using namespace std::chrono_literals;

// Index 0 is the read end and 1 the write end. After start_tool() the test holds just the read
// ends, which collect() drains.
struct child_pipes {
    int out[2];
    int err[2];
};

// Forks and executes the tool; a negative `input` leaves standard input as inherited. A failed
// chdir or exec shows up as exit status 127, not as an exception.
pid_t start_tool(const std::string& directory, const std::vector<std::string>& args, int input,
                 const std::string& tmpdir, child_pipes& pipes) {
    // Close-on-exec removes the child's spare pipe ends at exec, while the dup2() copies on the
    // standard descriptors stay open.
    if (::pipe2(pipes.out, O_CLOEXEC) != 0 || ::pipe2(pipes.err, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    std::vector<std::string> command = tool_command(args);
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork");
    if (child == 0) {
        if (input >= 0) ::dup2(input, STDIN_FILENO);
        ::dup2(pipes.out[1], STDOUT_FILENO);
        ::dup2(pipes.err[1], STDERR_FILENO);
        if (::chdir(directory.c_str()) != 0) ::_exit(127);
        if (!tmpdir.empty()) ::setenv("TMPDIR", tmpdir.c_str(), 1);
        std::vector<char*> argv;
        for (std::string& a : command) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(pipes.out[1]);
    ::close(pipes.err[1]);
    // The write ends above had to be closed here too: while this process held one, collect() would
    // never see the end of that output.
    return child;
}

// Reads both outputs to their ends, then waits for the tool.
tool_streams collect(pid_t child, child_pipes& pipes) {
    tool_streams result;
    // poll() skips negative descriptors, and the loop runs until both are negative, so one output
    // can end well before the other.
    pollfd fds[2] = {{pipes.out[0], POLLIN, 0}, {pipes.err[0], POLLIN, 0}};
    std::string* const into[2] = {&result.out, &result.err};
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        if (::poll(fds, 2, -1) < 0) continue;
        for (int k = 0; k < 2; ++k) take_output(fds[k], *into[k]);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // Death by a signal maps to 128 plus its number, as in a shell: SIGKILL (9) gives 137.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

// Waits (a while at most) until the reader has taken every byte written so far.
void wait_drained(int fd, const std::atomic<bool>& exited) {
    for (int i = 0; i < 10000 && !exited; ++i) {
        int queued = 0;
        // FIONREAD counts the bytes still unread in the pipe. Zero means that the reader has taken
        // them, not that it has finished working on them.
        if (::ioctl(fd, FIONREAD, &queued) != 0 || queued == 0) return;
        std::this_thread::sleep_for(1ms);
    }
}

// A FIFO opens for writing only once the tool has opened it for reading; a tool that
// never does must not hang the test.
int open_fifo_writer(const std::string& path, const std::atomic<bool>& exited) {
    while (!exited) {
        // Without a reader, a non-blocking open fails with ENXIO instead of waiting, so `exited`
        // can be checked between tries. The flag is cleared once open, because feed() needs writes
        // that block on a full pipe; EAGAIN would end the feed early.
        const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            ::fcntl(fd, F_SETFL, 0);
            return fd;
        }
        if (errno != ENXIO) return -1;
        std::this_thread::sleep_for(1ms);
    }
    return -1;
}

// Owns `fd`, and closing it is what gives the tool its end of input. at_stop runs on this writer
// thread, and only if stop_at lies between 1 and bytes.size(), as the check follows a successful
// write.
void feed(int fd, const std::string& bytes, const feed_plan& plan, pid_t tool,
          const std::atomic<bool>& exited) {
    std::size_t written = 0;
    bool stopped = false;
    while (written < bytes.size() && !stopped) {
        std::size_t size = bytes.size() - written;
        if (plan.piece != 0) size = std::min(size, plan.piece);
        // Cuts the write so that it ends exactly on stop_at: with piece 4096 and stop_at 5000, the
        // writes are 4096 and then 904 bytes.
        if (plan.at_stop && written < plan.stop_at) size = std::min(size, plan.stop_at - written);
        const ssize_t n = ::write(fd, bytes.data() + written, size);
        // With SIGPIPE ignored by run_tool_fed(), a tool that stops reading early causes a plain
        // EPIPE error here, which ends the feed quietly.
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            break;
        }
        written += static_cast<std::size_t>(n);
        if (plan.at_stop && written == plan.stop_at) {
            wait_drained(fd, exited);
            stopped = !plan.at_stop(tool);
        }
        if (plan.pause_ms != 0 && written < bytes.size())
            std::this_thread::sleep_for(std::chrono::milliseconds(plan.pause_ms));
    }
    // A tool that does not end while its input is held open is killed, so that the
    // test fails (with 137) rather than hangs.
    for (int waited = 0; stopped && !exited; ++waited) {
        // Equality sends the signal once; the loop then goes on until collect() has reaped the
        // tool and `exited` is set.
        if (waited == 10000) ::kill(tool, SIGKILL);
        std::this_thread::sleep_for(1ms);
    }
    ::close(fd);
}

// Only an argument that is exactly "{in}" is replaced; "--file={in}" would pass through unchanged.
std::string replaced(const std::string& arg, const std::string& input) {
    return arg == "{in}" ? input : arg;
}

}  // namespace

tool_streams run_tool_fed(const std::string& directory, std::vector<std::string> args,
                          const std::string& bytes, const feed_plan& plan) {
    // The disposition is process-wide, so it covers the writer thread, and the tool also starts
    // with SIGPIPE ignored, since exec keeps that setting.
    const auto old_handler = std::signal(SIGPIPE, SIG_IGN);
    std::atomic<bool> exited{false};
    child_pipes pipes{};
    tool_streams result;
    if (plan.way == feed_way::standard_input) {
        int in[2];
        // Close-on-exec matters for in[1]: a copy left open in the tool would keep it from ever
        // seeing the end of its own input.
        if (::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        for (std::string& a : args) a = replaced(a, "-");
        const pid_t child = start_tool(directory, args, in[0], plan.tmpdir, pipes);
        ::close(in[0]);
        std::thread writer([&] { feed(in[1], bytes, plan, child, exited); });
        result = collect(child, pipes);
        // Must be set before the join, because the writer's waiting loops end on it.
        exited = true;
        writer.join();
    } else {
        // Declared outside the thread's lifetime, so the FIFO's directory is removed only after
        // the writer has been joined.
        const temp_dir place;
        const std::string fifo = place.file("stream");
        if (::mkfifo(fifo.c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
        for (std::string& a : args) a = replaced(a, fifo);
        const pid_t child = start_tool(directory, args, -1, plan.tmpdir, pipes);
        std::thread writer([&] {
            const int fd = open_fifo_writer(fifo, exited);
            if (fd >= 0) feed(fd, bytes, plan, child, exited);
        });
        result = collect(child, pipes);
        exited = true;
        writer.join();
    }
    std::signal(SIGPIPE, old_handler);
    return result;
}

// Needs no writer thread, as the data is already behind `input`. The caller's descriptor is not
// closed here.
tool_streams run_tool_on_descriptor(const std::string& directory,
                                    const std::vector<std::string>& args, int input,
                                    const std::string& tmpdir) {
    child_pipes pipes{};
    const pid_t child = start_tool(directory, args, input, tmpdir, pipes);
    return collect(child, pipes);
}

}  // namespace zorvane::testing
