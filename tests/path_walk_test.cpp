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
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <climits>

#include "fixture/firmware_file.h"
#include "platform/files.h"
#include "support/tool_process.h"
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
    switch (item.what) {
        case walk_item::kind::file:
            return "file " + path;
        case walk_item::kind::stream:
            return "stream " + path;
        case walk_item::kind::standard_input:
            return "standard input " + path;
        case walk_item::kind::open_error:
            break;
    }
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

// At each file, the files the walk gives next from the same directory before any
// subdirectory: "B" stops at the directory "a", "z" runs on to the directory's end.
TEST_F(NamedTree, TellsTheFilesAheadInTheSameDirectory) {
    argument_paths named({dir.path() + "/tree"});
    path_walk walk(named);
    lines got;
    std::vector<std::string> names;
    for (walk_item item; walk.next(item);) {
        walk.files_ahead(names, 2);
        std::string line = item.name + ":";
        for (const std::string& name : names) line += " " + name;
        got.push_back(line);
    }
    lines expected = {"B: B", "x: x", "a b: a b", "leaf: leaf", "x: x y", "y: y"};
#ifndef _WIN32
    expected.insert(expected.end(), {"z: z \xc3\xa9", "\xc3\xa9: \xc3\xa9 \xff", "\xff: \xff"});
#else
    expected.insert(expected.end(), {"z: z \xc3\xa9", "\xc3\xa9: \xc3\xa9"});
#endif
    EXPECT_EQ(got, expected);
}

// At each file, the directories the walk enters after it, as their files' paths begin:
// the current directory's first, then those further up; "a.d/deep" is not known until
// "a.d" has been listed.
TEST_F(NamedTree, TellsTheDirectoriesItEntersNext) {
    argument_paths named({dir.path() + "/tree"});
    path_walk walk(named);
    lines got;
    std::vector<std::string> prefixes;
    for (walk_item item; walk.next(item);) {
        walk.directories_ahead(prefixes, 3);
        std::string line = item.name + ":";
        for (const std::string& prefix : prefixes)
            line += " " + ("R" + prefix.substr(dir.path().size()));
        got.push_back(line);
    }
    lines expected = {
        "B: R/tree/a/ R/tree/a.d/ R/tree/empty/",
        "x: R/tree/a.d/ R/tree/empty/ R/tree/sub/",
        "a b: R/tree/a.d/ R/tree/empty/ R/tree/sub/",
        "leaf: R/tree/empty/ R/tree/sub/",
        "x:",
        "y:",
        "z:",
        "\xc3\xa9:",
    };
#ifndef _WIN32
    expected.push_back("\xff:");
#endif
    EXPECT_EQ(got, expected);
}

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

TEST_F(SpecialEntries, NamedLinksAreFollowedNamedFifosStreamedOtherSpecialFilesRefused) {
    const std::string refused = ": not a regular file or block device";
    expect_walks(dir.path(),
                 {
                     {{"R/special/to_file"}, {"file R/special/to_file"}},
                     {{"R/special/to_dir"}, {"file R/special/to_dir/inner"}},
                     {{"R/special/dangling"}, {"error R/special/dangling: " + no_such_file}},
                     {{"R/special/fifo", "R/special/socket"},
                      {"stream R/special/fifo", "error R/special/socket" + refused}},
                 });
    argument_paths device({"/dev/null", "-", "./-"});
    EXPECT_EQ(
        walk_lines(device, dir.path()),
        (lines{"error /dev/null" + refused, "standard input -", "error ./-: " + no_such_file}));
    // With the list of paths on standard input, "-" cannot be standard input too.
    argument_paths dash({"-"});
    path_walk walk(dash, false);
    walk_item item;
    ASSERT_TRUE(walk.next(item));
    EXPECT_EQ(line_of(item, dir.path()), "error -: standard input holds the list of paths");
}

