// A stream that ends badly: a read that fails mid-way (a connection reset by its peer)
// is said where it happened, after what was found before it; an interrupt while the
// stream is still being written ends the run at once, leaving no half-saved image, no
// half line in the tail log and nothing in TMPDIR.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "fixture/end_to_end_files.h"
#include "fixture/firmware_file.h"
#include "support/json_lines.h"
#include "support/pty_run.h"
#include "support/run_outcome.h"
#include "support/run_tool.h"
#include "support/stream_feed.h"
#include "support/tool_process.h"

namespace zorvane {
namespace {

using namespace std::chrono_literals;
using testing::temp_dir;

// A loopback TCP connection: the tool reads `reader`, the test writes `writer`.
struct connection {
    int reader = -1;
    int writer = -1;

    connection() {
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        auto* any = reinterpret_cast<sockaddr*>(&address);
        if (listener < 0 || ::bind(listener, any, length) != 0 || ::listen(listener, 1) != 0 ||
            ::getsockname(listener, any, &length) != 0)
            return;
        reader = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(reader, any, length) == 0)
            writer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        ::close(listener);
    }
    ~connection() {
        if (reader >= 0) ::close(reader);
        if (writer >= 0) ::close(writer);
    }
    connection(const connection&) = delete;
    connection& operator=(const connection&) = delete;

