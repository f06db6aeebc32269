// The "seen" counts asked ahead of a replay, on a connection of their own: for each input
// asked, by offset, how many other inputs hold the image, as the catalogue holds it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "catalog/seen_ahead.h"
#include "fixture/catalogued_files.h"
#include "fixture/firmware_file.h"
#include "support/run_tool.h"
#include "support/sqlite_rows.h"

namespace zorvane {
namespace {

namespace fs = std::filesystem;
using fixture::firmware_file;
using fixture::header_builder;
using fixture::images_file;
using counts = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

fixture::file_bytes with_image_twice() {
    firmware_file file(8192, 0);  // zeros: both copies are the same bytes
    for (const std::uint64_t at : {std::uint64_t{512}, std::uint64_t{4608}})
        file.put(at, header_builder().controller(5012).version("TWF00001").full_size(1024));
    return file.finish();
}

fixture::file_bytes cut_short() {
    firmware_file file(4096, 9);
    file.put(0x400, header_builder().controller(2251).version("CUF00001").full_size(0x10000));
    return file.finish();
}

struct catalogued {
    const char* name;
    fixture::file_bytes bytes;
    counts seen;  // by offset
};

// Takes the input's counts once the thread has them.
bool take_when_ready(catalog::seen_ahead& ahead, std::int64_t input, counts& into) {
    for (int attempt = 0; attempt < 20000; ++attempt) {
        if (ahead.take(input, into)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

TEST(SeenAhead, GivesEachInputTheOtherInputsOfEachOfItsImages) {
    testing::temp_dir dir;
    fs::create_directories(dir.file("tree"));
    const std::vector<catalogued> files = {
        {"a-alone.bin", images_file(11, {"ALF00001"}), {{512, 0}}},
        {"b-shared.bin", images_file(12, {"SHF00001", "SHF00002"}), {{512, 1}, {2560, 1}}},
        {"c-shared.bin", images_file(12, {"SHF00001", "SHF00002"}), {{512, 1}, {2560, 1}}},
        {"d-twice.bin", with_image_twice(), {{512, 0}, {4608, 0}}},
        {"e-cut.bin", cut_short(), {{1024, 1}}},
        {"f-cut.bin", cut_short(), {{1024, 1}}},
        {"g-none.bin", firmware_file(4096, 5).finish(), {}},
    };
    for (const catalogued& file : files) dir.write(std::string("tree/") + file.name, file.bytes);
    testing::run_tool(dir.path(), {"--json", "--catalog", "c.db", "tree"});
    const std::vector<std::string> ids =
        testing::sqlite_rows(dir.file("c.db"), "SELECT id FROM inputs ORDER BY path");
    ASSERT_EQ(ids.size(), files.size());
    std::vector<std::int64_t> inputs;
    for (const std::string& id : ids) inputs.push_back(std::stoll(id));

    catalog::seen_ahead ahead(dir.file("c.db"));
    // Asked in two parts, as two directories are.
    ahead.ask(std::vector<std::int64_t>(inputs.begin(), inputs.begin() + 4));
    ahead.ask(std::vector<std::int64_t>(inputs.begin() + 4, inputs.end()));
    for (std::size_t at = 0; at < files.size(); ++at) {
        counts got;
        ASSERT_TRUE(take_when_ready(ahead, inputs[at], got)) << files[at].name;
        EXPECT_EQ(got, files[at].seen) << files[at].name;
        // Taken out: asked again of the catalogue itself.
        EXPECT_FALSE(ahead.take(inputs[at], got)) << files[at].name;
    }
    // An input not asked for is not known.
    counts none;
    EXPECT_FALSE(ahead.take(inputs.back() + 1000, none));
}

TEST(SeenAhead, GivesNothingOnceStopped) {
    testing::temp_dir dir;
    fs::create_directories(dir.file("tree"));
    dir.write("tree/a.bin", images_file(11, {"ALF00001"}));
    testing::run_tool(dir.path(), {"--json", "--catalog", "c.db", "tree"});
    const std::int64_t input =
        std::stoll(testing::sqlite_rows(dir.file("c.db"), "SELECT id FROM inputs").at(0));
    catalog::seen_ahead ahead(dir.file("c.db"));
    ahead.ask({input});
    counts got;
    ASSERT_TRUE(take_when_ready(ahead, input, got));
    ahead.stop();
    ahead.ask({input});
    for (int attempt = 0; attempt < 20; ++attempt) {
        EXPECT_FALSE(ahead.take(input, got));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace
}  // namespace zorvane
