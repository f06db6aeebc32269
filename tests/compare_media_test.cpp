// --compare where the machine gets in the way: a disk that fails under one dump or both,
// one FIFO given for both dumps, and a temporary folder that is missing or fills up.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fixture/firmware_file.h"
#include "support/fuse_mount.h"
#include "support/json_lines.h"
#include "support/needs_feature.h"
#include "support/record_checks.h"
#include "support/run_tool.h"
#include "support/stream_feed.h"
#include "support/tmpdir_as.h"
#include "support/tool_process.h"

namespace zorvane {
namespace {

using fixture::file_bytes;
using fixture::firmware_file;
using fixture::header_builder;
using testing::run_tool_streams;
using testing::temp_dir;
using testing::tool_streams;

// An image at 0x400 whose boot part (8 KiB) lies at 0x600 to 0x2600 of the file, and a
// second one further on that no fault touches.
constexpr std::uint64_t image_at = 0x400;
const testing::byte_span bad_boot{0x1000, 0x2000};  // 4 KiB inside the boot part

file_bytes media_dump() {
    firmware_file f(0x10000, 7);
    f.put(image_at, header_builder()
                        .controller(5008)
                        .version("S8F04.10")
                        .boot_size(0x2000)
                        .main_size(0x1000)
                        .full_size(0x4000)
                        .date(0x2016, 0x11, 0x02)
                        .time(0x08, 0x05, 0x59));
    f.put(0x8000, header_builder()
                      .controller(5012)
                      .version("SBF12.50")
                      .boot_size(0x800)
                      .main_size(0x800)
                      .full_size(0x1200)
                      .date(0x2019, 0x07, 0x30)
                      .time(0x23, 0x59, 0x01));
    return f.finish();
}

const std::string pair_lines =
    "S8F04.10  A 0x400 2016-11-02 08:05:59  B 0x400 2016-11-02 08:05:59\n"
    "  header: same\n"
    "  boot: unreadable in 8 blocks from 0xC00\n"  // 0x1000 in the file
    "  main: same\n"
    "  rest: same\n"
    "SBF12.50  A 0x8000 2019-07-30 23:59:01  B 0x8000 2019-07-30 23:59:01\n"
    "  header: same\n  boot: same\n  main: same\n  rest: same\n"
    "2 pairs: 1 same, 0 differ, 1 unreadable; 0 only in A, 0 only in B\n";

std::string scan_error(const std::string& path) {
    return "zorvane: " + path + ": unreadable data: the device reported an I/O error at 0x1000\n";
}
std::string reread_error(const std::string& path) {
    return "zorvane: " + path + ": could not be read again to compare its images at 0x1000\n";
}

// The failing file is A, B, or both: the part is unreadable, never "differs", and every
// error names the failing file alone.
TEST(CompareMedia, APartOnAFailingDiskIsUnreadableAndOnlyItsFileIsNamed) {
    ZORVANE_NEED_FUSE();
    const temp_dir dir;
    dir.write("healthy.bin", media_dump());
    const testing::faulty_mount mount(dir.file("healthy.bin"), {{bad_boot}, 0, "failing.bin"});
    const std::string& failing = mount.path();
    const std::string healthy = dir.file("healthy.bin");
    struct side_case {
        const char* what;
        std::string a;
        std::string b;
        std::string err;
    };
    const side_case cases[] = {
        {"A fails", failing, healthy, scan_error(failing) + reread_error(failing)},
        {"B fails", healthy, failing, scan_error(failing) + reread_error(failing)},
        {"against itself", failing, failing,
         scan_error(failing) + scan_error(failing) + reread_error(failing) + reread_error(failing)},
    };
    for (const side_case& c : cases) {
        SCOPED_TRACE(c.what);
        const tool_streams got = run_tool_streams(dir.path(), {"--compare", c.a, c.b});
        EXPECT_EQ(got.out, "A: " + c.a + "\nB: " + c.b + "\n" + pair_lines);
        EXPECT_EQ(got.err, c.err);
        EXPECT_EQ(got.status, 2);
    }
}

TEST(CompareMedia, AnUnreadablePartInJsonFitsTheSchema) {
    ZORVANE_NEED_FUSE();
    const temp_dir dir;
    dir.write("healthy.bin", media_dump());
    const testing::faulty_mount mount(dir.file("healthy.bin"), {{bad_boot}, 0, "failing.bin"});
    const tool_streams got = run_tool_streams(
        dir.path(), {"--compare", "--json", dir.file("healthy.bin"), mount.path()});
    EXPECT_NE(got.out.find("{\"part\":\"boot\",\"state\":\"unreadable\",\"blocks\":8,"
                           "\"first\":3072}"),
              std::string::npos)
        << got.out;
    EXPECT_NE(got.out.find("{\"type\":\"error\",\"path\":\"" + mount.path() +
                           "\",\"error\":\"read\",\"message\":\"could not be read again to "
                           "compare its images\",\"offset\":4096,\"length\":4096}"),
              std::string::npos)
        << got.out;
    EXPECT_EQ(got.out.find(dir.file("healthy.bin") + "\",\"error\""), std::string::npos);
    EXPECT_NE(got.out.find(",\"unreadable\":1}"), std::string::npos) << got.out;
    EXPECT_EQ(got.status, 2);
    std::string why;
    if (!testing::record_tools_available(why)) GTEST_SKIP() << why;
    EXPECT_TRUE(testing::records_pass_jq_and_schema(got.out));
}

// Both sides would read the FIFO and split its bytes between them: refused before it is
// opened, by what it is rather than by its name.
TEST(CompareMedia, OneFifoForBothDumpsIsRefused) {
    const temp_dir dir;
    ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0600), 0) << std::strerror(errno);
    ASSERT_EQ(::symlink(dir.file("pipe").c_str(), dir.file("other").c_str()), 0);
    const std::vector<std::vector<std::string>> cases = {
        {"--compare", "pipe", "pipe"},
        {"--compare", "pipe", "other"},
        {"--compare", "--json", "./pipe", dir.file("pipe")},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args.back());
        const tool_streams got = run_tool_streams(dir.path(), args);
        EXPECT_EQ(got.err.substr(0, got.err.find('\n') + 1),
                  "zorvane: --compare reads a FIFO for one dump only: A and B are one FIFO\n");
        EXPECT_EQ(got.out, "");
        EXPECT_EQ(got.status, 2);
    }
}

