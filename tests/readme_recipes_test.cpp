// The README's jq recipes, taken from the README as it stands and run as a shell runs them
// over a tree of hostile names; and the records loaded into a real dataframe.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "fixture/firmware_file.h"
#include "fixture/header_builder.h"
#include "record/image_digest.h"
#include "support/needs_feature.h"
#include "support/run_tool.h"

namespace zorvane {
namespace {

namespace fs = std::filesystem;
using fixture::firmware_file;
using fixture::header_builder;
using testing::temp_dir;

// Binary mode gives the bytes back unchanged. A file that cannot be opened reads as empty, so a
// README that is not found shows up later as too few recipes, not here.
std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The text goes to a shell as it is, so it may carry its own arguments and quotes. A command that
// does not exist ends with a nonzero status and counts as absent, like one that fails.
bool host_has(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// `why` is written only when the answer is false; the two probes below keep the same rule.
bool jq_available(std::string& why) {
    if (host_has("jq --version")) return true;
    why = "jq is not installed: the README's recipes not run";
    return false;
}

// Imports the module rather than asking for the interpreter's version, since a Python without
// pandas could not run the loader.
bool pandas_available(std::string& why) {
    if (host_has(ZORVANE_PYTHON " -c 'import pandas'")) return true;
    why = "python3-pandas is not installed: the records not loaded into a dataframe";
    return false;
}

// Probes the same fixed path that the test without pandas runs its recipe with. It does not ask
// for pandas, which that test hides anyway.
bool debian_python(std::string& why) {
    if (host_has("/usr/bin/python3 -c ''")) return true;
    why = "no /usr/bin/python3: the README's pandas recipes not run without pandas";
    return false;
}

// The README's ```LANGUAGE blocks, each without its fences.
std::vector<std::string> readme_blocks(const std::string& language) {
    std::istringstream in(read_text(std::string(ZORVANE_SOURCE_DIR) + "/README.md"));
    std::vector<std::string> found;
    std::string block;
    bool in_block = false;
    for (std::string line; std::getline(in, line);) {
        if (!in_block) {
            // The whole line must match, so "```sh" does not open on "```shell" or on a fence with
            // trailing blanks.
            in_block = line == "```" + language;
            continue;
        }
        if (line != "```") {
            block += line + "\n";
            continue;
        }
        // Only a closing fence stores the block: one still open at the end of the text is dropped.
        found.push_back(block);
        block.clear();
        in_block = false;
    }
    return found;
}

// A shell command of a ```sh block: its lines up to one that closes every quote and ends
// neither in "|" nor in "\".
std::vector<std::string> shell_commands(const std::string& block) {
    std::vector<std::string> commands;
    std::string command;
    bool quoted = false;
    std::istringstream in(block);
    for (std::string line; std::getline(in, line);) {
        // Blank lines and comments are skipped only between commands; inside a quoted jq program
        // or after a continued line they belong to the command. Skipping happens before quotes are
        // counted, so an apostrophe in such a comment opens nothing.
        if (!quoted && command.empty() && (line.empty() || line[0] == '#')) continue;
        command += line + "\n";
        // Each single quote flips the state, which lasts from line to line: a line ending in `jq
        // '` leaves it set until a later line such as `' all.jsonl` clears it. Double quotes are
        // not tracked, so an apostrophe within them flips it too.
        for (const char c : line) quoted ^= c == '\'';
        const bool continues = !line.empty() && (line.back() == '|' || line.back() == '\\');
        if (quoted || continues) continue;
        commands.push_back(command);
        command.clear();
    }
    // Text left here means the block ended inside a quote or after a "|" or "\". The check is not
    // fatal, so the commands already complete are still returned.
    EXPECT_TRUE(command.empty()) << "unfinished command: " << command;
    return commands;
}

// Every command of the README's ```sh blocks that runs jq.
std::vector<std::string> readme_jq_commands() {
    std::istringstream in(read_text(std::string(ZORVANE_SOURCE_DIR) + "/README.md"));
    std::vector<std::string> found;
    std::string block;
    bool in_block = false;
    for (std::string line; std::getline(in, line);) {
        if (!in_block) {
            in_block = line == "```sh";
            continue;
        }
        if (line != "```") {
            block += line + "\n";
            continue;
        }
        for (const std::string& c : shell_commands(block)) {
            // Three places count as running jq: the start of the command, after a pipe on the same
            // line, and the start of a continuation line indented by two spaces.
            if (c.rfind("jq ", 0) == 0 || c.find("| jq ") != std::string::npos ||
                c.find("\n  jq ") != std::string::npos) {
                found.push_back(c);
            }
        }
        block.clear();
        in_block = false;
    }
    return found;
}

// The tree: names that are not UTF-8 or hold a newline, quotes and a comma; the same
// image under two names; an image cut short by its file's end; a file too short to scan;
// and a dense file whose header text is not ASCII, in the 5007 group and in a table.
fixture::file_bytes one_image() {
    // The header sits at 512 and gives a full size of 1024, so the image ends at 1536, inside the
    // file. The expected rows and the digest use these same numbers.
    firmware_file one(2048, 3);
    one.put(0x200, header_builder().version("ONF00001").full_size(0x400));
    return one.finish();
}

std::string digest_of(const std::uint8_t* bytes, std::size_t size) {
    sha256_digest digest;
    digest.update(bytes, size);
    static const char hex[] = "0123456789abcdef";
    std::string text;
    // High half of the byte first, in lower case: 0xAF becomes "af". The result is compared as
    // text with the digest jq prints.
    for (const std::uint8_t b : digest.finish()) text += {hex[b >> 4], hex[b & 0xF]};
    return text;
}

void make_hostile_tree(const temp_dir& dir) {
    fs::create_directories(dir.file("tree/sub"));
    // Written under two names so that grouping by digest has one group with two members.
    const fixture::file_bytes same = one_image();
    dir.write("tree/\xFF\xFE-not-utf8.bin", same);
    dir.write("tree/sub/new\nline \"quoted\", 'x'.bin", same);
    firmware_file cut(4096, 4);
    // 0x10000 is 65536 bytes from offset 512 of a 4096-byte file, so the image cannot be complete.
    cut.put(0x200, header_builder().version("CUF00001").full_size(0x10000));
    dir.write("tree/sub/cut.bin", cut.finish());
    dir.write("tree/tiny.bin", fixture::file_bytes(100, 'P'));
    firmware_file dense(4096, 0);
    // The literal is split after \xA9 because the F that follows would be read as a further hex
    // digit. Although C3 A9 is a valid UTF-8 pair, the expected row has one U+FFFD for each of the
    // two bytes.
    dense.put(0, header_builder().controller(5007).version("\xC3\xA9"
                                                           "F0001\x01\x7F"));
    // The length is given because a string_view made from the pointer alone would stop at the NUL
    // and keep just "A". The split after \xFF keeps "002" out of the hex escape.
    dense.put(512, header_builder().version(std::string_view("A\0F0\xFF"
                                                             "002",
                                                             8)));
    dense.put(1024, header_builder()
                        .controller(5012)
                        .byte(127, 1)
                        .text(128, "N\xE4me\x01\x02\x03\x04")
                        .text(136, "0\t01"));
    // Plain ASCII beside the odd header at offset 0, so the 5007 recipe has two rows to find.
    dense.put(1536, header_builder().controller(5007).version("OKF00004"));
    dir.write("tree/z-dense.bin", dense.finish());
}

// Runs `command` in `dir` with the built tool as `zorvane`; what it printed on each stream.
struct shell_result {
    std::string out;
    std::string err;
};
shell_result run_shell(const temp_dir& dir, const std::string& command) {
    // The recipe goes into a script file, so its quotes and newlines need no escaping. The
    // function makes the README's `zorvane` run the built binary. The stream is a temporary,
    // closed at the end of this statement and so flushed before bash reads the script.
    std::ofstream(dir.file("recipe.sh"), std::ios::binary)
        << "zorvane() { '" ZORVANE_BINARY "' \"$@\"; }\n"
        << command;
    // The script and its outputs lie beside `tree`, not in it, so a scan of `tree` does not meet
    // them.
    const std::string run = "cd '" + dir.path() + "' && bash recipe.sh >recipe.out 2>recipe.err";
    const int status = std::system(run.c_str());
    shell_result r{dir.read("recipe.out"), dir.read("recipe.err")};
    // Bash returns the status of the script's last command, so a caller whose last command may
    // fail has to absorb that itself, as with `|| test $? = 1`.
    EXPECT_EQ(status, 0) << command << r.err;
    return r;
}

// The lines of `records` that `keep` selects, as jq -c reprints them.
template <typename Keep>
std::string records_where(const std::string& records, Keep keep) {
    std::istringstream in(records);
    std::string out;
    for (std::string line; std::getline(in, line);) {
        rapidjson::Document d;
        d.Parse(line.c_str());
        // The line is copied, not printed again from the parsed document, so the comparison relies
        // on the tool writing the same compact form as jq -c.
        if (!d.HasParseError() && keep(d)) out += line + "\n";
    }
    return out;
}

std::string replaced_all(std::string text, const std::string& from, const std::string& to) {
    // The search resumes after the inserted text, so a `to` that contains `from` does not loop:
    // replacing "a" by "aa" at 0 goes on from 2. `from` must not be empty.
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// The UTF-8 bytes of the replacement character, as a macro so that it joins the string literals
// next to it.
#define U_FFFD "\xEF\xBF\xBD"

TEST(ReadmeRecipes, EveryJqLineGivesItsRowsOverHostileNames) {
    if (!ZORVANE_HOST_TOOLS) GTEST_SKIP() << "jq runs in the native build only";
    ZORVANE_NEED_FEATURE(jq_available, "ZORVANE_REQUIRE_TOOLS");
    const temp_dir dir;
    make_hostile_tree(dir);
    // Status 1 is accepted along with 0 because the tree holds a file too short to scan; any other
    // status fails in run_shell.
    run_shell(dir, "zorvane --json -- tree > all.jsonl || test $? = 1\n");
    // These parts leave out the file whose name is not UTF-8. They hold 1 + 1 images from tree/sub
    // and 4 from z-dense.bin, 6 in all, where all.jsonl has 7; the "reduce" row expects the 6.
    run_shell(dir,
              "zorvane --json -- tree/sub > part-1.jsonl\n"
              "zorvane --json -- tree/tiny.bin tree/z-dense.bin > part-2.jsonl || true\n");
    const std::string all = dir.read("all.jsonl");
    const std::string dense_path = "\"tree/z-dense.bin\"";
    // Both the bytes and the range match what the tree holds, as one_image() builds the same file
    // at each call. The temporary lives until digest_of returns.
    const std::string same_digest = digest_of(one_image().data() + 0x200, 0x400);
    // What each recipe must print, found by a piece of its text.
    const struct {
        std::string piece;
        std::string rows;
    } expected[] = {
        {".controller==5007", records_where(all,
                                            [](const rapidjson::Document& d) {
                                                // The type is tested first because records of other
                                                // types reach this too, and RapidJSON asserts when a
                                                // member that is not there is read.
                                                return std::string(d["type"].GetString()) ==
                                                           "image" &&
                                                       d["controller"].GetUint() == 5007;
                                            })},
        {".complete==false",
         R"({"path":"tree/sub/cut.bin","offset":512,"version":"CUF00001","save_length":65536})"
         "\n"},
        {"@csv",
         "\"tree/sub/cut.bin\",512,2251,\"CUF00001\",\"2010-06-25\",65536\n"
         "\"tree/sub/new\nline \"\"quoted\"\", 'x'.bin\",512,2251,\"ONF00001\",\"2010-06-25\","
         "1024\n" +
             dense_path + ",0,5007,\"" U_FFFD U_FFFD "F0001" U_FFFD "\",\"2010-06-25\",512\n" +
             dense_path + ",512,2251,\"A" U_FFFD "F0" U_FFFD "002\",\"2010-06-25\",512\n" +
             dense_path + ",1024,5012,\"AAF01234\",\"2010-06-25\",512\n" + dense_path +
             ",1536,5007,\"OKF00004\",\"2010-06-25\",512\n"
             "\"tree/" U_FFFD U_FFFD "-not-utf8.bin\",512,2251,\"ONF00001\",\"2010-06-25\",1024\n"},
        {"select(.type==\"error\")", R"({"type":"error","path":"tree/tiny.bin","error":"short",)"
                                     R"("message":"shorter than one 512-byte block"})"
                                     "\n"},
        {"group_by(.sha256)",
         same_digest + "\ttree/sub/new\\nline \"quoted\", 'x'.bin@512 tree/" U_FFFD U_FFFD
                       "-not-utf8.bin@512\n"},
        {"reduce", "{\n  \"files\": 4,\n  \"images\": 6,\n  \"errors\": 1\n}\n"},
    };
    std::vector<bool> used(std::size(expected));
    const std::vector<std::string> recipes = readme_jq_commands();
    EXPECT_GE(recipes.size(), std::size(expected));
    for (const std::string& recipe : recipes) {
        // The array's size stands for "no match yet".
        std::size_t match = std::size(expected);
        for (std::size_t i = 0; i < std::size(expected); ++i) {
            if (recipe.find(expected[i].piece) == std::string::npos) continue;
            EXPECT_EQ(match, std::size(expected)) << "two expectations fit: " << recipe;
            match = i;
        }
        // Fatal, because `match` would otherwise index past the end of `expected` below.
        ASSERT_LT(match, std::size(expected)) << "no expected rows for the recipe:\n" << recipe;
        used[match] = true;
        const shell_result r = run_shell(dir, replaced_all(recipe, "ARCHIVE", "tree"));
        EXPECT_EQ(r.out, expected[match].rows) << recipe;
        EXPECT_EQ(r.err, "") << recipe;
    }
    // The other direction: a recipe removed from the README or reworded leaves its expectation
    // unused and fails here.
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_TRUE(used[i]) << "no recipe in the README holds " << expected[i].piece;
    }
}

// The README's pandas recipe loads the records of hostile names and header text with
// the schema's type in every column and the record's value in every cell.
TEST(ReadmeRecipes, RecordsLoadIntoADataframeWithOneTypePerColumn) {
    if (!ZORVANE_HOST_TOOLS) GTEST_SKIP() << "python3 runs in the native build only";
    ZORVANE_NEED_FEATURE(pandas_available, "ZORVANE_REQUIRE_TOOLS");
    const temp_dir dir;
    make_hostile_tree(dir);
    run_shell(dir, "zorvane --json --sha256 -- tree > all.jsonl || test $? = 1\n");
    // The script's exit status alone decides; all it prints goes to load.log, which becomes the
    // failure message.
    const std::string check =
        ZORVANE_PYTHON " '" ZORVANE_SOURCE_DIR "/tests/load_records.py' '" ZORVANE_SOURCE_DIR
                       "/README.md' '" ZORVANE_SOURCE_DIR "/doc/zorvane-records.schema.json' '" +
        dir.path() + "' >'" + dir.file("load.log") + "' 2>&1";
    EXPECT_EQ(std::system(check.c_str()), 0) << dir.read("load.log");
}

// A Python that has no pandas (one of a user's own, earlier in PATH than the system's) is
// told in one line what the recipe needs, not shown a traceback.
TEST(ReadmeRecipes, APandasRecipeWithoutPandasSaysWhatItNeeds) {
    if (!ZORVANE_HOST_TOOLS) GTEST_SKIP() << "python3 runs in the native build only";
    ZORVANE_NEED_FEATURE(debian_python, "ZORVANE_REQUIRE_TOOLS");
    const temp_dir dir;
    // Found before any pandas installed, and failing to import as a missing module does.
    fs::create_directory(dir.file("no-pandas"));
    const std::string missing =
        "raise ModuleNotFoundError(\"No module named 'pandas'\", "
        "name=\"pandas\")\n";
    dir.write("no-pandas/pandas.py", fixture::file_bytes(missing.begin(), missing.end()));
    std::vector<std::string> recipes;
    for (const std::string& block : readme_blocks("python")) {
        // Each block is written to the same recipe.py and run only later, so this counts on the
        // README having a single python block.
        dir.write("recipe.py", fixture::file_bytes(block.begin(), block.end()));
        recipes.push_back("/usr/bin/python3 recipe.py\n");
    }
    // Taken whole rather than through shell_commands, so everything in the block runs as one
    // script.
    for (const std::string& block : readme_blocks("sh"))
        if (block.find("import pandas") != std::string::npos) recipes.push_back(block);
    ASSERT_EQ(recipes.size(), 2u) << "the loader and the catalogue's recipe";
    for (const std::string& recipe : recipes) {
        std::ofstream(dir.file("recipe.sh"), std::ios::binary)
            << "export PYTHONPATH=\"$PWD/no-pandas\"\n"
            << recipe;
        const std::string run =
            "cd '" + dir.path() + "' && bash recipe.sh >recipe.out 2>recipe.err";
        EXPECT_NE(std::system(run.c_str()), 0) << recipe;
        const std::string err = dir.read("recipe.err");
        EXPECT_EQ(dir.read("recipe.out"), "") << recipe;
        // Searching backwards from position 0 can match only at the start, so this tests the
        // prefix.
        EXPECT_EQ(err.rfind("this recipe needs pandas: ", 0), 0u) << recipe << err;
        EXPECT_NE(err.find("python3-pandas"), std::string::npos) << recipe << err;
        // One newline means one line of message; a traceback would have several.
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << recipe << err;
    }
}

}  // namespace
}  // namespace zorvane
