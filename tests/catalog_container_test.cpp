// The catalogue and --decompress through the built binary: a container that has not
// changed since it was catalogued whole is not opened again, and gives its members'
// records as a fresh unpacking gives them; one that changed, was unpacked another way,
// was cut off by a stop, or could not be kept whole is unpacked again.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fixture/catalogued_files.h"
#include "fixture/firmware_file.h"
#include "fixture/packed_sample.h"
#include "support/fuse_mount.h"
#include "support/run_tool.h"
#include "support/sqlite_rows.h"
#include "support/tool_process.h"

namespace zorvane {
namespace {

std::string hex(std::string_view bytes) {
    constexpr const char* digits = "0123456789ABCDEF";
    std::string out;
    for (const char c : bytes) {
        out.push_back(digits[static_cast<unsigned char>(c) >> 4]);
        out.push_back(digits[static_cast<unsigned char>(c) & 0xF]);
    }
    return out;
}

namespace fs = std::filesystem;
using fixture::file_bytes;
using fixture::images_file;
using testing::run_tool;
using testing::temp_dir;
using lines = std::vector<std::string>;
using members = std::vector<std::pair<std::string, file_bytes>>;

lines query(const std::string& db_path, const std::string& sql) {
    return testing::sqlite_rows(db_path, sql);
}

// A ustar archive of regular members, in this order.
file_bytes tar_of(const members& files) {
    file_bytes tar;
    for (const auto& [name, data] : files) {
        std::uint8_t header[512] = {};
        std::copy_n(name.data(), std::min<std::size_t>(name.size(), 100), header);
        std::snprintf(reinterpret_cast<char*>(header + 100), 8, "%07o", 0644u);
        std::snprintf(reinterpret_cast<char*>(header + 108), 8, "%07o", 0u);
        std::snprintf(reinterpret_cast<char*>(header + 116), 8, "%07o", 0u);
        std::snprintf(reinterpret_cast<char*>(header + 124), 12, "%011o",
                      static_cast<unsigned>(data.size()));
        std::snprintf(reinterpret_cast<char*>(header + 136), 12, "%011o", 0u);
        header[156] = '0';
        constexpr char magic[8] = {'u', 's', 't', 'a', 'r', '\0', '0', '0'};
        std::copy_n(magic, 8, header + 257);
        std::fill_n(header + 148, 8, ' ');
        unsigned sum = 0;
        for (const std::uint8_t b : header) sum += b;
        std::snprintf(reinterpret_cast<char*>(header + 148), 8, "%06o", sum);
        tar.insert(tar.end(), header, header + 512);
        tar.insert(tar.end(), data.begin(), data.end());
        tar.resize((tar.size() + 511) / 512 * 512, 0);
    }
    tar.resize(tar.size() + 1024, 0);
    return tar;
}

file_bytes zip_of(const members& files) {
    return fixture::zip_stored(files);
}
file_bytes tar_gz_of(const members& files) {
    return fixture::gzip_stored(tar_of(files));
}

// A plain file, a zip of two members and a tar.gz of two: one zip member holds the
// plain file's image, and the tar.gz's second member the zip's first.
void write_containers(const temp_dir& dir, const std::string& v) {
    dir.write("tree/b.zip", zip_of({{"one.bin", images_file(2, {v + "F00001", v + "F00002"})},
                                    {"sub/two.bin", images_file(1, {"AAF00001"})}}));
    dir.write("tree/c.tar.gz", tar_gz_of({{"three.bin", images_file(3, {"TAF00001"})},
                                          {"four.bin", images_file(2, {v + "F00001"})}}));
}

void write_tree(const temp_dir& dir, const std::string& v) {
    fs::create_directories(dir.file("tree"));
    dir.write("tree/a.bin", images_file(1, {"AAF00001"}));
    write_containers(dir, v);
}

std::string without_catalogue_keys(std::string text) {
    text = std::regex_replace(text, std::regex(R"(,"seen":[0-9]+\})"), "}");
    return std::regex_replace(text, std::regex(R"(,"unchanged":[0-9]+\})"), "}");
}

lines keys_of(const std::string& out, const std::string& key) {
    lines found;
    const std::regex pattern("\"" + key + "\":([0-9]+)");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), pattern);
         it != std::sregex_iterator(); ++it)
        found.push_back((*it)[1]);
    return found;
}

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