using testing::tmpdir_as;

// A header in every block: 16,383 images a side, more than the comparison keeps in
// memory, so their entries go to the temporary folder.
const file_bytes& dense_dump() {
    static const file_bytes bytes = fixture::dense_random_file(8 * 1024 * 1024);
    return bytes;
}

// The error alone, first: no pair, no count, nothing made up from what was lost.
void expect_lost_alone(const std::string& tmpdir, const std::string& reason) {
    const temp_dir dir;
    dir.write("dense.bin", dense_dump());
    const tmpdir_as lost(tmpdir);
    const std::string said =
        "the temporary file of the comparison failed: TMPDIR " + tmpdir + ": " + reason;
    const tool_streams text = run_tool_streams(dir.path(), {"--compare", "dense.bin", "dense.bin"});
    EXPECT_EQ(text.out, "") << tmpdir;
    EXPECT_EQ(text.err, "zorvane: dense.bin: " + said + "\n");
    EXPECT_EQ(text.status, 2);
    const tool_streams json =
        run_tool_streams(dir.path(), {"--compare", "--json", "dense.bin", "dense.bin"});
    EXPECT_EQ(json.out,
              "{\"type\":\"error\",\"path\":\"dense.bin\",\"error\":\"spill\","
              "\"message\":\"" +
                  said + "\"}\n");
    EXPECT_EQ(json.err, "");
    EXPECT_EQ(json.status, 2);
}

TEST(CompareTemporaryFolder, AMissingOneIsSaidAloneAndFirst) {
    const temp_dir dir;
    expect_lost_alone(dir.file("missing"), "No such file or directory");
}

// A stream's images keep their bytes in the temporary folder: a lost one is said the
// same way.
TEST(CompareTemporaryFolder, AStreamsLostBytesAreSaidAloneAndFirst) {
    const temp_dir dir;
    // Images of 64 KiB, one every 64 KiB: 4 MiB of their bytes to keep.
    firmware_file f(4 * 1024 * 1024, 3);
    for (std::uint64_t at = 0; at + 0x10000 <= f.bytes().size(); at += 0x10000) {
        f.put(at, header_builder()
                      .version("S8F04.10")
                      .boot_size(0x4000)
                      .main_size(0x8000)
                      .full_size(0x10000));
    }
    const file_bytes bytes = f.finish();
    dir.write("dump.bin", bytes);
    testing::feed_plan plan;
    plan.tmpdir = dir.file("missing");
    const tool_streams got = testing::run_tool_fed(dir.path(), {"--compare", "dump.bin", "{in}"},
                                                   std::string(bytes.begin(), bytes.end()), plan);
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(got.err.rfind("zorvane: ", 0), 0u) << got.err;
    EXPECT_NE(got.err.find(": the temporary file of the comparison failed: TMPDIR " +
                           dir.file("missing") + ": No such file or directory\n"),
              std::string::npos)
        << got.err;
    EXPECT_EQ(std::count(got.err.begin(), got.err.end(), '\n'), 1);
    EXPECT_EQ(got.status, 2);
}

// A tmpfs of its own, 1 MiB small, that the entries fill after a while.
class small_tmpfs {
  public:
    explicit small_tmpfs(const std::string& at) : at_(at) {
        ::mkdir(at.c_str(), 0700);
        mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", 0, "size=1m") == 0;
        if (!mounted_) why_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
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

TEST(CompareTemporaryFolder, OneThatFillsMidRunIsSaidAloneAndFirst) {
    ZORVANE_NEED_FEATURE(running_as_root, "ZORVANE_REQUIRE_LOOP");
    const temp_dir dir;
    const small_tmpfs full(dir.file("small"));
    ZORVANE_NEED_FEATURE(full.mounted, "ZORVANE_REQUIRE_LOOP");
    expect_lost_alone(dir.file("small"), "No space left on device");
}

}  // namespace
}  // namespace zorvane
