// Every output example in the README is the real tool's output on the bundled sample.
// ZORVANE_UPDATE_DOCS=1 rewrites the examples from the tool instead of checking them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "catalog/catalogue.h"
#include "support/run_tool.h"
#ifndef _WIN32
#include "support/tool_process.h"
#endif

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

// The output as "head -n N" or "tail -n N" leaves it, for examples whose whole output is
// too long to show.
std::string cut_lines(const std::string& text, const std::string& filter) {
    const std::vector<std::string> w = words(filter);
    EXPECT_TRUE(w.size() == 3 && (w[0] == "head" || w[0] == "tail") && w[1] == "-n") << filter;
    if (w.size() != 3) return text;
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line + "\n");
    const std::size_t keep = std::min<std::size_t>(std::stoul(w[2]), lines.size());
    const std::size_t first = w[0] == "head" ? 0 : lines.size() - keep;
    std::string out;
    for (std::size_t i = first; i < first + keep; ++i) out += lines[i];
    return out;
}

// What an example shows, run afresh in a scratch directory that holds the sample where
// the documents say it is. `what` is what follows the word "example" in the marker:
// ": ARGS" for the tool's output (": ARGS | head -n N" or "| tail -n N" for some of its
// lines), "-file: NAME after ARGS" for a file it writes.
// "-stdin: FILE: ARGS": the tool reading FILE from a pipe, as `cat FILE | zorvane ARGS`.
// Run where the tool's standard input can be fed (not under Wine, whose test shows what
// the Linux run checked).
std::string stdin_example(const testing::temp_dir& dir, const std::string& what,
                          const std::string& shown_before) {
    const std::size_t colon = what.find(": ", 8);
    const std::string file = what.substr(8, colon - 8);
    const std::string command = what.substr(colon + 2);
    const std::size_t pipe = command.find(" | ");
    const std::string args = command.substr(0, pipe);
    const std::string shown = "$ cat " + file + " | zorvane " + command + "\n";
#ifdef _WIN32
    (void)dir;
    return shown_before.empty() ? shown : shown_before;
#else
    (void)shown_before;
    testing::tool_input input;
    input.stdin_bytes = dir.read(file);
    const std::string out =
        without_cr(testing::run_tool_streams(dir.path(), words(args), input).out);
    return shown + (pipe == std::string::npos ? out : cut_lines(out, command.substr(pipe + 3)));
#endif
}

std::string actual_example(const std::string& what, const std::string& shown_before) {
    // The checkout's samples and nothing else, as a fresh clone has them.
    testing::temp_dir dir;
    fs::copy(ZORVANE_SOURCE_DIR "/samples", dir.file("samples"));
    if (what.rfind("-stdin: ", 0) == 0) return stdin_example(dir, what, shown_before);
    const std::string file_prefix = "-file: ";
    if (what.rfind(file_prefix, 0) == 0) {
        const std::size_t after = what.find(" after ");
        const std::string name = what.substr(file_prefix.size(), after - file_prefix.size());
        testing::run_tool(dir.path(), words(what.substr(after + 7)));
        return without_cr(dir.read(name));
    }
    const std::string command = what.substr(1);
    const std::size_t pipe = command.find(" | ");
    const std::string args = command.substr(0, pipe);
    const std::string shown =
        words(args).empty() ? "$ zorvane\n" : "$ zorvane " + command.substr(1) + "\n";
    const std::string out = without_cr(testing::run_tool(dir.path(), words(args)).out);
    return shown + (pipe == std::string::npos ? out : cut_lines(out, command.substr(pipe + 3)));
}

// One kind of document: how an example is marked, opened and closed, and how text is
// written inside it.
struct doc_format {
    std::string marker;  // the line before the example starts with this, then the arguments
    std::string marker_end;
    std::string open;
    std::string close;
    std::string (*escape)(const std::string& text);
};

std::string as_is(const std::string& text) {
    return text;
}