const std::vector<std::string> catalogued = {"--json", "--catalog", "c.db", "--decompress"};

TEST(CatalogContainers, AnUnchangedContainerGivesWhatAFreshUnpackingGives) {
    temp_dir dir;
    write_tree(dir, "ZA");
    const auto plain = run_tool(dir.path(), {"--json", "--sha256", "--decompress", "tree"});
    const auto first = run_tool(dir.path(), with(catalogued, {"tree"}));
    const auto second = run_tool(dir.path(), with(catalogued, {"tree"}));
    const auto fresh = run_tool(dir.path(), with(catalogued, {"--rescan", "tree"}));
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(without_catalogue_keys(first.out), plain.out);
    // One input per member, as the summary's files count them.
    EXPECT_NE(second.out.find("{\"type\":\"summary\",\"files\":5,\"images\":6,\"errors\":0,"
                              "\"unchanged\":5}"),
              std::string::npos)
        << second.out;
    EXPECT_EQ(second.out,
              std::regex_replace(fresh.out, std::regex(R"("unchanged":0)"), "\"unchanged\":5"));
    // In walk order: a.bin, one.bin (2), sub/two.bin, three.bin, four.bin. The second run
    // counts every other holder, later members of the same container too.
    EXPECT_EQ(keys_of(first.out, "seen"), (lines{"0", "0", "0", "1", "0", "1"}));
    EXPECT_EQ(keys_of(second.out, "seen"), (lines{"1", "1", "0", "1", "0", "1"}));
    // Each member as its key's length, then the key: 0x01, each name's length and bytes.
    EXPECT_EQ(query(dir.file("c.db"),
                    "SELECT path_text, max_depth, hex(members) FROM containers "
                    "ORDER BY path_text"),
              (lines{"tree/b.zip|3|0000000C01"
                     "00000007" +
                         hex("one.bin") +
                         "0000001001"
                         "0000000B" +
                         hex("sub/two.bin"),
                     "tree/c.tar.gz|3|0000000E01"
                     "00000009" +
                         hex("three.bin") +
                         "0000000D01"
                         "00000008" +
                         hex("four.bin")}));
}

// The containers' bytes change while their sizes, change times and places stay: the
// catalogue still gives their old records, so they were not read. A new change time is
// read. Both through a walk, which knows a file by its entry, and named, which opens it.
TEST(CatalogContainers, AContainerIsNotReadAgainUntilItChanges) {
    struct named_case {
        const char* what;
        std::vector<std::string> paths;
        const char* unchanged;  // in the run after the bytes changed
    };
    const named_case cases[] = {
        {"walked", {"tree"}, "5"},
        {"named", {"tree/b.zip", "tree/c.tar.gz"}, "4"},
    };
    for (const named_case& c : cases) {
        SCOPED_TRACE(c.what);
        temp_dir dir;
        write_tree(dir, "ZA");
        run_tool(dir.path(), with(catalogued, c.paths));
        struct stat before[2] = {};
        const std::string containers[] = {dir.file("tree/b.zip"), dir.file("tree/c.tar.gz")};
        for (std::size_t i = 0; i < 2; ++i) ASSERT_EQ(::stat(containers[i].c_str(), &before[i]), 0);
        write_containers(dir, "QQ");  // the same sizes, other versions
        for (std::size_t i = 0; i < 2; ++i) {
            ASSERT_EQ(fs::file_size(containers[i]), static_cast<std::uintmax_t>(before[i].st_size));
            const struct timespec times[2] = {before[i].st_atim, before[i].st_mtim};
            ASSERT_EQ(::utimensat(AT_FDCWD, containers[i].c_str(), times, 0), 0);
        }
        const auto kept = run_tool(dir.path(), with(catalogued, c.paths));
        EXPECT_NE(kept.out.find("ZAF00002"), std::string::npos) << kept.out;
        EXPECT_EQ(kept.out.find("QQF0000"), std::string::npos) << kept.out;
        EXPECT_EQ(keys_of(kept.out, "unchanged"), (lines{c.unchanged}));
        for (std::size_t i = 0; i < 2; ++i) {
            const struct timespec later[2] = {
                before[i].st_atim, {before[i].st_mtim.tv_sec, before[i].st_mtim.tv_nsec ^ 1}};
            ASSERT_EQ(::utimensat(AT_FDCWD, containers[i].c_str(), later, 0), 0);
        }
        const auto read = run_tool(dir.path(), with(catalogued, c.paths));
        const auto plain =
            run_tool(dir.path(), with({"--json", "--sha256", "--decompress"}, c.paths));
        EXPECT_EQ(without_catalogue_keys(read.out), plain.out);
        EXPECT_EQ(read.out.find("ZAF0000"), std::string::npos) << read.out;
        // Only the plain file, in the walk, is still the same.
        EXPECT_EQ(keys_of(read.out, "unchanged"), (lines{c.paths.size() == 1 ? "1" : "0"}));
        EXPECT_EQ(query(dir.file("c.db"),
                        "SELECT version FROM image_sightings WHERE version "
                        "NOT IN ('AAF00001', 'TAF00001') ORDER BY version"),
                  (lines{"QQF00001", "QQF00001", "QQF00002"}));
    }
}

