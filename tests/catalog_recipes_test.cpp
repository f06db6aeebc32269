// The README's catalogue recipes, taken from its section as it stands and run as a shell
// runs them: sqlite3, pandas and psql over a catalogue of a small tree, two runs apart so
// that "new since a date" has something to tell.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "fixture/catalogued_files.h"
#include "fixture/firmware_file.h"
#include "record/image_digest.h"
#include "support/command.h"
#include "support/needs_feature.h"
#include "support/run_tool.h"

namespace zorvane {
namespace {

namespace fs = std::filesystem;
using fixture::firmware_file;
using fixture::header_builder;
using fixture::images_file;
using testing::temp_dir;

// The heading has to match the README word for word, because recipe_blocks looks it up as plain
// text; when it is not found, substr throws std::out_of_range and the test fails.
constexpr const char* section_start = "### The database catalogue: `--catalog`";
// The space after the two hashes keeps "### " subheadings inside the section. With no later
// heading, find gives npos and substr runs to the end of the README.
constexpr const char* section_end = "\n## ";

// The ```sh blocks of the README's catalogue section, each as one script.
std::vector<std::string> recipe_blocks() {
    std::ifstream in(std::string(ZORVANE_SOURCE_DIR) + "/README.md", std::ios::binary);
    const std::string readme(std::istreambuf_iterator<char>(in), {});
    const std::size_t from = readme.find(section_start);
    const std::size_t to = readme.find(section_end, from);
    std::istringstream section(readme.substr(from, to - from));
    std::vector<std::string> blocks;
    std::string block;
    bool inside = false;
    for (std::string line; std::getline(section, line);) {
        if (!inside) {
            // Only a line that is exactly this fence opens a block, so prose and blocks in other
            // languages are passed over, their closing fences included.
            inside = line == "```sh";
            continue;
        }
        if (line == "```") {
            blocks.push_back(block);
            block.clear();
            inside = false;
            continue;
        }
        block += line + "\n";
    }
    return blocks;
}

// The shell's exit status decides: a program that is not installed gives a nonzero status, and so
// counts as absent.
bool host_has(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

bool sqlite_and_pandas(std::string& why) {
    if (host_has("sqlite3 --version") && host_has(ZORVANE_PYTHON " -c 'import pandas'"))
        return true;
    why = "sqlite3 or python3-pandas is not installed: the catalogue recipes not run";
    return false;
}

// The search resumes after the text just put in, so a `to` that contains `from` is not replaced
// again. `from` must not be empty, or the loop would never end.
std::string replaced_all(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The caller keeps `at + size` within `bytes`; nothing here checks it. Each byte gives two
// lowercase digits, high half first: 0xAD becomes "ad".
std::string digest_of(const fixture::file_bytes& bytes, std::size_t at, std::size_t size) {
    sha256_digest digest;
    digest.update(bytes.data() + at, size);
    static const char hex[] = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t b : digest.finish()) text += {hex[b >> 4], hex[b & 0xF]};
    return text;
}

// Runs `script` in `dir` with the built tool as `zorvane`, after the recipes' words for
// the archive, the digest and the date are put in.
std::string run_recipe(const temp_dir& dir, std::string script, const std::string& sha256,
                       const std::string& catalog = "") {
    script = replaced_all(script, "ARCHIVE", "tree");
    script = replaced_all(script, "SHA256", sha256);
    // The first run's images are made older than the date the recipes ask about.
    script = replaced_all(script, "2026-12-01", "2001-01-01");
    // The temporary stream is closed at the end of this statement, so the script is complete on
    // disk before bash reads it. With `set -e` the first failing command ends the script, and its
    // status reaches the check below.
    std::ofstream(dir.file("recipe.sh"), std::ios::binary)
        << "set -e\nzorvane() { '" ZORVANE_BINARY "' \"$@\"; }\nexport CATALOG='" << catalog
        << "'\n"
        << script;
    // The `cd` makes relative names such as tree and archive.db land in the test's own directory.
    const std::string run = "cd '" + dir.path() + "' && PATH=/usr/bin:$PATH bash recipe.sh " +
                            ">recipe.out 2>recipe.err";
    const int status = std::system(run.c_str());
    EXPECT_EQ(status, 0) << script << dir.read("recipe.err");
    // A recipe must also be silent on standard error, so a mere warning fails the test.
    EXPECT_EQ(dir.read("recipe.err"), "") << script;
    return dir.read("recipe.out");
}

// a.bin's two images, catalogued long ago; then a copy of it and an image cut short.
fixture::file_bytes make_tree(const temp_dir& dir) {
    fs::create_directories(dir.file("tree/sub"));
    const fixture::file_bytes a = images_file(1, {"AAF00001", "BBF00002"});
    dir.write("tree/a.bin", a);
    return a;
}
void grow_tree(const temp_dir& dir, const fixture::file_bytes& a) {
    dir.write("tree/sub/copy.bin", a);
    firmware_file cut(4096, 9);
    // The header claims 0x10000 bytes from 0x400, far past the file's 4096.
    cut.put(0x400, header_builder().controller(2251).version("CUF00001").full_size(0x10000));
    dir.write("tree/cut.bin", cut.finish());
}

TEST(CatalogRecipes, SqliteAndPandasGiveTheirRows) {
    ZORVANE_NEED_FEATURE(sqlite_and_pandas, "ZORVANE_REQUIRE_TOOLS");
    const std::vector<std::string> blocks = recipe_blocks();
    // Guards blocks[0] below, and fails when a recipe is added to the README or dropped from it.
    ASSERT_EQ(blocks.size(), 6u);
    temp_dir dir;
    const fixture::file_bytes a = make_tree(dir);
    // a.bin's first image: 2048 bytes from offset 512, ending where the second begins, at 2560.
    const std::string sha = digest_of(a, 0x200, 0x800);
    run_recipe(dir, blocks[0], sha);
    // This has to come between the two runs: images of the first fall before the recipes'
    // 2001-01-01, and only what the second adds counts as new.
    ASSERT_EQ(std::system(("sqlite3 '" + dir.file("archive.db") +
                           "' \"UPDATE images SET first_catalogued = '2000-01-01T00:00:00.000Z'\"")
                              .c_str()),
              0);
    grow_tree(dir, a);
    run_recipe(dir, blocks[0], sha);
    // The copy adds sightings but no images, so 5012 stays at two and CUF00001 is the only new
    // one.
    const struct {
        std::string piece;
        std::string rows;
    } expected[] = {
        {"# distinct images per controller", "2251|1\n5012|2\n"},
        {"# where else", "tree/a.bin||512\ntree/sub/copy.bin||512\n"},
        {"# images new to the catalogue", "2251|CUF00001\n"},
        {"# pandas",
         " controller  images\n"
         "       2251       1\n"
         "       5012       2\n"
         "             path  offset\n"
         "       tree/a.bin     512\n"
         "tree/sub/copy.bin     512\n"
         " version\n"
         "CUF00001\n"},
    };
    for (const auto& e : expected) {
        bool found = false;
        for (const std::string& block : blocks) {
            if (block.find(e.piece) == std::string::npos) continue;
            found = true;
            EXPECT_EQ(run_recipe(dir, block, sha), e.rows) << block;
        }
        // Without this, rewording a recipe's comment in the README would silently leave its rows
        // unchecked.
        EXPECT_TRUE(found) << "no recipe in the README holds " << e.piece;
    }
}

bool postgres_cluster(std::string& why) {
    // The shell expands the version directory; if none matches, ls fails.
    if (host_has("ls /usr/lib/postgresql/*/bin/initdb") && host_has("psql --version")) return true;
    why = "Debian's postgresql is not installed: the psql recipe not run";
    return false;
}

TEST(CatalogRecipes, PsqlGivesTheSameRowsFromAServer) {
    ZORVANE_NEED_FEATURE(postgres_cluster, "ZORVANE_REQUIRE_TOOLS");
    std::string block;
    for (const std::string& b : recipe_blocks())
        if (b.find("# psql") != std::string::npos) block = b;
    ASSERT_FALSE(block.empty());
    // mkdtemp writes the name it chose into this array, which from then on is the cluster's
    // directory.
    char pattern[] = "/tmp/zorvane-pg-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string cluster = std::string(ZORVANE_SOURCE_DIR) + "/tests/postgres/cluster";
    const auto started = testing::run_command({cluster, "start", pattern});
    ASSERT_EQ(started.status, 0) << started.output;
    // Made only once the server has started, so that it is stopped however the test ends, a failed
    // assertion included.
    struct stop_at_end {
        std::vector<std::string> command;
        ~stop_at_end() { testing::run_command(command); }
    } stop{{cluster, "stop", pattern}};
    // The host is a directory, so libpq connects through the Unix socket there and not over TCP.
    const std::string catalog = "postgresql://zorvane@/postgres?host=" + std::string(pattern);
    temp_dir dir;
    const fixture::file_bytes a = make_tree(dir);
    const std::string sha = digest_of(a, 0x200, 0x800);
    const std::string first =
        "zorvane --json --catalog \"$CATALOG\" -- tree >/dev/null\n"
        "psql -X -q \"$CATALOG\" -c \"UPDATE images SET first_catalogued = "
        "'2000-01-01T00:00:00.000Z'\"\n";
    run_recipe(dir, first, sha, catalog);
    // No separate run catalogues the grown tree, so the recipe must do it itself for copy.bin and
    // CUF00001 to appear.
    grow_tree(dir, a);
    EXPECT_EQ(run_recipe(dir, block, sha, catalog),
              "2251|1\n5012|2\ntree/a.bin|512\ntree/sub/copy.bin|512\nCUF00001\n");
}

}  // namespace
}  // namespace zorvane