// What an entry tells of its file without an open is what the open file tells, and only
// a regular file of the directory itself tells anything: a link, even to that file, has
// to be opened and followed.
TEST_F(SpecialEntries, AnEntryGivesTheIdentityOfItsOpenFileAndOnlyOfARegularFile) {
    platform::directory special;
    std::string reason;
    ASSERT_TRUE(special.open((dir.path() + "/special").c_str(), false, reason)) << reason;
    platform::input_file file;
    ASSERT_TRUE(file.open_in(special, "file"));
    const file_identity entry = special.identity_of("file");
    EXPECT_TRUE(entry.known);
    EXPECT_EQ(entry, file.identity());
    EXPECT_EQ(entry.size, 1u);
    for (const std::string name :
         {"dir", "to_file", "to_dir", "self", "dangling", "fifo", "socket", "missing"})
        EXPECT_FALSE(special.identity_of(name).known) << name;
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
// A tree `depth` directories "d" deep, each level holding a file "f" that sorts after its
// "d", so that a walk needs every level again on its way back up. The deepest path is far
// longer than PATH_MAX: the tree is made and removed through descriptors alone.
class deep_tree {
  public:
    deep_tree(std::string root, std::size_t depth, const fixture::file_bytes& deepest)
        : root_(std::move(root)), depth_(depth) {
        int fd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (std::size_t level = 0; fd >= 0; ++level) {
            const fixture::file_bytes one{'x'};
            put_file(fd, level == depth_ ? deepest : one);
            if (level == depth_) break;
            const int next = ::mkdirat(fd, "d", 0755) == 0 ? ::openat(fd, "d", O_RDONLY) : -1;
            ::close(fd);
            fd = next;
        }
        made_ = fd >= 0;
        if (fd >= 0) ::close(fd);
    }
    ~deep_tree() {
        int fd = at_level(depth_);
        for (std::size_t level = depth_; fd >= 0; --level) {
            ::unlinkat(fd, "f", 0);
            if (level == 0) break;
            const int parent = ::openat(fd, "..", O_RDONLY | O_DIRECTORY);
            ::close(fd);
            ::unlinkat(parent, "d", AT_REMOVEDIR);
            fd = parent;
        }
        if (fd >= 0) ::close(fd);
    }
    deep_tree(const deep_tree&) = delete;
    deep_tree& operator=(const deep_tree&) = delete;

    bool made() const { return made_; }

    // The path of the file "f" at `level` (0: in the root).
    std::string file(std::size_t level) const {
        std::string path = root_;
        for (std::size_t k = 0; k < level; ++k) path += "/d";
        return path + "/f";
    }

    // Renames the directory that leads from `level` to the next, and back.
    void rename_below(std::size_t level, const char* from, const char* to) const {
        const int fd = at_level(level);
        EXPECT_EQ(::renameat(fd, from, fd, to), 0);
        ::close(fd);
    }

  private:
    int at_level(std::size_t level) const {
        int fd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (std::size_t k = 0; k < level && fd >= 0; ++k) {
            const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ::close(fd);
            fd = next;
        }
        return fd;
    }

    static void put_file(int directory, const fixture::file_bytes& bytes) {
        const int fd = ::openat(directory, "f", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        ::close(fd);
    }

    std::string root_;
    std::size_t depth_;
    bool made_ = false;
};

constexpr std::size_t deep = 3000;

// Runs of "/d" as "/d*N", so that a failure shows paths thousands of levels deep.
std::string shortened(const std::string& path) {
    std::string out;
    for (std::size_t at = 0; at < path.size();) {
        std::size_t run = 0;
        while (path.compare(at + 2 * run, 2, "/d") == 0 &&
               (at + 2 * run + 2 == path.size() || path[at + 2 * run + 2] == '/'))
            ++run;
        if (run > 1) {
            out += "/d*" + std::to_string(run);
            at += 2 * run;
            continue;
        }
        out += path[at++];
    }
    return out;
}

// Empty when equal; otherwise the first place they differ, shortened.
std::string first_difference(const lines& got, const lines& expected) {
    for (std::size_t k = 0; k < got.size() && k < expected.size(); ++k) {
        if (got[k] != expected[k])
            return "at " + std::to_string(k) + ": " + shortened(got[k]) + " instead of " +
                   shortened(expected[k]);
    }
    if (got.size() == expected.size()) return "";
    return std::to_string(got.size()) + " lines instead of " + std::to_string(expected.size());
}

#ifdef __linux__
std::size_t open_descriptors() {
    std::size_t count = 0;
    DIR* const fds = ::opendir("/proc/self/fd");
    if (fds == nullptr) return 0;
    while (::readdir(fds) != nullptr) ++count;
    ::closedir(fds);
    return count;
}

// The size of this process's table of descriptors, as the kernel shows it.
std::size_t descriptor_table_size() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.compare(0, 7, "FDSize:") == 0) return std::stoul(line.substr(7));
    }
    return 0;
}