// Runs one after another over one catalogue: a container catalogued raw is unpacked at
// its first --decompress run, and one unpacked to another depth is unpacked again; the
// raw records kept beside the members' are given again to a run without --decompress.
TEST(CatalogContainers, OnlyARunThatUnpacksTheSameWayIsGivenTheMembers) {
    struct run_case {
        std::vector<std::string> options;
        const char* unchanged;
    };
    const run_case runs[] = {
        {{}, "0"},
        {{"--decompress"}, "0"},
        {{"--decompress"}, "2"},
        {{}, "1"},
        {{"--decompress", "--max-depth", "2"}, "0"},
        {{"--decompress", "--max-depth", "2"}, "2"},
        {{"--decompress"}, "0"},
        {{"--decompress", "--rescan"}, "0"},
        {{"--decompress"}, "2"},
    };
    temp_dir dir;
    dir.write("b.zip", zip_of({{"one.bin", images_file(2, {"ZAF00001"})},
                               {"two.bin", images_file(1, {"AAF00001"})}}));
    const auto raw = run_tool(dir.path(), {"--json", "--sha256", "b.zip"});
    const auto unpacked = run_tool(dir.path(), {"--json", "--sha256", "--decompress", "b.zip"});
    int step = 0;
    for (const run_case& r : runs) {
        SCOPED_TRACE(++step);
        const auto run =
            run_tool(dir.path(), with(with({"--json", "--catalog", "c.db"}, r.options), {"b.zip"}));
        EXPECT_EQ(run.status, 0);
        const bool unpacks = r.options.size() > 0;
        EXPECT_EQ(without_catalogue_keys(run.out), unpacks ? unpacked.out : raw.out);
        EXPECT_EQ(keys_of(run.out, "unchanged"), (lines{r.unchanged}));
    }
}

// A dense file whose records come to about 1,250 bytes a block.
file_bytes dense(std::size_t mib) {
    return fixture::dense_file(mib << 20);
}

// Containers that cannot be given whole from the catalogue: each run unpacks them, and
// gives what the first run gave. Members of many records are given like any other.
TEST(CatalogContainers, AContainerThatCannotBeKeptWholeIsReadEachTime) {
    struct kept_case {
        const char* what;
        file_bytes container;
        const char* files;
        const char* unchanged = "0";
        const char* containers = "0";
    };
    const kept_case cases[] = {
        // Two members under one name: the catalogue holds one input for both.
        {"one name twice",
         tar_gz_of({{"same.bin", images_file(2, {"ZAF00001"})},
                    {"same.bin", images_file(3, {"TAF00001"})}}),
         "2"},
        // Shorter than a block: the member ends in an error record.
        {"a short member",
         zip_of({{"one.bin", images_file(2, {"ZAF00001"})}, {"note.txt", file_bytes(100, 'x')}}),
         "2"},
        {"a member of many records", zip_of({{"dense.bin", dense(7)}}), "1", "1", "1"},
        {"members of many records together", zip_of({{"d1.bin", dense(4)}, {"d2.bin", dense(4)}}),
         "2", "2", "1"},
    };
    for (const kept_case& c : cases) {
        SCOPED_TRACE(c.what);
        temp_dir dir;
        dir.write("x.zip", c.container);
        const auto first = run_tool(dir.path(), with(catalogued, {"x.zip"}));
        const auto again = run_tool(dir.path(), with(catalogued, {"x.zip"}));
        EXPECT_EQ(without_catalogue_keys(again.out), without_catalogue_keys(first.out));
        EXPECT_EQ(keys_of(again.out, "unchanged"), (lines{c.unchanged}));
        EXPECT_EQ(keys_of(again.out, "files"), (lines{c.files}));
        EXPECT_EQ(query(dir.file("c.db"), "SELECT count(*) FROM containers"),
                  (lines{c.containers}));
    }
}