    // Sends the bytes, waits until the tool has read every one, then resets the
    // connection: the tool's next read fails with ECONNRESET.
    void send_then_reset(const std::string& bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n =
                ::send(writer, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return;
            sent += static_cast<std::size_t>(n);
        }
        for (int i = 0; i < 10000; ++i) {
            int unsent = 0;
            int unread = 0;
            ::ioctl(writer, SIOCOUTQ, &unsent);
            ::ioctl(reader, FIONREAD, &unread);
            if (unsent == 0 && unread == 0) break;
            std::this_thread::sleep_for(1ms);
        }
        const linger reset{1, 0};
        ::setsockopt(writer, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        ::close(writer);
        writer = -1;
    }
};

testing::tool_streams run_reset_after(const std::string& directory,
                                      const std::vector<std::string>& args,
                                      const std::string& bytes) {
    connection link;
    EXPECT_GE(link.writer, 0) << "no loopback connection";
    if (link.writer < 0) return {};
    std::thread peer([&] { link.send_then_reset(bytes); });
    const testing::tool_streams r = testing::run_tool_on_descriptor(directory, args, link.reader);
    peer.join();
    return r;
}

std::string hex(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "%llX", static_cast<unsigned long long>(value));
    return text;
}

// Three images, the second cut by the failure.
const std::string& three_images() {
    static const std::string bytes = [] {
        const fixture::file_bytes b = fixture::end_to_end_files()[1].bytes;
        return std::string(b.begin(), b.end());
    }();
    return bytes;
}

constexpr std::size_t failed_at = 0x28123;

// What the first bytes give in a file, with the failure said after every report and
// before the closing lines.
TEST(StreamFailure, AReadFailingMidWayIsSaidAfterTheReportsAndBeforeTheClosingLines) {
    const std::string prefix = three_images().substr(0, failed_at);
    const temp_dir truncated_run;
    truncated_run.write("input.bin", fixture::file_bytes(prefix.begin(), prefix.end()));
    const testing::tool_streams truncated =
        testing::run_tool_streams(truncated_run.path(), {"input.bin", "f2m"});
    const temp_dir run;
    const testing::tool_streams r = run_reset_after(run.path(), {"-", "f2m"}, prefix);
    EXPECT_EQ(r.status, 1) << r.out;

    const std::string failure = "Read firmware file error at " + hex(failed_at) + " - skip\n";
    std::string expected = testing::without_input_line(truncated.out);
    const std::size_t closing = expected.rfind("End of file - exit\n");
    ASSERT_NE(closing, std::string::npos) << expected;
    expected.insert(closing, failure);
    EXPECT_EQ(testing::without_input_line(r.out), expected);
    std::map<std::string, std::string> written = testing::files_in(truncated_run.path());
    written.erase("input.bin");
    EXPECT_EQ(testing::files_in(run.path()), written);
    EXPECT_EQ(written.count("fw_last.txt"), 1u);
}

TEST(StreamFailure, AReadFailingMidWayIsAReadRecordBeforeTheEnd) {
    const temp_dir run;
    const testing::tool_streams r =
        run_reset_after(run.path(), {"--json", "-"}, three_images().substr(0, failed_at));
    EXPECT_EQ(r.status, 1) << r.out;
    const auto records = testing::parse_records(r.out);
    ASSERT_GE(records.size(), 4u) << r.out;
    const rapidjson::Value& end = *records[records.size() - 2];
    const rapidjson::Value& error = *records[records.size() - 3];
    ASSERT_EQ(testing::type_of(end), "end") << r.out;
    EXPECT_EQ(end["size"].GetUint64(), failed_at);
    ASSERT_EQ(testing::type_of(error), "error") << r.out;
    EXPECT_STREQ(error["error"].GetString(), "read");
    EXPECT_EQ(error["offset"].GetUint64(), failed_at);
    EXPECT_EQ(error["length"].GetUint64(), 0u);
    EXPECT_STREQ(error["message"].GetString(), "the stream could not be read to its end");
    std::size_t images = 0;
    for (const auto& rec : records) images += testing::type_of(*rec) == "image";
    EXPECT_EQ(images, 2u) << r.out;
}

std::string one_long_image() {
    fixture::firmware_file f(4 * 1024 * 1024, 8);
    f.put(0x1000, fixture::header_builder().version("S9F07.21").full_size(0x200000));
    const fixture::file_bytes& b = f.finish();
    return std::string(b.begin(), b.end());
}

std::string dense_random() {
    const fixture::file_bytes b = fixture::dense_random_file(32 * 1024 * 1024);
    return std::string(b.begin(), b.end());
}

bool whole_lines(const std::string& text) {
    return text.empty() || text.back() == '\n';
}

// Stopped while an image is being saved from the stream, and while output waits in the
// temporary file.
TEST(StreamFailure, AnInterruptWhileTheStreamIsWrittenEndsTheRunAndLeavesNothingHalfDone) {
    const std::string long_image = one_long_image();
    const std::string random = dense_random();
    const struct {
        const char* what;
        const std::string& bytes;
        std::vector<std::string> args;
        std::size_t stop_at;
    } cases[] = {
        {"mid-save", long_image, {"{in}", "f2s"}, 0x100000},
        {"waiting in the temporary file", random, {"{in}", "f2m"}, 28 * 1024 * 1024},
        {"records waiting in the temporary file",
         random,
         {"--json", "--sha256", "{in}"},
         28 * 1024 * 1024},
    };
    for (const auto& c : cases) {
        const temp_dir whole_run;
        const testing::tool_streams whole =
            testing::run_tool_fed(whole_run.path(), c.args, c.bytes);
        EXPECT_EQ(whole.status, 0) << c.what;

        const temp_dir run;
        const temp_dir scratch;
        testing::feed_plan plan;
        plan.tmpdir = scratch.path();
        plan.stop_at = c.stop_at;
        plan.at_stop = [](pid_t tool) {
            std::this_thread::sleep_for(20ms);
            ::kill(tool, SIGINT);
            return false;
        };
        const testing::tool_streams r = testing::run_tool_fed(run.path(), c.args, c.bytes, plan);
        EXPECT_EQ(r.status, 130) << c.what << "\n" << r.err;
        const auto files = testing::files_in(run.path());
        for (const auto& [name, bytes] : files) {
            EXPECT_EQ(name, "fw_last.txt")
                << c.what << ": a saved image of " << bytes.size() << " bytes";
        }
        if (files.count("fw_last.txt") != 0) {
            EXPECT_TRUE(whole_lines(files.at("fw_last.txt"))) << c.what;
        }
        EXPECT_TRUE(testing::files_in(scratch.path()).empty()) << c.what;
    }
}

// The whole pipeline interrupted from its terminal, as Ctrl-C does: the writer dies too,
// so the tool's stream ends at once, but the stream's end was never reached.
TEST(StreamFailure, CtrlCOnAPipelineGivesNoEndRecordAndNoClosingLines) {
    for (const char* args : {" --json -", " --json --decompress -", " - m"}) {
        for (const bool stdout_on_pty : {false, true}) {
            const temp_dir dir;
            testing::pty_command command;
            command.directory = dir.path();
            // The shell outlives the interrupt (a handler, not an ignored signal, which the
            // tool would inherit) to say the tool's status.
            command.argv = {"/bin/sh", "-c",
                            std::string("trap : INT; head -c 60G /dev/urandom | ") +
                                ZORVANE_BINARY + args + "; echo \"status $?\" >status"};
            command.stdout_on_pty = stdout_on_pty;
            command.signal = {SIGINT, "", 700};
            const testing::pty_result got = testing::pty_run(command);
            const std::string shown = stdout_on_pty ? got.pty : got.out;
            ASSERT_TRUE(got.signal_sent);
            ASSERT_FALSE(got.timed_out);
            EXPECT_EQ(dir.read("status"), "status 130\n") << shown;
            EXPECT_EQ(shown.find("\"type\":\"end\""), std::string::npos) << shown;
            EXPECT_EQ(shown.find("\"type\":\"summary\""), std::string::npos) << shown;
            EXPECT_EQ(shown.find("End of file"), std::string::npos) << shown;
        }
    }
}

// The tool started on `args` in `directory`, interrupted after a while, and its status
// and standard output; killed if it has not ended 10 s after the interrupt.
std::pair<int, std::string> interrupted_run(const std::string& directory,
                                            const std::vector<std::string>& args) {
    int out[2];
    if (::pipe(out) != 0) return {-1, ""};
    const std::vector<std::string> command = testing::tool_command(args);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::chdir(directory.c_str()) != 0) ::_exit(126);
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        std::vector<char*> argv;
        for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    std::this_thread::sleep_for(300ms);
    ::kill(child, SIGINT);
    int status = 0;
    for (int waited_ms = 0; ::waitpid(child, &status, WNOHANG) == 0; waited_ms += 10) {
        if (waited_ms > 10000) ::kill(child, SIGKILL);
        std::this_thread::sleep_for(10ms);
    }
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return {code, text};
}