// Room made for many open files leaves none open, and stays within the limit of them.
TEST(DescriptorRoom, GrowsTheTableWithoutKeepingADescriptor) {
    const std::size_t before = descriptor_table_size();
    ASSERT_GT(before, 0u);
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    std::size_t wanted = 2 * before + 64;
    if (limit.rlim_cur != RLIM_INFINITY && wanted >= limit.rlim_cur) wanted = limit.rlim_cur - 1;
    const std::size_t open_before = open_descriptors();
    platform::reserve_descriptor_room(static_cast<int>(wanted));
    EXPECT_GE(descriptor_table_size(), wanted);
    EXPECT_EQ(open_descriptors(), open_before);
    EXPECT_EQ(platform::open_files_limit(), limit.rlim_cur == RLIM_INFINITY
                                                ? SIZE_MAX
                                                : static_cast<std::size_t>(limit.rlim_cur));
}

TEST(DeepTree, IsWalkedPastTheLongestPathWithFewDescriptorsOpen) {
    const testing::temp_dir dir;
    const std::string root = dir.path() + "/deep";
    make_directory(root);
    const deep_tree tree(root, deep, {'x'});
    ASSERT_TRUE(tree.made());
    lines expected;
    for (std::size_t level = deep + 1; level-- > 0;) expected.push_back(tree.file(level));
    ASSERT_GT(expected.front().size(), std::size_t{PATH_MAX});

    argument_paths named({root});
    path_walk walk(named);
    const std::size_t before = open_descriptors();
    std::size_t most = 0;
    lines paths;
    for (walk_item item; walk.next(item);) {
        paths.push_back(item.path);
        ASSERT_EQ(item.what, walk_item::kind::file) << item.path << ": " << item.reason;
        ASSERT_NE(item.directory, nullptr);
        platform::input_file file;
        ASSERT_TRUE(file.open_in(*item.directory, item.name.c_str())) << file.open_error();
        EXPECT_EQ(file.size(), 1u);
        const std::size_t now = open_descriptors() - before;
        most = now > most ? now : most;
    }
    EXPECT_EQ(first_difference(paths, expected), "");
    // The walk's directories and the one file: a few dozen, not one per level.
    EXPECT_LE(most, 100u);
}
#endif

// A file met in the walk is opened in its directory after the walk has moved on: past
// the directories it closed to stay within its bound, and past its end.
TEST(DeepTree, AHeldDirectoryStillOpensItsFileAfterTheWalkLetItGo) {
    const testing::temp_dir dir;
    const std::string root = dir.path() + "/deep";
    make_directory(root);
    constexpr std::size_t depth = 2 * path_walk::most_open;
    const deep_tree tree(root, depth, {'x', 'y'});
    ASSERT_TRUE(tree.made());
    argument_paths named({root});
    std::vector<walk_item> held;
    {
        path_walk walk(named);
        for (walk_item item; walk.next(item);) held.push_back(item);
    }
    ASSERT_EQ(held.size(), depth + 1);
    for (const walk_item& item : held) {
        ASSERT_NE(item.directory, nullptr) << item.path;
        platform::input_file file;
        ASSERT_TRUE(file.open_in(*item.directory, item.name.c_str()))
            << item.path << ": " << file.open_error();
        EXPECT_EQ(file.size(), item.path == tree.file(depth) ? 2u : 1u) << item.path;
    }
}

