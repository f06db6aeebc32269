// Every output example in the README is the real tool's output on the bundled sample.
// ZORVANE_UPDATE_DOCS=1 rewrites the examples from the tool instead of checking them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_tool.h"

namespace zorvane {
namespace {

namespace fs = std::filesystem;

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string without_cr(std::string text) {
    std::string out;
    for (const char c : text) {
        if (c != '\r') out += c;
    }
    return out;
}

std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// What the example marked by `marker` shows, run afresh in a scratch directory that
// holds the sample where the README says it is.
std::string actual_example(const std::string& marker) {
    testing::temp_dir dir;
    fs::create_directory(dir.file("samples"));
    fs::copy_file(ZORVANE_SAMPLE, dir.file("samples/sample.bin"));
    const std::string file_prefix = "<!-- example-file: ";
    if (marker.rfind(file_prefix, 0) == 0) {
        const std::string spec =
            marker.substr(file_prefix.size(), marker.size() - file_prefix.size() - 4);
        const std::size_t after = spec.find(" after ");
        const std::string name = spec.substr(0, after);
        testing::run_tool(dir.path(), words(spec.substr(after + 7)));
        return without_cr(dir.read(name));
    }
    const std::string args = marker.substr(13, marker.size() - 13 - 4);
    const std::string shown = args.empty() ? "$ zorvane\n" : "$ zorvane " + args.substr(1) + "\n";
    return shown + without_cr(testing::run_tool(dir.path(), words(args)).out);
}

TEST(Docs, ReadmeExamplesAreRealOutput) {
    const std::string path = std::string(ZORVANE_SOURCE_DIR) + "/README.md";
    std::istringstream in(read_text(path));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    const bool update = std::getenv("ZORVANE_UPDATE_DOCS") != nullptr;
    std::string rewritten;
    std::size_t examples = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        rewritten += lines[i] + "\n";
        if (lines[i].rfind("<!-- example", 0) != 0) continue;
        ASSERT_LT(i + 1, lines.size());
        ASSERT_EQ(lines[i + 1], "```text") << "after " << lines[i];
        std::size_t end = i + 2;
        std::string shown;
        while (end < lines.size() && lines[end] != "```") shown += lines[end++] + "\n";
        ASSERT_LT(end, lines.size()) << "unclosed example after " << lines[i];
        const std::string actual = actual_example(lines[i]);
        ++examples;
        if (!update) {
            EXPECT_EQ(shown, actual) << lines[i] << "\nrun with ZORVANE_UPDATE_DOCS=1 to refresh";
        }
        rewritten += "```text\n" + actual + "```\n";
        i = end;
    }
    EXPECT_GE(examples, 8u);
    if (update) std::ofstream(path, std::ios::binary) << rewritten;
}

}  // namespace
}  // namespace zorvane