TEST(StreamFailure, AnInterruptWhileANamedFifoWaitsForItsWriterEndsTheRun) {
    const std::vector<std::vector<std::string>> cases = {{"fifo", "f"}, {"--json", "fifo"}};
    for (const auto& args : cases) {
        const temp_dir dir;
        ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
        const auto [status, out] = interrupted_run(dir.path(), args);
        EXPECT_EQ(status, 130) << args[0] << "\n" << out;
        // Nothing is said about a stream that never came: no closing lines, no summary.
        EXPECT_EQ(out.find("Read firmware file error"), std::string::npos) << out;
        EXPECT_EQ(out.find("End of file"), std::string::npos) << out;
        EXPECT_EQ(out.find("\"summary\""), std::string::npos) << out;
    }
}

// Writers that hold their FIFOs open and send nothing (a remote end gone quiet): the
// streams after the first are read at the same time, each with a worker waiting on it,
// and an interrupt still ends the run.
TEST(StreamFailure, AnInterruptWhileSeveralFifosSendNothingEndsTheRun) {
    const temp_dir dir;
    std::vector<pid_t> writers;
    for (const char* name : {"a", "b", "c"}) {
        ASSERT_EQ(::mkfifo(dir.file(name).c_str(), 0600), 0);
        const pid_t writer = ::fork();
        if (writer == 0) {
            // Blocks in the open until the tool opens the FIFO, then holds it, silent.
            const int fd = ::open(dir.file(name).c_str(), O_WRONLY);
            if (fd >= 0) ::pause();
            ::_exit(0);
        }
        writers.push_back(writer);
    }
    // The writers stay on for the second run: a FIFO a writer holds open is open to the
    // next reader too.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--json", "--jobs", "4", "a", "b", "c"},
          std::vector<std::string>{"--json", "--decompress", "--jobs", "4", "a", "b", "c"}}) {
        const auto [status, out] = interrupted_run(dir.path(), args);
        EXPECT_EQ(status, 130) << args[1] << "\n" << out;
        EXPECT_EQ(out.find("\"summary\""), std::string::npos) << out;
    }
    for (const pid_t writer : writers) {
        ::kill(writer, SIGKILL);
        ::waitpid(writer, nullptr, 0);
    }
}

TEST(StreamFailure, TheUninterruptedRunSavesTheLongImage) {
    const temp_dir run;
    const testing::tool_streams r =
        testing::run_tool_fed(run.path(), {"{in}", "f2s"}, one_long_image());
    EXPECT_EQ(r.status, 0);
    const auto files = testing::files_in(run.path());
    ASSERT_EQ(files.size(), 1u) << r.out;
    EXPECT_EQ(files.begin()->second.size(), 0x200000u);
}

}  // namespace
}  // namespace zorvane
