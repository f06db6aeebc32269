#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "driver/named_paths.h"
#include "driver/path_walk.h"
#include "platform/stream_input.h"
#include "support/run_tool.h"

#ifndef _WIN32
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace zorvane {
namespace {

using lines = std::vector<std::string>;

const std::string no_such_file = "No such file or directory";

void make_file(const std::string& path) {
    std::ofstream(fs::u8path(path), std::ios::binary) << "x";
    ASSERT_TRUE(fs::is_regular_file(fs::u8path(path))) << path;
}

void make_directory(const std::string& path) {
    ASSERT_TRUE(fs::create_directory(fs::u8path(path))) << path;
}

// One line per item, the scratch directory shown as "R" so that cases read as written.
std::string line_of(const walk_item& item, const std::string& root) {
    std::string path = item.path;
    if (path.compare(0, root.size(), root) == 0) path = "R" + path.substr(root.size());
    if (item.what == walk_item::kind::file) return "file " + path;
    return "error " + path + ": " + item.reason;
}

lines walk_lines(named_paths& named, const std::string& root) {
    path_walk walk(named);
    lines out;
    for (walk_item item; walk.next(item);) out.push_back(line_of(item, root));
    return out;
}

lines walk_lines(const lines& named, const std::string& root) {
    lines paths;
    for (const std::string& n : named) paths.push_back(n.empty() ? n : root + n.substr(1));
    argument_paths arguments(paths);
    return walk_lines(arguments, root);
}

// Named "R/..." paths, and the lines their walk must give.
struct walk_case {
    lines named;
    lines expected;
};

void expect_walks(const std::string& root, const std::vector<walk_case>& cases) {
    for (const walk_case& c : cases) {
        EXPECT_EQ(walk_lines(c.named, root), c.expected)
            << "named " << ::testing::PrintToString(c.named);
    }
}

// Names whose byte order is neither their creation order nor a locale's order, and a
// directory "a" whose contents come before "a b" although "a/x" sorts after "a b" and
// "a.d/..." as whole paths.
class NamedTree : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string t = dir.path() + "/tree";
        make_directory(t);
        make_file(t + "/z");
        make_directory(t + "/sub");
        make_file(t + "/sub/y");
        make_file(t + "/sub/x");
        make_file(t + "/\xc3\xa9");
        make_directory(t + "/a");
        make_file(t + "/a/x");
        make_file(t + "/a b");
        make_directory(t + "/a.d");
        make_directory(t + "/a.d/deep");
        make_file(t + "/a.d/deep/leaf");
        make_file(t + "/B");
        make_directory(t + "/empty");
#ifndef _WIN32
        make_file(t + "/\xff");  // not UTF-8: only bytes on this system
#endif
    }

    static lines whole_tree(const std::string& base) {
        lines out = {
            "file " + base + "B",     "file " + base + "a/x",
            "file " + base + "a b",   "file " + base + "a.d/deep/leaf",
            "file " + base + "sub/x", "file " + base + "sub/y",
            "file " + base + "z",     "file " + base + "\xc3\xa9",
        };
#ifndef _WIN32
        out.push_back("file " + base + "\xff");
#endif
        return out;
    }

    testing::temp_dir dir;
};

TEST_F(NamedTree, WalksDepthFirstInByteOrderOfNames) {
    expect_walks(
        dir.path(),
        {
            {{"R/tree"}, whole_tree("R/tree/")},
            {{"R/tree/"}, whole_tree("R/tree/")},  // no "//" after the slash given
            {{"R/tree/empty"}, {}},
            {{"R/tree/z", "R/tree/sub"},
             {"file R/tree/z", "file R/tree/sub/x", "file R/tree/sub/y"}},
            {{"R/tree/sub", "R/tree/sub"},
             {"file R/tree/sub/x", "file R/tree/sub/y", "file R/tree/sub/x", "file R/tree/sub/y"}},
        });
}

TEST_F(NamedTree, MissingAndEmptyNamesAreOpenErrorsAndTheWalkGoesOn) {
    expect_walks(dir.path(), {
                                 {{"R/missing", "R/tree/a", "R/tree/nope/x"},
                                  {"error R/missing: " + no_such_file, "file R/tree/a/x",
                                   "error R/tree/nope/x: " + no_such_file}},
                                 {{"", "R/tree/B"}, {"error : empty file name", "file R/tree/B"}},
                             });
}

