// The JSON records and the classic text describe the same images: every file the
// end-to-end tests use, run through both interfaces, must agree on every value both show.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "fixture/end_to_end_files.h"
#include "fixture/firmware_file.h"
#include "support/json_lines.h"
#include "support/run_tool.h"

namespace zorvane {
namespace {

using fixture::firmware_file;
using fixture::header_builder;
using testing::text_of;
using testing::type_of;

// Drops a CR only when an LF directly follows it, so a lone CR, even as the last byte, stays in
// the text. The test looks at the input and not at what was kept, so "\r\r\n" becomes "\r\n".
std::string without_cr(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' || i + 1 >= text.size() || text[i + 1] != '\n') out += text[i];
    }
    return out;
}

// Stops at the first character that is not a hex digit and gives 0 when there is none; nothing is
// reported, so callers that need a check match the format first.
std::uint64_t hex_value(const std::string& digits) {
    return std::strtoull(digits.c_str(), nullptr, 16);
}

// "N [0xH]": N, after checking that H says the same.
std::uint64_t sized(const std::string& value) {
    static const std::regex pair(R"((\d+) \[0x([0-9A-F]+)\])");
    std::smatch m;
    EXPECT_TRUE(std::regex_match(value, m, pair)) << value;
    // EXPECT_TRUE records the mismatch but does not return, and std::stoull would throw on the
    // empty group of a failed match.
    if (m.empty()) return 0;
    EXPECT_EQ(std::stoull(m[1]), hex_value(m[2])) << value;
    return std::stoull(m[1]);
}

// One header of the full description, as the text shows it.
struct described {
    std::uint64_t offset = 0;
    std::string controller, version, boot_cs16, main_cs16, date, time;
    std::uint64_t boot_size = 0, main_size = 0, full_size = 0;
    // Empty when the description has no such line or no parenthesised value, which the test tells
    // apart from a value of 0.
    std::optional<std::uint64_t> main_start, computed;
};

// The blocks after each rule; a version may hold any byte, a line feed too.
std::vector<described> full_descriptions(const std::string& text) {
    const std::string rule = "--------------------\n";
    std::vector<described> out;
    // Each pass cuts one block. The rule that ends it is also the start of the next, so `at` is
    // moved on inside the body; the last block runs up to "End of file".
    for (std::size_t at = text.find(rule); at != std::string::npos;) {
        const std::size_t start = at + rule.size();
        at = text.find(rule, start);
        const std::string block = text.substr(
            start, (at == std::string::npos ? text.find("End of file", start) : at) - start);
        described d;
        // 13 is the length of the label with its leading line feed, so version_at is the first
        // byte of the version.
        const std::size_t version_at = block.find("\nVersion   : ") + 13;
        const std::size_t version_end = block.find("\nboot size : ", version_at);
        d.version = block.substr(version_at, version_end - version_at);
        // The version is cut out before the split into lines, since a line feed inside it could
        // otherwise produce a false label. Subtracting 12 rather than 13 keeps the line feed that
        // ends the field before it, and the + 1 skips the one that ended the version.
        std::string fields = block.substr(0, version_at - 12) + block.substr(version_end + 1);
        std::istringstream lines(fields);
        for (std::string line; std::getline(lines, line);) {
            const std::string label = line.substr(0, 12);
            // Labels are padded to 12 characters. Without the length check, substr would throw on
            // a shorter line, such as an empty one.
            const std::string value = line.size() > 12 ? line.substr(12) : "";
            if (label == "Offset    : ") d.offset = hex_value(value);
            if (label == "Controller: ") d.controller = value;
            if (label == "boot size : ") d.boot_size = sized(value);
            if (label == "boot cs16 : ") d.boot_cs16 = value;
            if (label == "main start: ") d.main_start = sized(value);
            if (label == "main size : ") d.main_size = sized(value);
            if (label == "main cs16 : ") d.main_cs16 = value;
            if (label == "full size : ") {
                const std::size_t paren = value.find(" (");
                d.full_size = sized(value.substr(0, paren));
                // With "4096 [0x1000] (8192 [0x2000])", paren is 13 and the size is 29: the text
                // from 15, 13 characters long, is "8192 [0x2000]", free of both parentheses.
                // Without a parenthesis, the substr above takes the whole value and computed stays
                // empty.
                if (paren != std::string::npos)
                    d.computed = sized(value.substr(paren + 2, value.size() - paren - 3));
            }
            if (label == "Date/time : ") {
                // The date takes ten characters, one separator is skipped, and the rest is the
                // time.
                d.date = value.substr(0, 10);
                d.time = value.substr(11);
            }
        }
        out.push_back(d);
    }
    return out;
}

// From the "s" and "su" runs: each summary line's length and offset, and each name.
struct listed {
    std::string date, time;
    std::uint64_t length = 0, offset = 0;
    bool saved = false;
    std::string name;
};

// A "Save: " or "Skip: " line belongs to the latest summary line before it, so the order of the
// output decides which image gets the name. Other lines that do not match are passed over.
std::vector<listed> summary_lines(const std::string& text) {
    // Matched at the line's end: a version may hold a line feed of its own.
    static const std::regex summary(R"( (.{10}) (.{8}) (\d+) 0x([0-9A-F]+)$)");
    std::vector<listed> out;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const bool save = line.rfind("Save: ", 0) == 0;
        if (save || line.rfind("Skip: ", 0) == 0) {
            // With no summary line yet there is no entry to fill, and out.back() on an empty
            // vector would be undefined.
            EXPECT_FALSE(out.empty()) << line;
            if (out.empty()) continue;
            out.back().saved = save;
            out.back().name = line.substr(6);
            continue;
        }
        std::smatch m;
        if (std::regex_search(line, m, summary))
            out.push_back({m[1], m[2], std::stoull(m[3]), hex_value(m[4]), false, ""});
    }
    return out;
}

