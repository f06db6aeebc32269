// Whole runs on memory: scan, report, tail log and extraction wired as the tool wires them.
#include <gtest/gtest.h>

#include <string>

#include "driver/firmware_run.h"
#include "fixture/firmware_file.h"
#include "support/memory_io.h"

namespace zorvane {
namespace {

using fixture::firmware_file;
using fixture::header_builder;

// Each test passes run_on a file and an option word, then compares what comes back. The sinks are
// local to run_on, so their texts are copied in here; a test that checks saved files passes its
// own store.
struct run_output {
    std::string console;
    std::string log;
    run_counts counts;
};

run_output run_on(const fixture::file_bytes& file, const char* option_word,
                  testing::memory_store* store = nullptr) {
    testing::memory_source source(file);
    testing::string_sink console;
    testing::string_sink log;
    testing::memory_store own_store(file, "firmware.bin");
    run_output result;
    {
        // The writer is destroyed at the end of this block, before console.text is copied, so text
        // it hands on only at destruction is still captured.
        text_writer out(console);
        const run_options options = parse_option_word(option_word);
        // The log is null unless the option word asks for a tail log, so result.log stays empty in
        // the other runs.
        const firmware_run run{options, source, out, options.tail_log ? &log : nullptr,
                               store != nullptr ? store : &own_store};
        result.counts = scan_firmware(run);
    }
    result.console = console.text;
    result.log = log.text;
    return result;
}

TEST(Pipeline, ShortFilesEndBeforeTheLoop) {
    EXPECT_EQ(run_on(fixture::file_bytes(511), "").console, "Read firmware file error - exit\n");
    // One byte short of 1024: the run ends with a count of 0 and no Saved line, even with saves
    // on.
    EXPECT_EQ(run_on(fixture::file_bytes(1023), "s").console,
              "End of file - exit\nFound 0 firmware images!\n");
}

// Both limits are exclusive: sizes 0x10000 (65536) and 0x800000 (8388608) are skipped, while one
// byte more and one byte less are saved. The third character of each version prints as F, so
// LOWEDGE1 becomes LOFEDGE1.
TEST(Pipeline, SavesInTheWindowAndCountsOnlyStartedSaves) {
    firmware_file file(0x300000, 5);
    file.put(0x101, header_builder().version("LOWEDGE1").full_size(0x10000));
    file.put(0x20203, header_builder().version("LOW+ONE1").full_size(0x10001));
    file.put(0x40405, header_builder().version("TOPEDGE1").full_size(0x800000));
    file.put(0x60607, header_builder().version("TOP-ONE1").full_size(0x7FFFFF));
    testing::memory_store store(file.finish(), "firmware.bin");
    const run_output out = run_on(file.bytes(), "s", &store);
    EXPECT_EQ(out.console,
              "LOF"
              "EDGE1 2010-06-25 14:33:12 65536 0x101\n"
              "Skip: LOFEDGE1-20100625-143312.bin\n"
              "LOF+ONE1 2010-06-25 14:33:12 65537 0x20203\n"
              "Save: LOF+ONE1-20100625-143312.bin\n"
              "TOFEDGE1 2010-06-25 14:33:12 8388608 0x40405\n"
              "Skip: TOFEDGE1-20100625-143312.bin\n"
              "TOF-ONE1 2010-06-25 14:33:12 8388607 0x60607\n"
              "Save: TOF-ONE1-20100625-143312.bin\n"
              "Read firmware file error - skip\n"
              "End of file - exit\n"
              "Found 4 firmware images!\n"
              "Saved 2 firmware images!\n");
    ASSERT_EQ(store.files.size(), 2u);
    const std::string& saved = store.files["LOF+ONE1-20100625-143312.bin"].text;
    EXPECT_EQ(saved, std::string(file.bytes().begin() + 0x20203, file.bytes().begin() + 0x30204));
    // Past the end of the file: only the whole chunks before the failing one are kept.
    const std::size_t kept = (0x300000 - 0x60607) / 32768 * 32768;
    // From 0x60607 to the end lie 2750969 bytes, or 83 whole chunks: 2719744 bytes are kept and
    // the last 31225 dropped. The save still counts, as it had started.
    EXPECT_EQ(store.files["TOF-ONE1-20100625-143312.bin"].text.size(), kept);
}

// The first two images share version and date, hence a name, so the bytes kept are the second's,
// 0x20013 to 0x30413. The third has another date, which gives it the name of the firmware file
// itself: it is refused, yet the saved count still reaches 3.
TEST(Pipeline, SameNameReplacesAndTheFirmwareFileIsNeverAnOutput) {
    firmware_file file(0x60000, 8);
    const auto same = header_builder().version("S9F07.21").full_size(0x10400);
    file.put(0x11, same).put(0x20013, same);
    file.put(0x40015, header_builder().version("S9F07.21").date(0x2020, 1, 1).full_size(0x10400));
    testing::memory_store store(file.finish(), "S9F07.21_01012020.bin");
    const run_output out = run_on(file.bytes(), "su", &store);
    EXPECT_NE(out.console.find("Save: S9F07.21_01012020.bin\n"
                               "Save file is the firmware file - skip\n"
                               "End of file - exit\n"
                               "Found 3 firmware images!\n"
                               "Saved 3 firmware images!\n"),
              std::string::npos)
        << out.console;
    ASSERT_EQ(store.files.size(), 1u);
    EXPECT_EQ(store.files.begin()->second.text,
              std::string(file.bytes().begin() + 0x20013, file.bytes().begin() + 0x30413));
}

TEST(Pipeline, TailLogDoesNotChangeWhatTheScanFinds) {
    const fixture::file_bytes dense = fixture::dense_file(1 << 20);
    const run_output without = run_on(dense, "");
    const run_output with = run_on(dense, "m");
    EXPECT_EQ(with.console, without.console);
    EXPECT_EQ(with.counts.found, 2047u);
    // 2047 found less 3 gives 2044 entries of 65 bytes each.
    EXPECT_EQ(with.log.size(), 2044u * 65u);  // the last three tails lie past the end
    EXPECT_EQ(without.log, "");
}

}  // namespace
}  // namespace zorvane
