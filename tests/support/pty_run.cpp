// Pseudo-terminal runner: wires the terminal and pipes, pumps output, signals, times out.
#include "support/pty_run.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <optional>
#include <stdexcept>

namespace zorvane::testing {

namespace {

namespace text {
// Runs one command in a new session on a pseudo-terminal and collects what it writes until it has
// exited and its output has ended. pty_run() opens the terminal and pipes and forks; the child
// turns into the command through become_command(), while the parent loops over polling, pumping
// and reaping. Each stream appends to one string of the result, and the same loop searches that
// text to decide when a signal is due. The parent must drop its copies of the child's descriptors
// before reading, or the output would never be seen to end.
constexpr const char* no_command = "pty_run: no command";
constexpr const char* no_pipe = "pty_run: pipe2 failed";
constexpr const char* no_terminal = "pty_run: openpty failed";
constexpr const char* no_fork = "pty_run: fork failed";
}  // namespace text

using steady = std::chrono::steady_clock;
// Bounds each poll, so signal times, the deadline and the child's exit are checked even while the
// command is silent.
constexpr int tick_ms = 10;
// How long output may stay open after the command exited (a descendant still holds it).
constexpr auto drain_grace = std::chrono::seconds(2);

// A descriptor of -1 marks a stream this run does not use, and the loop skips it.
struct stream {
    int fd = -1;
    std::string* into = nullptr;
    bool ended = false;  // kept open: closing the terminal's master would hang the command up
};

struct pipe_ends {
    int read = -1;
    int write = -1;
};

pipe_ends make_pipe() {
    int fds[2];
    // Close-on-exec keeps these ends out of the command; the copies dup2 makes onto the standard
    // descriptors lack the flag and survive.
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(text::no_pipe);
    return {fds[0], fds[1]};
}

void close_if_open(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Reads all that is there now; a terminal whose other side has closed reads as EIO.
void pump(stream& s) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(s.fd, buffer, sizeof buffer);
        if (n > 0) {
            s.into->append(buffer, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            // EAGAIN means empty for now but still open. It only occurs because pty_run() made the
            // descriptor non-blocking; otherwise this read would wait.
            s.ended = n == 0 || errno != EAGAIN;
            return;
        }
    }
}

// The bytes arrive as the command wrote them: no LF to CR LF translation, no echo.
void open_terminal(int& master, int& slave, unsigned short columns) {
    winsize size{};
    size.ws_row = 24;
    size.ws_col = columns;
    if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0)
        throw std::runtime_error(text::no_terminal);
    // Filled from the current settings, so only the two flags below change.
    termios mode{};
    ::tcgetattr(slave, &mode);
    mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    mode.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(slave, TCSANOW, &mode);
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
}

// Runs in the child and never returns. setsid() comes first because only a session leader can take
// a controlling terminal; it also makes the child's pid its process group id, which the parent's
// kill(-child) relies on. A failed chdir or exec ends in status 127 through _exit(), which skips
// the exit handlers and buffers copied from the parent.
[[noreturn]] void become_command(const pty_command& command, int slave, int out, int err,
                                 char** argv) {
    ::setsid();
    ::ioctl(slave, TIOCSCTTY, 0);
    const int null_input = ::open("/dev/null", O_RDONLY);
    ::dup2(null_input, STDIN_FILENO);
    ::dup2(command.stdout_on_pty ? slave : out, STDOUT_FILENO);
    ::dup2(command.stderr_on_pty ? slave : err, STDERR_FILENO);
    // Blocked and ignored signals are inherited through exec, so without this reset the command
    // might not react to the signal under test.
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) std::signal(s, SIG_DFL);
    if (::chdir(command.directory.c_str()) == 0) ::execvp(argv[0], argv);
    ::_exit(127);
}

// Searches all the text so far on each pass, so a match split between two reads is still found.
// Standard error on a pipe is not searched.
bool text_seen(const pty_result& result, const std::string& text) {
    return result.pty.find(text) != std::string::npos || result.out.find(text) != std::string::npos;
}

}  // namespace