std::string roff_escaped(const std::string& text) {
    std::string out;
    bool line_start = true;
    for (const char c : text) {
        if (line_start && (c == '.' || c == '\'')) out += "\\&";
        if (c == '\\')
            out += "\\e";
        else
            out += c;
        line_start = c == '\n';
    }
    return out;
}

// Checks every example of one document, or rewrites them all with ZORVANE_UPDATE_DOCS=1.
std::size_t check_examples(const std::string& path, const doc_format& format) {
    std::istringstream in(read_text(path));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    const bool update = std::getenv("ZORVANE_UPDATE_DOCS") != nullptr;
    std::string rewritten;
    std::size_t examples = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        rewritten += lines[i] + "\n";
        if (lines[i].rfind(format.marker, 0) != 0) continue;
        EXPECT_LT(i + 1, lines.size());
        EXPECT_EQ(lines[i + 1], format.open) << "after " << lines[i];
        std::size_t end = i + 2;
        std::string shown;
        while (end < lines.size() && lines[end] != format.close) shown += lines[end++] + "\n";
        EXPECT_LT(end, lines.size()) << "unclosed example after " << lines[i];
        const std::size_t spec_size =
            lines[i].size() - format.marker.size() - format.marker_end.size();
        const std::string actual =
            format.escape(actual_example(lines[i].substr(format.marker.size(), spec_size), shown));
        ++examples;
        if (!update) {
            EXPECT_EQ(shown, actual)
                << path << ": " << lines[i] << "\nrun with ZORVANE_UPDATE_DOCS=1 to refresh";
        }
        rewritten += format.open + "\n" + actual + format.close + "\n";
        i = end;
    }
    if (update) std::ofstream(path, std::ios::binary) << rewritten;
    return examples;
}

TEST(Docs, ReadmeExamplesAreRealOutput) {
    const doc_format markdown{"<!-- example", " -->", "```text", "```", as_is};
    EXPECT_GE(check_examples(std::string(ZORVANE_SOURCE_DIR) + "/README.md", markdown), 8u);
}

TEST(Docs, ManualExamplesAreRealOutput) {
    const doc_format roff{".\\\" example", "", ".EX", ".EE", roff_escaped};
    EXPECT_EQ(check_examples(std::string(ZORVANE_SOURCE_DIR) + "/doc/zorvane.1", roff), 4u);
}

// An example runs as printed only where its input is part of the checkout: a file the
// documents name under samples/ and no test makes.
TEST(Docs, EverySampleTheDocumentsNameIsInTheCheckout) {
    const std::regex sample_name(R"(samples/[A-Za-z0-9_.-]*[A-Za-z0-9_])");
    std::size_t named = 0;
    for (const char* doc : {"/README.md", "/doc/zorvane.1"}) {
        const std::string text = read_text(std::string(ZORVANE_SOURCE_DIR) + doc);
        for (std::sregex_iterator it(text.begin(), text.end(), sample_name), end; it != end; ++it) {
            ++named;
            EXPECT_TRUE(fs::is_regular_file(std::string(ZORVANE_SOURCE_DIR) + "/" + it->str()))
                << doc << " names " << it->str() << ", which the checkout does not hold";
        }
    }
    EXPECT_GE(named, 10u);
}

// The catalogue's figures that the README gives are the code's own.
TEST(Docs, TheCataloguesFiguresAreTheCodes) {
    const std::string readme =
        without_cr(read_text(std::string(ZORVANE_SOURCE_DIR) + "/README.md"));
    const std::string flat = std::regex_replace(readme, std::regex("\\s+"), " ");
    const auto has = [&](const std::string& phrase) {
        EXPECT_NE(flat.find(phrase), std::string::npos) << phrase;
    };
    has("boundary after " + std::to_string(catalog::transaction_ms) + " ms");
    has("a file of " + std::to_string(catalog::alone_input_bytes >> 20) + " MiB or more");
    // The README writes thousands with a comma.
    std::string most = std::to_string(catalog::most_printed_ahead);
    for (std::size_t at = most.size(); at > 3; at -= 3) most.insert(at - 3, ",");
    has("more than " + most + " images");
}

}  // namespace
}  // namespace zorvane
