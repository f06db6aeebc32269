// Runs a helper program to completion with its output captured through one pipe.
#include "support/command.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zorvane::testing {

// Forks a child whose standard output and error share one pipe, reads that pipe to its end, and
// only then collects the exit status. Waiting first could hang, because a child that fills the
// pipe blocks until someone reads from it.
command_result run_command(const std::vector<std::string>& argv) {
    std::vector<std::string> copies = argv;
    std::vector<char*> args;
    for (std::string& a : copies) args.push_back(a.data());
    args.push_back(nullptr);

    command_result result;
    int fds[2];
    // args also holds the closing null, so a size below 2 means argv was empty.
    if (args.size() < 2 || ::pipe2(fds, O_CLOEXEC) != 0) return result;
    const pid_t child = ::fork();
    if (child == 0) {
        const int null_input = ::open("/dev/null", O_RDONLY);
        ::dup2(null_input, STDIN_FILENO);
        ::dup2(fds[1], STDOUT_FILENO);
        ::dup2(fds[1], STDERR_FILENO);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    if (child < 0) {
        ::close(fds[0]);
        return result;
    }
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) {
        result.output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A program that execvp could not start arrives here as 127.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace zorvane::testing