TEST(DeepTree, ADirectoryGoneBeforeTheWalkClimbsBackIsAnOpenErrorForWhatItHeld) {
    const testing::temp_dir dir;
    const std::string root = dir.path() + "/deep";
    make_directory(root);
    constexpr std::size_t depth = 300;
    constexpr std::size_t moved = 10;  // the directory below this level goes
    const deep_tree tree(root, depth, {'x'});
    ASSERT_TRUE(tree.made());
    argument_paths named({root});
    path_walk walk(named);
    lines got;
    walk_item item;
    ASSERT_TRUE(walk.next(item));
    got.push_back(line_of(item, dir.path()));
    tree.rename_below(moved, "d", "gone");
    while (walk.next(item)) got.push_back(line_of(item, dir.path()));
    tree.rename_below(moved, "gone", "d");

    // Levels still open give their files; each deeper one that must be opened again by
    // name is an error, as deep as the one that went; the levels above it are whole.
    std::size_t whole = 0;
    while (whole < got.size() && got[whole].compare(0, 5, "file ") == 0) ++whole;
    ASSERT_GT(whole, 0u);
    ASSERT_LT(whole, depth - moved) << "the walk should have had to open some levels again";
    lines expected;
    const auto shown = [&](std::size_t level) {
        return "R" + tree.file(level).substr(dir.path().size());
    };
    for (std::size_t level = depth + 1; level-- > 0;) {
        const std::size_t k = depth - level;
        if (k >= whole && level > moved) {
            const std::string file = shown(level);
            expected.push_back("error " + file.substr(0, file.size() - 2) + ": " + no_such_file);
        } else {
            expected.push_back("file " + shown(level));
        }
    }
    EXPECT_EQ(first_difference(got, expected), "");
}

// A descriptor limit far below the depth: the walk must not hold a descriptor per level.
class descriptor_limit {
  public:
    explicit descriptor_limit(rlim_t most) {
        ::getrlimit(RLIMIT_NOFILE, &was_);
        rlimit lower = was_;
        lower.rlim_cur = most;
        set_ = ::setrlimit(RLIMIT_NOFILE, &lower) == 0;
    }
    ~descriptor_limit() {
        if (set_) ::setrlimit(RLIMIT_NOFILE, &was_);
    }
    descriptor_limit(const descriptor_limit&) = delete;
    descriptor_limit& operator=(const descriptor_limit&) = delete;
    bool set() const { return set_; }

  private:
    rlimit was_{};
    bool set_ = false;
};

TEST(DeepTree, TheToolScansItsDeepestFileUnderATightDescriptorLimit) {
    const testing::temp_dir dir;
    make_directory(dir.path() + "/deep");
    fixture::firmware_file image(4096, 5);
    image.put(0x200, fixture::header_builder().version("DEEP0001").full_size(0x400));
    const deep_tree tree(dir.path() + "/deep", deep, image.finish());
    ASSERT_TRUE(tree.made());
    testing::tool_streams r;
    {
        const descriptor_limit limit(128);
        ASSERT_TRUE(limit.set());
        r = testing::run_tool_streams(dir.path(), {"--json", "--jobs", "2", "deep"});
    }
    const std::string deepest = tree.file(deep).substr(dir.path().size() + 1);
    EXPECT_EQ(r.err.substr(0, 300), "");
    EXPECT_NE(r.out.find(R"({"type":"image","path":")" + deepest + R"(","offset":512,)"),
              std::string::npos);
    // Every other level's one-byte file is a short one.
    const std::string summary = R"({"type":"summary","files":3001,"images":1,"errors":3000})"
                                "\n";
    ASSERT_GE(r.out.size(), summary.size());
    EXPECT_EQ(r.out.substr(r.out.size() - summary.size()), summary);
    EXPECT_EQ(r.status, 1);
}
#endif

}  // namespace
}  // namespace zorvane
