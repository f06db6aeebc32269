// A walk over a tree whose every metadata call is slow, as on a network share
// (zorvane-latencyfs): its calls are made side by side, and it must give exactly what a
// walk of the same tree on the local disk gives, in the same order, whatever the number
// of threads, and let go cleanly of the calls it has in flight when it is stopped.
#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "driver/named_paths.h"
#include "driver/path_walk.h"
#include "fixture/firmware_file.h"
#include "support/fuse_mount.h"
#include "support/run_tool.h"
#include "support/tool_process.h"

namespace zorvane {
namespace {

namespace fs = std::filesystem;
using lines = std::vector<std::string>;

// Under `root`: files with an image, a short one, directories between files, an empty
// one, one deep, one with more files than a thread looks at in one go, and one with more
// subdirectories than are listed ahead at once. `files` counts the regular files.
std::size_t make_tree(const std::string& root) {
    std::size_t files = 0;
    std::uint64_t seed = 1;
    const auto put = [&](const std::string& path, std::size_t size) {
        fixture::firmware_file file(size, seed++);
        if (size >= 4096) file.put(512 + seed % 7, fixture::header_builder().full_size(0x400));
        fs::create_directories(fs::path(path).parent_path());
        const fixture::file_bytes& bytes = file.finish();
        FILE* out = std::fopen(path.c_str(), "wb");
        ASSERT_NE(out, nullptr) << path;
        std::fwrite(bytes.data(), 1, bytes.size(), out);
        std::fclose(out);
        ++files;
    };
    put(root + "/a.bin", 4096);
    put(root + "/b/c.bin", 8192);
    put(root + "/b/d/e/f/g.bin", 4096);
    put(root + "/b/short.bin", 100);
    fs::create_directories(root + "/empty");
    put(root + "/m.bin", 4096);
    for (int i = 0; i < 41; ++i) put(root + "/many/" + std::to_string(100 + i) + ".bin", 4096);
    for (int i = 0; i < 23; ++i) {
        const std::string sub = root + "/wide/" + std::to_string(10 + i);
        put(sub + "/x.bin", 4096);
        if (i % 3 == 0) put(sub + "/deeper/y.bin", 4096);
    }
    put(root + "/z.bin", 4096);
    return files;
}

// The tree in `dir`/local/tree, served by the rig at mount.directory()/tree.
struct served_tree {
    explicit served_tree(std::uint32_t delay_us = 1000)
        : files(make_tree(dir.file("local/tree"))), mount(dir.file("local"), delay_us) {}
    testing::temp_dir dir;
    std::size_t files;
    testing::latency_mount mount;
};

TEST(LatencyWalk, TheToolGivesTheLocalDisksRecordsAtOneAndManyThreads) {
    ZORVANE_NEED_FUSE();
    const served_tree tree;
    const std::vector<lines> runs = {{"--json", "--sha256", "--jobs", "1"},
                                     {"--json", "--sha256", "--jobs", "8"},
                                     {"--json", "--decompress", "--jobs", "4"}};
    for (const lines& run : runs) {
        lines args = run;
        args.push_back("tree");
        const testing::tool_result local = testing::run_tool(tree.dir.file("local"), args);
        const testing::tool_result slow = testing::run_tool(tree.mount.directory(), args);
        EXPECT_EQ(slow.status, 1) << run[3];  // the short file
        EXPECT_EQ(slow.status, local.status) << run[3];
        EXPECT_EQ(slow.out, local.out) << run[3];
        EXPECT_NE(local.out.find("\"files\":" + std::to_string(tree.files)), std::string::npos);
    }
}

// The first run into a catalogue and the unchanged one, which looks at every entry
// without opening it: the same records from the slow tree as from the local one.
TEST(LatencyWalk, ACatalogueRunAndItsUnchangedRerunGiveTheLocalDisksRecords) {
    ZORVANE_NEED_FUSE();
    const served_tree tree;
    for (const char* jobs : {"1", "8"}) {
        const std::string local_db = tree.dir.file(std::string("local-") + jobs + ".db");
        const std::string slow_db = tree.dir.file(std::string("slow-") + jobs + ".db");
        for (const char* round : {"first", "unchanged"}) {
            const testing::tool_result local = testing::run_tool(
                tree.dir.file("local"), {"--json", "--jobs", jobs, "--catalog", local_db, "tree"});
            const testing::tool_result slow = testing::run_tool(
                tree.mount.directory(), {"--json", "--jobs", jobs, "--catalog", slow_db, "tree"});
            EXPECT_EQ(slow.out, local.out) << jobs << " " << round;
            EXPECT_EQ(slow.status, local.status) << jobs << " " << round;
        }
        // Every file but the short one, which holds no records to replay.
        const testing::tool_result again = testing::run_tool(
            tree.mount.directory(), {"--json", "--jobs", jobs, "--catalog", slow_db, "tree"});
        EXPECT_NE(again.out.find("\"unchanged\":" + std::to_string(tree.files - 1) + "}"),
                  std::string::npos)
            << again.out.substr(again.out.size() > 200 ? again.out.size() - 200 : 0);
    }
}

// What a walk gives, with the root's own path taken off: kind, path, reason, and what
// its look at each file found.
lines walked(const std::string& root, const walk_settings& settings) {
    argument_paths named({root});
    path_walk walk(named, true, settings);
    lines got;
    for (walk_item item; walk.next(item);) {
        std::string line = std::to_string(static_cast<int>(item.what)) + " " +
                           item.path.substr(root.size()) + " " + item.reason;
        const file_identity& id = item.looked.identity;
        if (id.known) line += " " + std::to_string(id.size) + " " + std::to_string(id.mtime_ns);
        if (item.looked.opened) {
            line += item.looked.open ? " open " + std::to_string(item.looked.opened->size())
                                     : " not open: " + item.looked.opened->open_error();
        }
        got.push_back(line);
    }
    return got;
}

TEST(LatencyWalk, EveryLookGivesWhatTheWalkOfTheLocalDiskOnOneThreadGives) {
    ZORVANE_NEED_FUSE();
    const served_tree tree;
    for (const file_look look : {file_look::nothing, file_look::identity, file_look::open}) {
        walk_settings alone;
        alone.look = look;
        alone.most_looked = 64;
        alone.threads = 0;
        const lines expected = walked(tree.dir.file("local/tree"), alone);
        ASSERT_EQ(expected.size(), tree.files);
        for (const std::size_t threads : {std::size_t{0}, std::size_t{1}, std::size_t{32}}) {
            walk_settings settings = alone;
            settings.threads = threads;
            EXPECT_EQ(walked(tree.mount.directory() + "/tree", settings), expected)
                << static_cast<int>(look) << " on " << threads << " threads";
        }
    }
}

// A catalogue's own files may lie in the tree it catalogues: the walk never opens a name
// it is told to leave alone, on its own thread or on the threads that open the files
// around it ahead of it.
TEST(LatencyWalk, NamesNeverOpenedAreGivenUnopened) {
    ZORVANE_NEED_FUSE();
    const served_tree tree;
    for (const std::size_t threads : {std::size_t{0}, std::size_t{32}}) {
        walk_settings settings;
        settings.look = file_look::open;
        settings.most_looked = 64;
        settings.threads = threads;
        settings.never_opened = [](std::string_view name) { return name == "x.bin"; };
        argument_paths named({tree.mount.directory() + "/tree"});
        path_walk walk(named, true, settings);
        std::size_t opened = 0;
        std::size_t left = 0;
        for (walk_item item; walk.next(item);) {
            if (item.name != "x.bin") {
                opened += item.looked.open ? 1 : 0;
                continue;
            }
            EXPECT_EQ(item.looked.opened, nullptr) << item.path << " on " << threads;
            ++left;
        }
        EXPECT_EQ(left, 23u);
        // On a busy machine the walk may reach a file before the pool does, and opens it
        // then itself: every other file is opened, not always ahead.
        if (threads == 0) {
            EXPECT_EQ(opened, tree.files - left);
        }
        EXPECT_LE(opened, tree.files - left) << threads;
    }
}

std::size_t open_descriptors() {
    std::size_t count = 0;
    DIR* const fds = ::opendir("/proc/self/fd");
    if (fds == nullptr) return 0;
    while (::readdir(fds) != nullptr) ++count;
    ::closedir(fds);
    return count;
}

// Each call takes long enough that the walk, stopped after its first file, still has
// listings and opens in flight: it waits for them, keeps none of their descriptors, and
// what it gave stays usable.
TEST(LatencyWalk, AWalkLetGoWithCallsInFlightEndsAndKeepsNothingOpen) {
    ZORVANE_NEED_FUSE();
    const served_tree tree(20000);
    const std::size_t before = open_descriptors();
    walk_item first;
    {
        argument_paths named({tree.mount.directory() + "/tree"});
        walk_settings settings;
        settings.look = file_look::open;
        settings.most_looked = 64;
        path_walk walk(named, true, settings);
        ASSERT_TRUE(walk.next(first));
        ASSERT_TRUE(walk.next(first));
    }
    EXPECT_EQ(first.path, tree.mount.directory() + "/tree/b/c.bin");
    ASSERT_TRUE(first.looked.opened);
    EXPECT_TRUE(first.looked.open) << first.looked.opened->open_error();
    std::uint8_t block[512];
    EXPECT_TRUE(first.looked.opened->read_at(0, block, sizeof block));
    first = {};
    EXPECT_EQ(open_descriptors(), before);
}

// A run stopped by SIGINT while its walk waits on slow calls ends with the stop's status,
// its records whole lines of the records a whole run gives.
TEST(LatencyWalk, AScanStoppedWhileItsWalkHasCallsInFlightEndsWithTheStopsStatus) {
    ZORVANE_NEED_FUSE();
    const served_tree tree(20000);
    const lines args = {"--json", "--jobs", "4", "tree"};
    int output[2];
    ASSERT_EQ(::pipe(output), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::dup2(output[1], 1);
        ::close(output[0]);
        ::close(output[1]);
        testing::exec_tool_in(tree.mount.directory(), args);
    }
    ::close(output[1]);
    std::string out;
    char buffer[4096];
    while (out.find('\n') == std::string::npos) {
        const ssize_t n = ::read(output[0], buffer, sizeof buffer);
        if (n <= 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::kill(child, SIGINT);
    for (ssize_t n; (n = ::read(output[0], buffer, sizeof buffer)) > 0;)
        out.append(buffer, static_cast<std::size_t>(n));
    ::close(output[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 130);
    const testing::tool_result whole = testing::run_tool(tree.dir.file("local"), args);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), '\n');
    EXPECT_LT(out.size(), whole.out.size());
    EXPECT_EQ(whole.out.compare(0, out.size(), out), 0) << out;
}

}  // namespace
}  // namespace zorvane