TEST_F(NamedTree, ReadsNamesFromANulSeparatedFile) {
    const std::string list = dir.file("list");
    {
        std::ofstream out(fs::u8path(list), std::ios::binary);
        const std::string bytes = dir.path() + "/tree/B" + '\0' + '\0' + dir.path() +
                                  "/tree/missing" + '\0' + dir.path() + "/tree/a";
        out << bytes;
    }
    platform::stream_input in;
    std::string reason;
    ASSERT_TRUE(in.open(list.c_str(), reason)) << reason;
    nul_separated_paths named(in);
    EXPECT_EQ(walk_lines(named, dir.path()),
              (lines{"file R/tree/B", "error : empty file name",
                     "error R/tree/missing: " + no_such_file, "file R/tree/a/x"}));
    EXPECT_FALSE(named.read_failed());
}

TEST_F(NamedTree, AListThatCannotBeOpenedSaysWhy) {
    platform::stream_input in;
    std::string reason;
    EXPECT_FALSE(in.open(dir.file("no-list").c_str(), reason));
    EXPECT_EQ(reason, no_such_file);
    reason.clear();
    EXPECT_FALSE(in.open(dir.file("tree").c_str(), reason));  // a directory
    EXPECT_FALSE(reason.empty());
}

#ifndef _WIN32
void make_socket(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path);
    path.copy(address.sun_path, path.size());
    const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::close(fd);  // the socket file stays
    ASSERT_EQ(bound, 0) << path;
}

// Links, a FIFO and a socket beside one file and one directory.
class SpecialEntries : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string s = dir.path() + "/special";
        make_directory(s);
        make_file(s + "/file");
        make_directory(s + "/dir");
        make_file(s + "/dir/inner");
        fs::create_symlink("file", s + "/to_file");
        fs::create_symlink("dir", s + "/to_dir");
        fs::create_symlink(".", s + "/self");
        fs::create_symlink("nowhere", s + "/dangling");
        ASSERT_EQ(::mkfifo((s + "/fifo").c_str(), 0600), 0);
        make_socket(s + "/socket");
    }

    testing::temp_dir dir;
};

TEST_F(SpecialEntries, InAWalkOnlyFilesAndDirectoriesCount) {
    expect_walks(dir.path(),
                 {{{"R/special"}, {"file R/special/dir/inner", "file R/special/file"}}});
}

TEST_F(SpecialEntries, NamedLinksAreFollowedAndNamedSpecialFilesRefused) {
    const std::string refused = ": not a regular file or block device";
    expect_walks(dir.path(),
                 {
                     {{"R/special/to_file"}, {"file R/special/to_file"}},
                     {{"R/special/to_dir"}, {"file R/special/to_dir/inner"}},
                     {{"R/special/dangling"}, {"error R/special/dangling: " + no_such_file}},
                     {{"R/special/fifo", "R/special/socket"},
                      {"error R/special/fifo" + refused, "error R/special/socket" + refused}},
                 });
    argument_paths device({"/dev/null"});
    EXPECT_EQ(walk_lines(device, dir.path()), lines{"error /dev/null" + refused});
}

// Root reads every directory; for the length of one walk, act as an ordinary user.
class unprivileged {
  public:
    unprivileged() : was_(::geteuid()) {
        if (was_ == 0) dropped_ = ::seteuid(nobody) == 0;
    }
    ~unprivileged() {
        if (!dropped_) return;
        EXPECT_EQ(::seteuid(was_), 0);
    }
    unprivileged(const unprivileged&) = delete;
    unprivileged& operator=(const unprivileged&) = delete;

  private:
    static constexpr uid_t nobody = 65534;
    uid_t was_;
    bool dropped_ = false;
};

bool can_list(const std::string& path) {
    std::error_code error;
    fs::directory_iterator it(path, error);
    return !error;
}

TEST(UnreadableDirectory, IsAnOpenErrorAndTheWalkGoesOn) {
    testing::temp_dir dir;
    const std::string p = dir.path() + "/perm";
    make_directory(p);
    make_directory(p + "/a");
    make_file(p + "/a/f");
    make_directory(p + "/locked");
    make_file(p + "/locked/secret");
    make_file(p + "/z");
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod((p + "/locked").c_str(), 0), 0);

    const unprivileged user;
    if (can_list(p + "/locked") || !can_list(p + "/a")) {
        GTEST_SKIP() << "no user here for whom a mode 000 directory is unreadable and the "
                        "scratch directory readable";
    }
    const std::string denied = ": Permission denied";
    expect_walks(
        dir.path(),
        {
            {{"R/perm"}, {"file R/perm/a/f", "error R/perm/locked" + denied, "file R/perm/z"}},
            {{"R/perm/locked", "R/perm/a"}, {"error R/perm/locked" + denied, "file R/perm/a/f"}},
        });
}
#endif

}  // namespace
}  // namespace zorvane