pty_result pty_run(const pty_command& command) {
    if (command.argv.empty()) throw std::invalid_argument(text::no_command);
    // execvp wants writable char pointers. They point into these copies, which must stay unchanged
    // until the exec.
    std::vector<std::string> copies = command.argv;
    std::vector<char*> argv;
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);

    int master = -1;
    int slave = -1;
    open_terminal(master, slave, command.columns);
    pipe_ends out = command.stdout_on_pty ? pipe_ends{} : make_pipe();
    pipe_ends err = command.stderr_on_pty ? pipe_ends{} : make_pipe();
    // Closes at the exec, so the signal below never reaches a half-made child.
    pipe_ends exec_done = make_pipe();

    const pid_t child = ::fork();
    if (child == 0) become_command(command, slave, out.write, err.write, argv.data());
    // Without this the parent itself would hold the write ends open, and the wait on exec_done
    // below would never finish.
    for (int* fd : {&slave, &out.write, &err.write, &exec_done.write}) close_if_open(*fd);
    if (child < 0) {
        for (int* fd : {&master, &out.read, &err.read, &exec_done.read}) close_if_open(*fd);
        throw std::runtime_error(text::no_fork);
    }
    char ignored;
    // Nothing is ever written to this pipe: read returns 0 once the exec, or the child's exit,
    // closes the last write end.
    while (::read(exec_done.read, &ignored, 1) < 0 && errno == EINTR) {
    }
    close_if_open(exec_done.read);

    pty_result result;
    stream streams[] = {{master, &result.pty}, {out.read, &result.out}, {err.read, &result.err}};
    for (const stream& s : streams) {
        if (s.fd >= 0) ::fcntl(s.fd, F_SETFL, O_NONBLOCK);
    }

    const auto start = steady::now();
    const auto deadline = start + std::chrono::milliseconds(command.timeout_ms);
    const auto delay = std::chrono::milliseconds(command.signal.after_ms);
    std::optional<steady::time_point> signal_at;
    // With a text to wait for, the time stays unset until the text shows up. Text seen at 300 ms
    // with after_ms 50 makes the signal due at 350 ms.
    if (command.signal.after_text.empty()) signal_at = start + delay;
    std::optional<steady::time_point> reaped_at;
    int status = 0;
    for (;;) {
        const auto now = steady::now();
        // After reaping, the pid may belong to another process, so neither kill is tried any more.
        if (command.signal.number != 0 && !result.signal_sent && !reaped_at) {
            if (!signal_at && text_seen(result, command.signal.after_text)) signal_at = now + delay;
            if (signal_at && now >= *signal_at) {
                ::kill(-child, command.signal.number);
                result.signal_sent = true;
            }
        }
        if (!result.timed_out && !reaped_at && now >= deadline) {
            ::kill(-child, SIGKILL);
            result.timed_out = true;
        }
        // The child can be reaped only once, so reaped_at guards the call and status keeps its
        // value.
        if (!reaped_at && ::waitpid(child, &status, WNOHANG) == child) reaped_at = now;

        pollfd polled[3];
        nfds_t count = 0;
        for (const stream& s : streams) {
            if (s.fd >= 0 && !s.ended) polled[count++] = {s.fd, POLLIN, 0};
        }
        // Exit alone is not enough to stop, since output may still be buffered. If the streams end
        // first, the poll on no descriptors merely sleeps for a tick.
        if (reaped_at && (count == 0 || now - *reaped_at > drain_grace)) break;
        ::poll(polled, count, tick_ms);
        // The poll results need no checking: a non-blocking read of a quiet stream returns at
        // once.
        for (stream& s : streams) {
            if (s.fd >= 0 && !s.ended) pump(s);
        }
    }
    for (stream& s : streams) close_if_open(s.fd);
    // Only one of these two applies; the other field keeps its default of -1 or 0.
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.killed_by = WTERMSIG(status);
    return result;
}

}  // namespace zorvane::testing