TEST(ScriptingAgreement, RecordsAndTextShowTheSameValues) {
    // Counted over all files so that the test cannot pass by comparing empty lists.
    std::size_t images_checked = 0;
    for (const fixture::named_file& f : fixture::end_to_end_files()) {
        const testing::temp_dir dir;
        dir.write("fw.bin", f.bytes);
        const auto json = testing::run_tool(dir.path(), {"--json", "fw.bin"});
        const auto full = testing::run_tool(dir.path(), {"fw.bin", "fm"});
        // Read before the "s" and "su" runs in the same directory, so it holds what the "fm" run
        // left. It keeps its CRs, as line ends are part of the comparison.
        const std::string log = dir.read("fw_last.txt");
        const auto saved = testing::run_tool(dir.path(), {"fw.bin", "s"});
        const auto saved_su = testing::run_tool(dir.path(), {"fw.bin", "su"});
        ASSERT_EQ(json.status, 0) << f.what;
        // These point into `records`, which owns the values and has to outlive them.
        std::vector<const rapidjson::Value*> images;
        const auto records = testing::parse_records(json.out);
        for (const auto& r : records) {
            if (type_of(*r) == "image") images.push_back(r.get());
        }
        const std::vector<described> text = full_descriptions(without_cr(full.out));
        const std::vector<listed> s = summary_lines(without_cr(saved.out));
        const std::vector<listed> su = summary_lines(without_cr(saved_su.out));
        // The three lists are indexed by image number below, so a count that differs has to end
        // the test here.
        ASSERT_EQ(text.size(), images.size()) << f.what;
        ASSERT_EQ(s.size(), images.size()) << f.what;
        ASSERT_EQ(su.size(), images.size()) << f.what;
        std::string expected_log;
        for (std::size_t i = 0; i < images.size(); ++i) {
            const rapidjson::Value& r = *images[i];
            const described& d = text[i];
            const std::string where = f.what + ", image " + std::to_string(i);
            const std::uint64_t offset = r["offset"].GetUint64();
            EXPECT_EQ(d.offset, offset) << where;
            char controller[16];
            // Pads to at least four digits: 7 gives "PS0007".
            std::snprintf(controller, sizeof controller, "PS%04u", r["controller"].GetUint());
            EXPECT_EQ(d.controller, controller) << where;
            const std::string version = text_of(r, "version");
            // The description shows the version without its third byte, always 'F'.
            EXPECT_EQ(d.version, version.substr(0, 2) + "F" + version.substr(3)) << where;
            EXPECT_EQ(d.boot_size, r["boot_size"].GetUint64()) << where;
            EXPECT_EQ(d.boot_cs16, r["boot_cs16"].GetString()) << where;
            EXPECT_EQ(d.main_start.has_value(), !r["main_start"].IsNull()) << where;
            if (d.main_start) {
                EXPECT_EQ(*d.main_start, r["main_start"].GetUint64()) << where;
            }
            EXPECT_EQ(d.main_size, r["main_size"].GetUint64()) << where;
            EXPECT_EQ(d.main_cs16, r["main_cs16"].GetString()) << where;
            const std::uint64_t full_size = r["full_size"].GetUint64();
            const std::uint64_t length = r["length"].GetUint64();
            EXPECT_EQ(d.full_size, full_size) << where;
            // The record's length is the larger of the two sizes: 4096 with a computed 8192 gives
            // 8192, and with a computed 2048 stays 4096.
            if (d.computed) {
                EXPECT_EQ(length, std::max(full_size, *d.computed)) << where;
            }
            if (!d.computed) {
                EXPECT_EQ(length, full_size) << where;
            }
            const std::string date = text_of(r, "date");
            const std::string time = text_of(r, "time");
            EXPECT_EQ(d.date, date) << where;
            EXPECT_EQ(d.time, time) << where;
            EXPECT_EQ(s[i].offset, offset) << where;
            EXPECT_EQ(s[i].length, length) << where;
            EXPECT_EQ(s[i].date + s[i].time, date + time) << where;
            EXPECT_EQ(s[i].saved, r["saveable"].GetBool()) << where;
            EXPECT_EQ(su[i].saved, r["saveable"].GetBool()) << where;
            EXPECT_EQ(s[i].name, text_of(r["save_names"], "s")) << where;
            EXPECT_EQ(su[i].name, text_of(r["save_names"], "su")) << where;
            // An image with a null tail has no line in the log. This skips the rest of the pass,
            // so checks meant for every image belong above it.
            if (r["tail"].IsNull()) continue;
            // The log keeps the version's bytes but writes a line feed as CR LF.
            std::string logged_version;
            for (const char c : version) logged_version += c == '\n' ? "\r\n" : std::string(1, c);
            expected_log += std::string(r["tail"].GetString()) + " - " + logged_version + " " +
                            date + " " + time + "\r\n";
        }
        // Compared as one string, so a missing, extra or reordered log line fails too.
        EXPECT_EQ(log, expected_log) << f.what;
        images_checked += images.size();
    }
    EXPECT_GT(images_checked, 40u);
}

}  // namespace
}  // namespace zorvane
