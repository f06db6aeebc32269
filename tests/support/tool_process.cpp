// One child process with three pipes, served by poll() so that neither side can block the
// other however much the tool writes before it has read all of its input.
#include "support/tool_process.h"

#include "support/reachable_tool.h"
#include "support/run_tool.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>

namespace zorvane::testing {
namespace {

constexpr int cannot_start = 126;

[[noreturn]] void exec_tool(const std::string& directory, std::vector<std::string> command,
                            bool as_nobody) {
    if (::chdir(directory.c_str()) != 0) ::_exit(cannot_start);
    if (as_nobody) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(nobody_id) != 0 || ::setuid(nobody_id) != 0)
            ::_exit(cannot_start);
    }
    std::vector<char*> argv;
    for (std::string& a : command) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    // As another user, a tool that would not start says nothing about the tool.
    ::_exit(as_nobody ? cannot_start : 127);
}

void make_pipe(int (&fds)[2]) {
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
}

}  // namespace

void exec_tool_in(const std::string& directory, const std::vector<std::string>& args) {
    exec_tool(directory, tool_command(args), false);
}

std::vector<tool_streams> run_tools_at_once(const std::string& directory,
                                            const std::vector<std::vector<std::string>>& runs) {
    std::vector<pid_t> children;
    std::vector<std::string> errs;
    for (std::size_t r = 0; r < runs.size(); ++r) {
        errs.push_back(directory + "/.err-" + std::to_string(r));
        const pid_t child = ::fork();
        if (child == 0) {
            const int err = ::open(errs.back().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(err, 2);
            ::dup2(null, 1);
            exec_tool_in(directory, runs[r]);
        }
        children.push_back(child);
    }
    std::vector<tool_streams> ended(runs.size());
    for (std::size_t r = 0; r < runs.size(); ++r) {
        int status = 0;
        if (children[r] > 0 && ::waitpid(children[r], &status, 0) == children[r])
            ended[r].status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::ifstream err(errs[r], std::ios::binary);
        ended[r].err.assign(std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>());
        std::remove(errs[r].c_str());
    }
    return ended;
}

tool_streams run_tool_streams(const std::string& directory, const std::vector<std::string>& args,
                              const tool_input& input) {
    const bool as_nobody = input.as_nobody && ::geteuid() == 0;
    const std::vector<std::string> command = tool_command(args);
    // That user may not be able to enter the checkout, so it runs a copy.
    std::optional<reachable_tool> reachable;
    if (as_nobody) {
        reachable.emplace(command, command.size() - args.size() - 1);
        if (!reachable->ok()) return {"", reachable->reason(), cannot_start};
    }
    int in[2];
    int out[2];
    int err[2];
    make_pipe(in);
    make_pipe(out);
    make_pipe(err);
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork");
    if (child == 0) {
        ::dup2(in[0], STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        exec_tool(directory, reachable ? reachable->command() : command, as_nobody);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    // A tool that stops reading early must not kill the test with SIGPIPE.
    const auto old_handler = std::signal(SIGPIPE, SIG_IGN);
    ::fcntl(in[1], F_SETFL, O_NONBLOCK);
    tool_streams result;
    std::size_t written = 0;
    pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {in[1], POLLOUT, 0}};
    std::string* const into[2] = {&result.out, &result.err};
    if (input.stdin_bytes.empty()) {
        ::close(in[1]);
        fds[2].fd = -1;
    }
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        if (::poll(fds, 3, -1) < 0) continue;
        for (int k = 0; k < 2; ++k) take_output(fds[k], *into[k]);
        if (fds[2].fd < 0 || fds[2].revents == 0) continue;
        const ssize_t n =
            ::write(in[1], input.stdin_bytes.data() + written, input.stdin_bytes.size() - written);
        if (n > 0) written += static_cast<std::size_t>(n);
        if ((n < 0 && errno != EAGAIN) || written == input.stdin_bytes.size()) {
            ::close(in[1]);
            fds[2].fd = -1;
        }
    }
    if (fds[2].fd >= 0) ::close(in[1]);
    std::signal(SIGPIPE, old_handler);
    int status = 0;
    ::waitpid(child, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

void take_output(pollfd& output, std::string& into) {
    if (output.fd < 0 || output.revents == 0) return;
    char buffer[65536];
    const ssize_t n = ::read(output.fd, buffer, sizeof buffer);
    if (n > 0) {
        into.append(buffer, static_cast<std::size_t>(n));
        return;
    }
    ::close(output.fd);
    output.fd = -1;
}

}  // namespace zorvane::testing
