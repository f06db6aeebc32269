// Waiting work that cannot be held (TMPDIR missing, a file, read-only or full) ends the
// run saying so: one line on standard error in the classic form, a "spill" record in
// JSON, status 1. Nothing crashes, and no line, record or count claims what was lost.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "driver/spill_fifo.h"
#include "fixture/firmware_file.h"
#include "support/needs_feature.h"
#include "support/run_outcome.h"
#include "support/run_tool.h"
#include "support/stream_feed.h"
#include "support/tmpdir_as.h"
#include "support/tool_process.h"

namespace zorvane {
namespace {

using testing::temp_dir;

using testing::tmpdir_as;

// The queue's reads after its file failed: zeros, never bytes from outside its memory,
// and nothing more is held, so a reader that trusts a length it read cannot overrun.
TEST(SpillFifo, AFailedFileEmptiesTheQueueAndSaysWhereAndWhy) {
    const temp_dir dir;
    const tmpdir_as missing(dir.file("gone"));
    spill_fifo queue(16);
    const std::string first(40, 'a');
    queue.push(first.data(), first.size());
    ASSERT_TRUE(queue.failed());
    EXPECT_EQ(queue.failure(), "TMPDIR " + dir.file("gone") + ": No such file or directory");
    EXPECT_TRUE(queue.empty());
    const std::uint64_t at = queue.push(first.data(), first.size());
    EXPECT_TRUE(queue.empty()) << "a failed queue took more";
    std::string read(1 << 20, 'x');
    queue.read(at, read.data(), read.size());
    EXPECT_EQ(read, std::string(read.size(), '\0'));
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool address_sanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool address_sanitizer = true;
#else
constexpr bool address_sanitizer = false;
#endif
#else
constexpr bool address_sanitizer = false;
#endif

std::uint64_t address_space_in_use() {
    std::ifstream status("/proc/self/status");
    std::string key;
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
    }
    return 0;
}

// Memory refused while the queue grows: it says so and lets go, in a child whose address
// space is capped a little above what it already uses.
TEST(SpillFifo, MemoryRefusedIsAFailureThatSaysSo) {
    if (address_sanitizer) GTEST_SKIP() << "the sanitizer's shadow memory needs the address space";
    const pid_t child = ::fork();
    if (child == 0) {
        const std::vector<std::uint8_t> piece(16 << 20, 7);
        const rlim_t cap = address_space_in_use() + (200 << 20);
        const rlimit limit{cap, cap};
        if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(2);
        spill_fifo queue(SIZE_MAX / 2);
        for (int i = 0; i < 64 && !queue.failed(); ++i) queue.push(piece.data(), piece.size());
        const bool said = queue.failed() && queue.empty() &&
                          queue.failure() == "memory for the waiting work was refused";
        ::_exit(said ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A tmpfs of its own, mounted read-only or 1 MiB small; unmounted at the end.
class small_tmpfs {
  public:
    small_tmpfs(const std::string& at, const char* options) : at_(at) {
        ::mkdir(at.c_str(), 0700);
        if (::mount("tmpfs", at.c_str(), "tmpfs", 0, options) == 0) {
            mounted_ = true;
        } else {
            why_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
        }
    }
    ~small_tmpfs() {
        if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    }
    small_tmpfs(const small_tmpfs&) = delete;
    small_tmpfs& operator=(const small_tmpfs&) = delete;

    bool mounted(std::string& why) const {
        why = why_;
        return mounted_;
    }

  private:
    std::string at_;
    bool mounted_ = false;
    std::string why_;
};

bool running_as_root(std::string& why) {
    why = "mounting a tmpfs needs root";
    return ::geteuid() == 0;
}

const std::string& dense_random() {
    static const std::string bytes = [] {
        const fixture::file_bytes b = fixture::dense_random_file(16 * 1024 * 1024);
        return std::string(b.begin(), b.end());
    }();
    return bytes;
}

bool starts_with(const std::string& whole, const std::string& part) {
    return whole.compare(0, part.size(), part) == 0;
}

// The classic `- m` and the JSON run, both streamed with TMPDIR `tmpdir`: each ends with
// the one message about `reason`, and what went out before it is a true start of what a
// file run gives.
void expect_lost_and_said(const std::string& tmpdir, const std::string& reason) {
    const std::string where = "TMPDIR " + tmpdir + ": " + reason;
    const temp_dir inputs;
    inputs.write("dense.bin", fixture::file_bytes(dense_random().begin(), dense_random().end()));
    testing::feed_plan plan;
    plan.tmpdir = tmpdir;

    const temp_dir file_run;
    const testing::tool_streams whole =
        testing::run_tool_streams(file_run.path(), {inputs.file("dense.bin"), "m"});
    const temp_dir run;
    const testing::tool_streams classic =
        testing::run_tool_fed(run.path(), {"{in}", "m"}, dense_random(), plan);
    EXPECT_EQ(classic.status, 1) << where;
    EXPECT_EQ(
        classic.err,
        "zorvane: the catalogue lines waiting for later bytes could not be held: " + where + "\n");
    EXPECT_EQ(classic.out.find("End of file"), std::string::npos) << where;
    EXPECT_EQ(classic.out.find("Found "), std::string::npos) << where;
    EXPECT_TRUE(starts_with(testing::without_input_line(whole.out),
                            testing::without_input_line(classic.out)))
        << where << ": a report line that a file run does not give";
    const auto files = testing::files_in(run.path());
    const std::string log = files.count("fw_last.txt") ? files.at("fw_last.txt") : "";
    EXPECT_TRUE(starts_with(testing::files_in(file_run.path()).at("fw_last.txt"), log))
        << where << ": a catalogue line that a file run does not give";

    const testing::tool_streams expected =
        testing::run_tool_streams(file_run.path(), {"--json", inputs.file("dense.bin")});
    const testing::tool_streams json =
        testing::run_tool_fed(run.path(), {"--json", "{in}"}, dense_random(), plan);
    EXPECT_EQ(json.status, 1) << where;
    EXPECT_EQ(json.err, "") << where;
    std::vector<std::string> records = testing::records_apart_from_input(json.out);
    ASSERT_GE(records.size(), 2u) << json.out.substr(0, 2000);
    EXPECT_EQ(records.back(),
              "{\"type\":\"error\",\"path\":\"\",\"error\":\"spill\",\"message\":\"the records "
              "waiting for later bytes could not be held: " +
                  where + "\"}");
    records.pop_back();
    const std::vector<std::string> file_records = testing::records_apart_from_input(expected.out);
    ASSERT_LE(records.size(), file_records.size());
    for (std::size_t i = 0; i < records.size(); ++i)
        ASSERT_EQ(records[i], file_records[i]) << where << ", record " << i;
    EXPECT_EQ(json.out.find("\"type\":\"end\""), std::string::npos) << where;
    EXPECT_EQ(json.out.find("\"type\":\"summary\""), std::string::npos) << where;
}

TEST(WaitingLost, ATemporaryFolderThatIsMissingOrAFileIsSaid) {
    const temp_dir dir;
    dir.write("plain", fixture::file_bytes(10, 0));
    expect_lost_and_said(dir.file("missing"), "No such file or directory");
    expect_lost_and_said(dir.file("plain"), "Not a directory");
}

// Root writes into a directory whose mode forbids it, so root gets a read-only mount.
TEST(WaitingLost, AReadOnlyTemporaryFolderIsSaid) {
    const temp_dir dir;
    if (::geteuid() != 0) {
        ::mkdir(dir.file("locked").c_str(), 0500);
        expect_lost_and_said(dir.file("locked"), "Permission denied");
        return;
    }
    const small_tmpfs read_only(dir.file("ro"), "ro,size=1m");
    ZORVANE_NEED_FEATURE(read_only.mounted, "ZORVANE_REQUIRE_LOOP");
    expect_lost_and_said(dir.file("ro"), "Read-only file system");
}

TEST(WaitingLost, AFullTemporaryFolderIsSaid) {
    ZORVANE_NEED_FEATURE(running_as_root, "ZORVANE_REQUIRE_LOOP");
    const temp_dir dir;
    const small_tmpfs full(dir.file("small"), "size=1m");
    ZORVANE_NEED_FEATURE(full.mounted, "ZORVANE_REQUIRE_LOOP");
    expect_lost_and_said(dir.file("small"), "No space left on device");
}

}  // namespace
}  // namespace zorvane
