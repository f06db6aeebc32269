// The map's pages as their readers get them: opened from file:// in a headless Chromium
// (tests/consumers/check_map.mjs), which checks that a page asks for nothing and logs no
// error, that its records are valid, that each image's mark lies where its record says
// and leads to its row, and that the pixels at known places are the colours of what
// lies there: an image's parts, erased and empty stretches, an unreadable run from the
// failing-media rig, a member's band, a comparison's differing blocks. Without a
// browser, the page's bounds, its records against --json's, and its exit statuses.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "fixture/firmware_file.h"
#include "fixture/header_builder.h"
#include "support/fuse_mount.h"
#include "support/needs_feature.h"
#include "support/record_checks.h"
#include "support/run_tool.h"

namespace zorvane {
namespace {

namespace fs = std::filesystem;
using fixture::file_bytes;
using fixture::firmware_file;
using fixture::header_builder;
using testing::temp_dir;

const std::string source = ZORVANE_SOURCE_DIR;
const std::string consumers = source + "/tests/consumers";
const std::string schema = source + "/doc/zorvane-records.schema.json";

bool host_runs(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

std::string quoted(const std::string& text) {
    return "'" + text + "'";
}

bool chromium_available(std::string& why) {
    if (!testing::node_consumers_available(why)) return false;
    if (!fs::is_regular_file(consumers + "/node_modules/puppeteer-core/package.json")) {
        why =
            "puppeteer-core is not in tests/consumers/node_modules: run "
            "scripts/install-node-modules";
        return false;
    }
    const char* named = std::getenv("ZORVANE_CHROMIUM");
    if (named != nullptr ? fs::is_regular_file(named)
                         : host_runs("command -v chromium >/dev/null 2>&1 || "
                                     "command -v chromium-browser >/dev/null 2>&1"))
        return true;
    why = named != nullptr ? std::string("ZORVANE_CHROMIUM names no file: ") + named
                           : "chromium is not installed: the pages not opened";
    return false;
}

#define NEED_CHROMIUM() ZORVANE_NEED_FEATURE(chromium_available, "ZORVANE_REQUIRE_TOOLS")

// A place on a band whose pixel must be a colour of the page's key.
struct probe {
    std::string band;  // "0" for the first input, "pair-0-a" for A's image of pair 0
    std::uint64_t offset;
    const char* layer;  // "fill", "image" or "tick"
    const char* colour;
    const char* why;
};

std::string probes_json(const std::vector<probe>& probes, bool pairs) {
    std::string json = std::string("{\"pairs\":") + (pairs ? "true" : "false") + ",\"probes\":[";
    for (std::size_t i = 0; i < probes.size(); ++i) {
        const probe& p = probes[i];
        if (i != 0) json += ",";
        json += "{\"band\":\"" + p.band + "\",\"offset\":" + std::to_string(p.offset) +
                ",\"layer\":\"" + p.layer + "\",\"colour\":\"" + p.colour + "\",\"why\":\"" +
                p.why + "\"}";
    }
    return json + "]}";
}

// Opens the page in Chromium and checks it; the screenshot is kept beside it, and where
// ZORVANE_MAP_SHOTS names a directory, copied there as `shot`.
::testing::AssertionResult page_passes(const temp_dir& dir, const std::string& page,
                                       const std::vector<probe>& probes, bool pairs,
                                       const std::string& shot) {
    const std::string asked = probes_json(probes, pairs);
    dir.write("probes.json", file_bytes(asked.begin(), asked.end()));
    const std::string png = dir.file(shot);
    const bool passed =
        host_runs("cd " + quoted(consumers) + " && node check_map.mjs " + quoted(schema) + " " +
                  quoted(dir.file(page)) + " " + quoted(dir.file("probes.json")) + " " +
                  quoted(png) + " >" + quoted(dir.file("check.out")) + " 2>&1");
    if (const char* shots = std::getenv("ZORVANE_MAP_SHOTS")) {
        std::error_code ignored;
        fs::copy_file(png, fs::path(shots) / shot, fs::copy_options::overwrite_existing, ignored);
    }
    if (passed) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << dir.read("check.out");
}

int run_to_page(const temp_dir& dir, const std::string& page, const std::string& args) {
    const int status = std::system(("cd " + quoted(dir.path()) + " && " ZORVANE_BINARY " " + args +
                                    " >" + quoted(page) + " 2>" + quoted(page + ".err"))
                                       .c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

file_bytes with_fill(file_bytes bytes, std::size_t from, std::size_t to, std::uint8_t value) {
    std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(from),
              bytes.begin() + static_cast<std::ptrdiff_t>(to), value);
    return bytes;
}

// 2 MiB of data: one image whose boot, main and rest parts are wide, a stretch erased to
// 0xFF and one of 0x00.
constexpr std::uint64_t image_at = 0x10000;
file_bytes stretches_file() {
    firmware_file file(2 << 20, 5);
    file.put(image_at, header_builder()
                           .controller(5007)
                           .version("MAPF0001")
                           .boot_size(0x20000)
                           .main_size(0x40000)
                           .full_size(0x80000));
    file_bytes bytes = file.finish();
    bytes = with_fill(std::move(bytes), 0x100000, 0x140000, 0xFF);
    return with_fill(std::move(bytes), 0x180000, 0x1A0000, 0x00);
}

std::vector<probe> stretches_probes(const std::string& band) {
    return {{band, image_at + 0x200 + 0x10000, "image", "boot", "the boot part"},
            {band, image_at + 0x20200 + 0x20000, "image", "main", "the main part"},
            {band, image_at + 0x60200 + 0x10000, "image", "rest", "the rest"},
            {band, 0x120000, "fill", "ones", "the erased stretch"},
            {band, 0x190000, "fill", "zeros", "the empty stretch"},
            {band, 0x1D0000, "fill", "other", "data"}};
}

TEST(MapPage, TheSampleAndItsArchivedCopyHaveEveryImageWhereItsRecordSays) {
    NEED_CHROMIUM();
    const temp_dir dir;
    fs::copy(source + "/samples", dir.file("samples"));
    ASSERT_EQ(run_to_page(dir, "sample.html",
                          "--html --sha256 --decompress samples/sample.bin samples/sample.zip"),
              0);
    // The zip's first member is the sample itself: its band is drawn as the file's.
    std::vector<probe> probes;
    for (const char* band : {"0", "1"}) {
        probes.push_back({band, 0x2BC + 0x200 + 0x2000, "image", "boot", "the first boot part"});
        probes.push_back({band, 0x2BC + 0x4200 + 0x5000, "image", "main", "the first main part"});
        probes.push_back({band, 0x2BC + 0xE200 + 0x1000, "image", "rest", "the first rest"});
    }
    EXPECT_TRUE(page_passes(dir, "sample.html", probes, false, "map-sample.png"));
}

TEST(MapPage, ErasedAndEmptyStretchesShowWhereTheyLieInAFileAndInAStream) {
    NEED_CHROMIUM();
    const temp_dir dir;
    dir.write("stretches.bin", stretches_file());
    ASSERT_EQ(run_to_page(dir, "file.html", "--html stretches.bin"), 0);
    EXPECT_TRUE(page_passes(dir, "file.html", stretches_probes("0"), false, "file.png"));
    ASSERT_EQ(run_to_page(dir, "stream.html", "--html - <stretches.bin"), 0);
    EXPECT_TRUE(page_passes(dir, "stream.html", stretches_probes("0"), false, "stream.png"));
}

TEST(MapPage, AMemberIsABandOfItsOwnUnderItsContainer) {
    NEED_CHROMIUM();
    const temp_dir dir;
    dir.write("stretches.bin", stretches_file());
    ASSERT_TRUE(
        host_runs("cd " + quoted(dir.path()) + " && gzip -c stretches.bin >stretches.bin.gz"));
    ASSERT_EQ(run_to_page(dir, "member.html", "--html --decompress stretches.bin.gz"), 0);
    const std::string page = dir.read("member.html");
    EXPECT_NE(page.find("<h2 id=\"h-0\">stretches.bin.gz</h2>"), std::string::npos);
    EXPECT_TRUE(page_passes(dir, "member.html", stretches_probes("0"), false, "member.png"));
}

TEST(MapPage, AnUnreadableRunShowsWhereTheDriveFailed) {
    ZORVANE_NEED_FUSE();
    NEED_CHROMIUM();
    const temp_dir source_dir;
    source_dir.write("stretches.bin", stretches_file());
    const testing::faulty_mount mount(source_dir.file("stretches.bin"),
                                      {{{0x1C0000, 0x1C8000}}, 0, ""});
    const temp_dir dir;
    EXPECT_EQ(run_to_page(dir, "failing.html", "--html " + quoted(mount.path())), 1);
    std::vector<probe> probes = stretches_probes("0");
    probes.push_back({"0", 0x1C4000, "fill", "unreadable", "the unreadable run"});
    EXPECT_TRUE(page_passes(dir, "failing.html", probes, false, "failing.png"));
    EXPECT_NE(dir.read("failing.html").find("\"error\":\"read\""), std::string::npos);
}

TEST(MapPage, AComparisonMarksTheDifferingBlocksWhereTheRecordsSay) {
    NEED_CHROMIUM();
    const temp_dir dir;
    dir.write("a.bin", fixture::sample_file());
    file_bytes changed = fixture::sample_file();
    changed[0x2BC + 0x1000] ^= 0xFF;               // the first image's boot part
    changed[0x2BC + 0x4200 + 0x6000 + 7] ^= 0xFF;  // and its main part
    changed[0x24A07 + 0x200 + 0x2000] ^= 0xFF;     // the third image's boot part
    dir.write("b.bin", changed);
    ASSERT_EQ(run_to_page(dir, "diff.html", "--compare --html a.bin b.bin"), 1);
    const std::vector<probe> probes = {
        {"pair-0-a", 0x1000 + 200, "tick", "differs", "the first image's boot block"},
        {"pair-0-b", 0x4200 + 0x6000 + 7 + 200, "tick", "differs", "the first image's main block"},
        {"pair-2-a", 0x200 + 0x2000 + 200, "tick", "differs", "the third image's boot block"},
        {"pair-1-a", 0x1000, "image", "boot", "a pair that is the same"}};
    EXPECT_TRUE(page_passes(dir, "diff.html", probes, true, "map-compare.png"));
}

// The records a page embeds, one per line as the printer wrote them.
std::vector<std::string> embedded_records(const std::string& page) {
    const std::string open = "id=\"zorvane-records\">[\n";
    const std::size_t from = page.find(open);
    const std::size_t to = page.find("\n]</script>", from);
    if (from == std::string::npos || to == std::string::npos) return {};
    std::string text = page.substr(from + open.size(), to - from - open.size());
    text = std::regex_replace(text, std::regex(R"(\\u003c)"), "<");
    std::vector<std::string> lines;
    for (std::size_t at = 0; at <= text.size();) {
        std::size_t end = text.find(",\n", at);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

TEST(MapPage, TheRecordsEmbeddedAreThoseOfJsonByteForByte) {
    const temp_dir dir;
    dir.write("stretches.bin", stretches_file());
    dir.write("sample.bin", fixture::sample_file());
    dir.write("a<!--<script>.bin", fixture::sample_file());
    dir.write("short.bin", file_bytes(100, 1));
    const std::string inputs = "--sha256 sample.bin 'a<!--<script>.bin' short.bin missing.bin";
    ASSERT_EQ(run_to_page(dir, "records.html", "--html " + inputs), 1);
    ASSERT_EQ(run_to_page(dir, "records.jsonl", "--json " + inputs), 1);
    const std::vector<std::string> embedded = embedded_records(dir.read("records.html"));
    EXPECT_EQ(embedded, lines_of(dir.read("records.jsonl")));
    // A path that would open a comment or a script in the records' element is written
    // so that it opens none.
    EXPECT_EQ(dir.read("records.html").find("a<!--"), std::string::npos);
    // A comparison's: its pairs, its images on one side only, its errors and summary.
    file_bytes changed = fixture::sample_file();
    changed[0x2BC + 0x1000] ^= 0xFF;
    dir.write("changed.bin", changed);
    dir.write("one.bin",
              firmware_file(4096, 3).put(512, header_builder().controller(5008)).finish());
    for (const char* pair :
         {"sample.bin changed.bin", "sample.bin one.bin", "one.bin missing.bin"}) {
        const int html = run_to_page(dir, "pair.html", std::string("--compare --html ") + pair);
        EXPECT_EQ(html, run_to_page(dir, "pair.jsonl", std::string("--compare --json ") + pair))
            << pair;
        EXPECT_EQ(embedded_records(dir.read("pair.html")), lines_of(dir.read("pair.jsonl")))
            << pair;
    }
}

TEST(MapPage, ThePageIsTheSameWhateverTheJobs) {
    const temp_dir dir;
    dir.write("stretches.bin", stretches_file());
    dir.write("dense.bin", fixture::dense_file(2 << 20));
    ASSERT_TRUE(host_runs("cd " + quoted(dir.path()) + " && gzip -c dense.bin >dense.bin.gz"));
    const std::string inputs = " --decompress stretches.bin dense.bin.gz dense.bin";
    ASSERT_EQ(run_to_page(dir, "one.html", "--html --jobs 1" + inputs), 0);
    ASSERT_EQ(run_to_page(dir, "many.html", "--html --jobs 8" + inputs), 0);
    EXPECT_TRUE(dir.read("one.html") == dir.read("many.html"));
    EXPECT_NE(dir.read("one.html").find("dense.bin.gz"), std::string::npos);
}

TEST(MapPage, PastTenThousandImagesTheTableListsTheFirstThousandAndTheBandShowsAll) {
    const temp_dir dir;
    dir.write("dense.bin", fixture::dense_file(6 << 20));
    ASSERT_EQ(run_to_page(dir, "dense.html", "--html dense.bin"), 0);
    const std::string page = dir.read("dense.html");
    std::size_t rows = 0;
    for (std::size_t at = page.find("<tr id=\"r-0-"); at != std::string::npos;
         at = page.find("<tr id=\"r-0-", at + 1))
        ++rows;
    EXPECT_EQ(rows, 1000u);
    const std::uint64_t images = ((6u << 20) - 300) / 512;
    EXPECT_NE(page.find(std::to_string(images - 1000) + " more images are drawn"),
              std::string::npos);
    EXPECT_NE(page.find(std::to_string(images) + " images start in "), std::string::npos)
        << "the band's ticks do not count every image";
    const std::vector<std::string> records = embedded_records(page);
    ASSERT_EQ(records.size(), 1000u + 3u);  // begin, the listed images, end, summary
    EXPECT_EQ(records.back(), "{\"type\":\"summary\",\"files\":1,\"images\":" +
                                  std::to_string(images) + ",\"errors\":0}");
    EXPECT_LT(page.size(), 4u << 20);
}

TEST(MapPage, TheExitStatusesAreThoseOfJsonAndCompare) {
    const temp_dir dir;
    dir.write("sample.bin", fixture::sample_file());
    struct run_case {
        const char* args;
        int status;
    };
    for (const run_case& c :
         std::vector<run_case>{{"--html sample.bin", 0},
                               {"--html sample.bin missing.bin", 1},
                               {"--html --json sample.bin", 2},
                               {"--html --catalog c.db sample.bin", 2},
                               {"--html", 2},
                               {"--compare --html sample.bin sample.bin", 0},
                               {"--compare --html sample.bin missing.bin", 2},
                               {"--compare --html --json sample.bin sample.bin", 2}}) {
        EXPECT_EQ(run_to_page(dir, "out.html", c.args), c.status) << c.args;
        const std::string page = dir.read("out.html");
        if (c.status == 2 && std::string(c.args).find("missing") == std::string::npos) {
            EXPECT_EQ(page, "") << c.args;
        } else {
            EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u) << c.args;
            EXPECT_NE(page.find("</html>\n"), std::string::npos) << c.args;
        }
    }
}

}  // namespace
}  // namespace zorvane
