// Standard output's failures told apart (a reader that left, a request to stop, a real
// error with the system's reason) and standard error's terminal test.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/interrupt.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>
#endif

namespace zorvane::platform {
namespace {

using failure = console_output::failure_kind;

#ifndef _WIN32
// Owns both ends of a pipe. A descriptor of -1 means already closed, so a test may close an end
// early, and the destructor will not close that number again after something else has received it.
struct pipe_ends {
    // EXPECT is used because ASSERT returns from the function it stands in, which a constructor
    // does not allow.
    pipe_ends() { EXPECT_EQ(::pipe(fd), 0); }
    ~pipe_ends() {
        close_reader();
        if (fd[1] >= 0) ::close(fd[1]);
    }
    void close_reader() {
        if (fd[0] >= 0) ::close(fd[0]);
        fd[0] = -1;
    }
    int reader() const { return fd[0]; }
    int writer() const { return fd[1]; }
    int fd[2] = {-1, -1};
};

// Fills the pipe to the brim, so the next write waits for a reader.
void fill(const pipe_ends& pipe) {
    // The flags are saved and put back because the pipe must block again afterwards: only while
    // filling should a full pipe make write() fail instead of wait.
    const int flags = ::fcntl(pipe.writer(), F_GETFL);
    ::fcntl(pipe.writer(), F_SETFL, flags | O_NONBLOCK);
    const std::vector<char> chunk(4096, 'x');
    // Whole chunks go in until write() returns -1 for a full pipe. With Linux's default capacity
    // of 64 KiB that takes 16 chunks.
    while (::write(pipe.writer(), chunk.data(), chunk.size()) > 0) {
    }
    ::fcntl(pipe.writer(), F_SETFL, flags);
}

TEST(ConsoleOutput, AFullDeviceIsAnErrorWithTheSystemsReason) {
    // Linux's /dev/full opens normally but fails each write with ENOSPC, which gives a real write
    // error without filling a disk.
    const int fd = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(fd, 0);
    console_output out(fd);
    EXPECT_FALSE(out.write("line\n", 5));
    EXPECT_EQ(out.failure(), failure::error);
    EXPECT_EQ(out.failure_reason(), "No space left on device");
    ::close(fd);
}

TEST(ConsoleOutput, AClosedDescriptorIsAnError) {
    // Duplicating and closing yields a number that was valid a moment ago and now names nothing,
    // so the write fails with EBADF. Nothing may open a descriptor before the write, or it could
    // take over that number.
    const int fd = ::dup(STDOUT_FILENO);
    ASSERT_GE(fd, 0);
    ::close(fd);
    console_output out(fd);
    EXPECT_FALSE(out.write("line\n", 5));
    EXPECT_EQ(out.failure(), failure::error);
    EXPECT_EQ(out.failure_reason(), std::strerror(EBADF));
}

TEST(ConsoleOutput, AReaderThatLeftIsABrokenPipeAndEndsAllWriting) {
    const interrupt_watch watch;  // ignores SIGPIPE, which would end the test
    pipe_ends pipe;
    pipe.close_reader();
    console_output out(pipe.writer());
    EXPECT_FALSE(out.write("line\n", 5));
    EXPECT_EQ(out.failure(), failure::broken_pipe);
    // A reader that left is an ordinary end and not a fault to explain, so there is no reason
    // text, unlike for failure::error.
    EXPECT_EQ(out.failure_reason(), "");
    EXPECT_FALSE(out.write("more\n", 5));
    EXPECT_EQ(out.failure(), failure::broken_pipe);
}

TEST(ConsoleOutput, AReaderThatLeftIsSeenWithoutAWrite) {
    pipe_ends pipe;
    console_output out(pipe.writer());
    EXPECT_FALSE(out.reader_gone());
    pipe.close_reader();
    // The query itself records the failure, so the write after it is refused although no write had
    // failed before.
    EXPECT_TRUE(out.reader_gone());
    EXPECT_EQ(out.failure(), failure::broken_pipe);
    EXPECT_FALSE(out.write("line\n", 5));
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    EXPECT_FALSE(console_output(null).reader_gone()) << "only a pipe or a socket has a reader";
    ::close(null);
}

TEST(ConsoleOutput, ANonBlockingPipeIsWaitedForNotGivenUpOn) {
    pipe_ends pipe;
    ::fcntl(pipe.writer(), F_SETFL, ::fcntl(pipe.writer(), F_GETFL) | O_NONBLOCK);
    // Filled by the reader thread alone and looked at only after join(), so it needs no lock.
    std::string received;
    std::thread reader([&] {
        char buffer[4096];
        // The loop ends when read() returns 0, which happens once the write end is closed and the
        // pipe is drained.
        for (ssize_t n; (n = ::read(pipe.reader(), buffer, sizeof buffer)) > 0;) {
            received.append(buffer, static_cast<std::size_t>(n));
        }
    });
    // 1 MiB is 16 times the default Linux pipe, so the writer is bound to meet a full pipe and
    // must wait for room instead of reporting an error.
    const std::string text(1 << 20, 'r');
    console_output out(pipe.writer());
    EXPECT_TRUE(out.write(text.data(), text.size()));
    EXPECT_EQ(out.failure(), failure::none);
    ::close(pipe.fd[1]);
    // The write end has to be closed before the join, or the reader would wait for more data for
    // ever. The -1 keeps the destructor from closing the number a second time.
    pipe.fd[1] = -1;
    reader.join();
    EXPECT_EQ(received.size(), text.size());
}

TEST(ConsoleOutput, ARequestToStopEndsAWriteThatWaitsForAReader) {
    // Must outlive the interrupter thread, since a SIGINT without its handling would end the test
    // process.
    const interrupt_watch watch;
    pipe_ends pipe;
    fill(pipe);
    // Signals keep coming until the write gives up, so one that lands before the write
    // starts waiting cannot leave it waiting for ever.
    std::atomic<bool> done{false};
    // The signal is aimed at the thread that blocks in write(), because one delivered to another
    // thread would not interrupt that call.
    const pthread_t writer = ::pthread_self();
    std::thread interrupter([&] {
        while (!done) {
            ::pthread_kill(writer, SIGINT);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    console_output out(pipe.writer());
    EXPECT_FALSE(out.write("line\n", 5));
    done = true;
    interrupter.join();
    EXPECT_EQ(out.failure(), failure::interrupted);
    // 130 is the shell's convention for a program ended by SIGINT: 128 + 2.
    EXPECT_EQ(watch.exit_status(), 130);
}

TEST(ErrorOutput, OnlyATerminalIsATerminal) {
    pipe_ends pipe;
    error_output to_pipe(pipe.writer());
    EXPECT_FALSE(to_pipe.is_terminal());
    // The four bytes must arrive unchanged, the carriage return included, although the target is
    // no terminal.
    EXPECT_TRUE(to_pipe.write("\r 5%", 4));
    char got[4] = {};
    EXPECT_EQ(::read(pipe.reader(), got, sizeof got), 4);
    EXPECT_EQ(std::string(got, 4), "\r 5%");

    // Opens a pseudo-terminal, so the test has a terminal even where the test run itself has none.
    // O_NOCTTY keeps it from becoming the controlling terminal of the process.
    const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    EXPECT_TRUE(error_output(terminal).is_terminal());
    EXPECT_TRUE(console_output(terminal).is_interactive());
    ::close(terminal);
}
#else
struct pipe_ends {
    // Text mode is what makes the C runtime write each newline as a carriage return and a newline.
    pipe_ends() { EXPECT_EQ(::_pipe(fd, 65536, _O_TEXT), 0); }
    ~pipe_ends() {
        close_reader();
        ::_close(fd[1]);
    }
    void close_reader() {
        if (fd[0] >= 0) ::_close(fd[0]);
        fd[0] = -1;
    }
    int fd[2] = {-1, -1};
};

TEST(ConsoleOutput, WritesLinesWithCarriageReturns) {
    pipe_ends pipe;
    console_output out(pipe.fd[1]);
    EXPECT_TRUE(out.write("a\nb\n", 4));
    char got[16] = {};
    ::_setmode(pipe.fd[0], _O_BINARY);
    // Four bytes go in and six come out, one more for each newline. The read end was switched to
    // binary first, since text mode would fold the pairs back into single newlines.
    EXPECT_EQ(::_read(pipe.fd[0], got, sizeof got), 6);
    EXPECT_EQ(std::string(got, 6), "a\r\nb\r\n");
    EXPECT_FALSE(error_output(pipe.fd[1]).is_terminal());
}

TEST(ConsoleOutput, AReaderThatLeftIsABrokenPipeAndEndsAllWriting) {
    pipe_ends pipe;
    pipe.close_reader();
    console_output out(pipe.fd[1]);
    EXPECT_FALSE(out.write("line\n", 5));
    EXPECT_EQ(out.failure(), failure::broken_pipe);
    EXPECT_FALSE(out.write("more\n", 5));
}

TEST(ConsoleOutput, AReaderThatLeftIsSeenWithoutAWrite) {
    pipe_ends pipe;
    console_output out(pipe.fd[1]);
    EXPECT_FALSE(out.reader_gone());
    pipe.close_reader();
    EXPECT_TRUE(out.reader_gone());
    EXPECT_EQ(out.failure(), failure::broken_pipe);
}

// The C runtime turns some of these into EINVAL; the system's code is what tells.
TEST(ConsoleOutput, EveryWayTheSystemSaysThatAReaderLeftIsAClosedPipe) {
    // The false rows matter as much as the true ones: a full disk or a refused access taken for a
    // departed reader would end the output without an error. Success must not count as a closed
    // pipe either.
    const struct {
        unsigned long code;
        bool closed;
    } cases[] = {{ERROR_BROKEN_PIPE, true},        {ERROR_NO_DATA, true},
                 {ERROR_PIPE_NOT_CONNECTED, true}, {ERROR_SUCCESS, false},
                 {ERROR_INVALID_PARAMETER, false}, {ERROR_ACCESS_DENIED, false},
                 {ERROR_DISK_FULL, false}};
    for (const auto& c : cases) EXPECT_EQ(is_closed_pipe_error(c.code), c.closed) << c.code;
}
#endif

}  // namespace
}  // namespace zorvane::platform
