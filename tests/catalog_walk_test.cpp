// A walked directory's files are looked up in the catalogue many at once: each one's
// decision stays its own, whatever its neighbours and the subdirectories among them did.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "fixture/catalogued_files.h"
#include "support/run_tool.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace zorvane {
namespace {

namespace fs = std::filesystem;
using fixture::images_file;
using testing::run_tool;
using testing::temp_dir;
using lines = std::vector<std::string>;

// Entries tell a file's identity only on POSIX systems; elsewhere every file is opened.
#ifndef _WIN32
// Each file's image versions, by path, and the paths in the order the records give them.
struct versions_by_file {
    std::map<std::string, lines> versions;
    lines order;
};

versions_by_file versions_of(const std::string& out) {
    versions_by_file found;
    const std::regex begin(R"re(\{"type":"begin","path":"([^"]*)")re");
    const std::regex image(R"re(\{"type":"image","path":"([^"]*)".*"version":"([^"]*)")re");
    std::smatch match;
    std::size_t from = 0;
    while (from < out.size()) {
        const std::size_t end = out.find('\n', from);
        const std::string line = out.substr(from, end - from);
        from = end == std::string::npos ? out.size() : end + 1;
        if (std::regex_search(line, match, begin)) found.order.push_back(match[1]);
        if (std::regex_search(line, match, image)) found.versions[match[1]].push_back(match[2]);
    }
    return found;
}

std::string three_digits(int n) {
    std::string digits;
    for (int unit = 100; unit != 0; unit /= 10) digits += static_cast<char>('0' + n / unit % 10);
    return digits;
}

void keep_times(const std::string& path, const struct stat& before) {
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

void move_mtime(const std::string& path) {
    struct stat now {};
    ASSERT_EQ(::stat(path.c_str(), &now), 0);
    const struct timespec times[2] = {now.st_atim, {now.st_mtim.tv_sec, now.st_mtim.tv_nsec ^ 1}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Three hundred files in one directory, more than are looked up at once and enough for
// several threads, with a subdirectory "f005" among them whose file sorts, as a whole
// path, between theirs.
void write_tree(const temp_dir& dir) {
    fs::create_directories(dir.file("tree/f005"));
    for (int n = 0; n < 300; ++n)
        dir.write("tree/f" + three_digits(n) + ".bin",
                  images_file(static_cast<std::uint64_t>(n), {"VVF00" + three_digits(n)}));
    dir.write("tree/f005/inner.bin", images_file(1000, {"INF00001"}));
}

TEST(CatalogWalk, EachFileOfADirectoryIsDecidedByItsOwnEntry) {
    for (const lines& jobs : {lines{}, lines{"--jobs", "1"}}) {
        temp_dir dir;
        write_tree(dir);
        lines args = {"--json", "--catalog", "c.db"};
        args.insert(args.end(), jobs.begin(), jobs.end());
        args.push_back("tree");
        run_tool(dir.path(), args);

        // Other bytes under the same size and times: not read, so its old records stand.
        struct stat before {};
        ASSERT_EQ(::stat(dir.file("tree/f007.bin").c_str(), &before), 0);
        {
            const fixture::file_bytes other = images_file(7, {"NEF00007"});
            const int fd = ::open(dir.file("tree/f007.bin").c_str(), O_WRONLY);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::pwrite(fd, other.data(), other.size(), 0),
                      static_cast<ssize_t>(other.size()));
            ::close(fd);
        }
        keep_times(dir.file("tree/f007.bin"), before);
        // A new change time, in the directory, past its first files and in the
        // subdirectory: read again.
        for (const std::string name : {"f012.bin", "f257.bin", "f005/inner.bin"}) {
            dir.write("tree/" + name, images_file(2000, {"NEF00" + name.substr(1, 3)}));
            move_mtime(dir.file("tree/" + name));
        }
        // Gone, and new between two catalogued files.
        fs::remove(dir.file("tree/f030.bin"));
        dir.write("tree/f020a.bin", images_file(20, {"NEF00020"}));

        const auto again = run_tool(dir.path(), args);
        EXPECT_NE(again.out.find("\"unchanged\":297}"), std::string::npos);
        const versions_by_file got = versions_of(again.out);
        EXPECT_EQ(got.versions.at("tree/f007.bin"), (lines{"VVF00007"}));
        EXPECT_EQ(got.versions.at("tree/f012.bin"), (lines{"NEF00012"}));
        EXPECT_EQ(got.versions.at("tree/f257.bin"), (lines{"NEF00257"}));
        EXPECT_EQ(got.versions.at("tree/f005/inner.bin"), (lines{"NEF00005"}));
        EXPECT_EQ(got.versions.at("tree/f020a.bin"), (lines{"NEF00020"}));
        EXPECT_EQ(got.versions.at("tree/f029.bin"), (lines{"VVF00029"}));
        EXPECT_EQ(got.versions.at("tree/f299.bin"), (lines{"VVF00299"}));
        EXPECT_EQ(got.versions.count("tree/f030.bin"), 0u);
        // In the walk's order, as a run without a catalogue gives them.
        const auto fresh = run_tool(dir.path(), {"--json", "--sha256", "tree"});
        EXPECT_EQ(got.order, versions_of(fresh.out).order);
        EXPECT_EQ(got.order.size(), 301u);
    }
}

// Sibling directories, whose rows are asked for ahead of the walk: one with more files
// than one look-up gives, one with nothing but a subdirectory, and changes in each.
TEST(CatalogWalk, DirectoriesAskedForAheadDecideEachFileByItsOwnEntry) {
    for (const lines& jobs : {lines{}, lines{"--jobs", "1"}}) {
        temp_dir dir;
        for (const char* sub : {"tree/a", "tree/b", "tree/c/d", "tree/e"})
            fs::create_directories(dir.file(sub));
        for (int n = 0; n < 3; ++n)
            dir.write("tree/a/a" + three_digits(n) + ".bin",
                      images_file(static_cast<std::uint64_t>(n), {"AAF00" + three_digits(n)}));
        for (int n = 0; n < 300; ++n)
            dir.write("tree/b/b" + three_digits(n) + ".bin",
                      images_file(static_cast<std::uint64_t>(n), {"BBF00" + three_digits(n)}));
        dir.write("tree/c/d/inner.bin", images_file(500, {"CDF00001"}));
        for (int n = 0; n < 2; ++n)
            dir.write(
                "tree/e/e" + three_digits(n) + ".bin",
                images_file(static_cast<std::uint64_t>(600 + n), {"EEF00" + three_digits(n)}));
        lines args = {"--json", "--catalog", "c.db"};
        args.insert(args.end(), jobs.begin(), jobs.end());
        args.push_back("tree");
        run_tool(dir.path(), args);

        // Changed before, inside and past the rows of one look-up, and in the others.
        const std::vector<std::pair<std::string, std::string>> changed = {
            {"b/b010.bin", "NEF00010"},
            {"b/b280.bin", "NEF00280"},
            {"c/d/inner.bin", "NEF00500"},
            {"e/e001.bin", "NEF00601"},
        };
        for (const auto& [name, version] : changed) {
            dir.write("tree/" + name, images_file(2000, {version}));
            move_mtime(dir.file("tree/" + name));
        }
        // Two gone and one new: the first look-up of "b" then ends before its first
        // round of files does.
        fs::remove(dir.file("tree/b/b100.bin"));
        fs::remove(dir.file("tree/b/b101.bin"));
        dir.write("tree/b/b150a.bin", images_file(150, {"NEF00150"}));

        const auto again = run_tool(dir.path(), args);
        EXPECT_NE(again.out.find("\"unchanged\":300}"), std::string::npos);
        const versions_by_file got = versions_of(again.out);
        EXPECT_EQ(got.versions.at("tree/a/a002.bin"), (lines{"AAF00002"}));
        EXPECT_EQ(got.versions.at("tree/b/b009.bin"), (lines{"BBF00009"}));
        EXPECT_EQ(got.versions.at("tree/b/b150a.bin"), (lines{"NEF00150"}));
        EXPECT_EQ(got.versions.at("tree/b/b279.bin"), (lines{"BBF00279"}));
        EXPECT_EQ(got.versions.at("tree/b/b299.bin"), (lines{"BBF00299"}));
        EXPECT_EQ(got.versions.at("tree/e/e000.bin"), (lines{"EEF00000"}));
        for (const auto& [name, version] : changed)
            EXPECT_EQ(got.versions.at("tree/" + name), (lines{version})) << name;
        EXPECT_EQ(got.versions.count("tree/b/b100.bin"), 0u);
        EXPECT_EQ(got.versions.at("tree/b/b256.bin"), (lines{"BBF00256"}));
        const auto fresh = run_tool(dir.path(), {"--json", "--sha256", "tree"});
        EXPECT_EQ(got.order, versions_of(fresh.out).order);
        EXPECT_EQ(got.order.size(), 305u);
    }
}
// Trees of several directories whose files are all unchanged: every file is given from
// the catalogue, whatever name the file before it in the next directory has. A row taken
// for one file once stood in the way of the next in its directory.
TEST(CatalogWalk, EveryUnchangedFileOfEveryDirectoryIsGivenFromTheCatalogue) {
    struct tree_case {
        const char* what;
        std::vector<std::pair<std::string, int>> directories;  // and their files
    };
    const std::vector<tree_case> cases = {
        {"one file, then six", {{"z/a", 1}, {"z/b", 6}}},
        {"many of many", {{"t/d0", 40}, {"t/d1", 40}, {"t/d10", 40}, {"t/d2", 40}, {"t/d3", 1}}},
    };
    for (const tree_case& c : cases) {
        SCOPED_TRACE(c.what);
        temp_dir dir;
        int files = 0;
        for (const auto& [path, count] : c.directories) {
            fs::create_directories(dir.file(path));
            for (int f = 0; f < count; ++f, ++files)
                dir.write(path + "/f" + std::to_string(files * 7 % 1000) + ".bin",
                          images_file(static_cast<std::uint64_t>(f), {"AAF00001"}));
        }
        const std::string top = c.directories.front().first.substr(0, 1);
        const auto first = run_tool(dir.path(), {"--json", "--catalog", "c.db", top});
        const auto again = run_tool(dir.path(), {"--json", "--catalog", "c.db", top});
        EXPECT_NE(again.out.find("\"unchanged\":" + std::to_string(files) + "}"), std::string::npos)
            << again.out.substr(again.out.rfind('{'));
    }
}

#endif

}  // namespace
}  // namespace zorvane