// Members whose names differ only in bytes that are no UTF-8 are two inputs, each with
// its own images, though their records show both names alike.
TEST(CatalogContainers, MembersNamedAlikeButForBytesThatAreNoUtf8AreTwoInputs) {
    temp_dir dir;
    dir.write("x.zip", zip_of({{"x\xFF", images_file(2, {"FFF00001"})},
                               {"x\xFE", images_file(3, {"FEF00001"})}}));
    const auto first = run_tool(dir.path(), with(catalogued, {"x.zip"}));
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(query(dir.file("c.db"), "SELECT count(*) FROM inputs"), (lines{"2"}));
    EXPECT_EQ(query(dir.file("c.db"), "SELECT version FROM image_sightings ORDER BY version"),
              (lines{"FEF00001", "FFF00001"}));
    const auto again = run_tool(dir.path(), with(catalogued, {"x.zip"}));
    EXPECT_EQ(keys_of(again.out, "unchanged"), (lines{"2"}));
    EXPECT_EQ(without_catalogue_keys(again.out), without_catalogue_keys(first.out));
}

// Starts the tool in `dir` with `args`, standard output thrown away, waits until the
// catalogue `db` holds one input (ten seconds at most), sends SIGINT and gives the exit
// status.
int interrupt_after_first_input(const std::string& dir, const std::vector<std::string>& args,
                                const std::string& db) {
    const pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        testing::exec_tool_in(dir, args);
    }
    for (int i = 0; i < 1000; ++i) {
        if (fs::exists(db) && query(db, "SELECT count(*) FROM inputs") == lines{"1"}) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(child, SIGINT);
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A stop while a container's second member is being read, from a medium slow enough that
// the stop comes first: its first member is catalogued, the container is not, and the
// next run unpacks it whole and keeps it.
TEST(CatalogContainers, AContainerCutOffByAStopIsReadAgain) {
    ZORVANE_NEED_FUSE();
    const temp_dir source;
    source.write("x.zip", zip_of({{"first.bin", images_file(2, {"ZAF00001"})},
                                  {"slow.bin", fixture::firmware_file(8u << 20, 5).finish()}}));
    const testing::faulty_mount mount(source.file("x.zip"), {{}, 40, ""});
    const temp_dir dir;
    const std::string db = dir.file("c.db");
    const std::vector<std::string> args = {"--json", "--catalog", db, "--decompress", mount.path()};
    EXPECT_EQ(interrupt_after_first_input(dir.path(), args, db), 130);
    EXPECT_EQ(query(db, "SELECT member, complete FROM inputs"), (lines{R"(["first.bin"]|1)"}));
    EXPECT_EQ(query(db, "SELECT count(*) FROM containers"), (lines{"0"}));
    const auto next = run_tool(dir.path(), args);
    EXPECT_EQ(keys_of(next.out, "unchanged"), (lines{"0"}));
    EXPECT_EQ(keys_of(next.out, "files"), (lines{"2"}));
    const auto last = run_tool(dir.path(), args);
    EXPECT_EQ(keys_of(last.out, "unchanged"), (lines{"2"}));
    EXPECT_EQ(without_catalogue_keys(last.out), without_catalogue_keys(next.out));
}

}  // namespace
}  // namespace zorvane
