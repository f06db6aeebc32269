// The built tool on real media: bad sectors served by the kernel, a block device, a
// terminal that shows the progress line, interrupts while reading slowly, and a console
// that cannot be written.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "driver/file_image_store.h"
#include "driver/firmware_run.h"
#include "fixture/firmware_file.h"
#include "platform/files.h"
#include "support/command.h"
#include "support/fuse_mount.h"
#include "support/loop_device.h"
#include "support/memory_io.h"
#include "support/pty_run.h"
#include "support/run_tool.h"
#include "support/terminal_trace.h"
#include "support/text_lines.h"

namespace zorvane {
namespace {

using testing::lines_of;

namespace fs = std::filesystem;
using fixture::file_bytes;
using fixture::firmware_file;
using fixture::header_builder;
using testing::byte_span;
using testing::faulty_mount;
using testing::run_tool;
using testing::temp_dir;

namespace text {
const std::string firmware_name = "fw.bin";
const std::string tail_log = "fw_last.txt";
const std::string read_skip = "Read firmware file error - skip";
}  // namespace text

constexpr std::size_t chunk = 32768;   // what a failed copy keeps whole pieces of
constexpr std::size_t tail_line = 65;  // 32 hex digits, " - ", version, date, time, CR LF

std::string slice(const file_bytes& bytes, std::size_t from, std::size_t size) {
    return std::string(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                       bytes.begin() + static_cast<std::ptrdiff_t>(from + size));
}

// Compares without printing kilobytes of binary when the two differ.
::testing::AssertionResult same_bytes(const std::string& got, const std::string& want) {
    if (got == want) return ::testing::AssertionSuccess();
    std::size_t first = 0;
    while (first < got.size() && first < want.size() && got[first] == want[first]) ++first;
    return ::testing::AssertionFailure() << got.size() << " bytes where " << want.size()
                                         << " were expected, first difference at " << first;
}

// What follows the banner and the "Firmware file" line, which names the path.
std::string after_header_lines(const std::string& out) {
    const std::size_t second = out.find('\n', out.find('\n') + 1);
    return second == std::string::npos ? std::string() : out.substr(second + 1);
}

std::set<std::string> files_in(const std::string& directory) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory))
        names.insert(entry.path().filename().string());
    return names;
}

// Whole lines only: each one 65 bytes ending CR LF, nothing after the last.
bool whole_tail_lines(const std::string& log) {
    if (log.size() % tail_line != 0) return false;
    for (std::size_t end = tail_line; end <= log.size(); end += tail_line) {
        if (log.compare(end - 2, 2, "\r\n") != 0) return false;
    }
    return true;
}

// Images on both sides of 256 KiB, the size of one read ahead: one whose header ends just
// before it, one whose header reaches into the block after it, one to be saved whose tail
// lies further on, and one ending at the end of the file.
file_bytes media_file() {
    firmware_file file(0x100000, 11);
    file.put(0x200, header_builder().version("EAF00001").full_size(0x10400));
    file.put(0x30000, header_builder().version("SAF00001").full_size(0x20000));  // tail 4FFF0
    file.put(0x3FD00, header_builder().version("NEF00001").full_size(0x400));    // tail 400F0
    file.put(0x3FF00, header_builder().version("EDF00001").full_size(0x400));
    file.put(0x41000, header_builder().version("LAF00001").full_size(0x400));
    file.put(0xC0000, header_builder().version("ENF00001").full_size(0x10400));
    file.put(0xFFC00, header_builder().version("LSF00001").full_size(0x400));
    return file.finish();
}

struct run_output {
    std::string report;  // after the banner and the "Firmware file" line
    std::string log;
    int status = -1;
};

run_output run_in(const temp_dir& dir, const std::string& path, const std::string& options) {
    const auto r = run_tool(dir.path(), {path, options});
    return {after_header_lines(r.out), dir.read(text::tail_log), r.status};
}

struct line_insert {
    std::string line;
    std::string before;  // the start of the line it goes in front of
};

// The clean report with the lost images' lines taken out, the error lines put in and the
// count of images found corrected.
std::string expected_report(const std::string& clean, const std::vector<std::string>& lost,
                            const std::vector<line_insert>& inserts) {
    std::string out;
    for (const std::string& line : lines_of(clean)) {
        bool dropped = false;
        for (const std::string& version : lost) dropped |= line.rfind(version + " ", 0) == 0;
        if (dropped) continue;
        for (const line_insert& insert : inserts) {
            if (line.rfind(insert.before, 0) == 0) out += insert.line + "\n";
        }
        if (line.rfind("Found ", 0) == 0) {
            const unsigned long found = std::stoul(line.substr(6));
            out += "Found " + std::to_string(found - lost.size()) + " firmware images!\n";
            continue;
        }
        out += line + "\n";
    }
    return out;
}

std::string expected_log(const std::string& clean, const std::vector<std::string>& without) {
    std::string out;
    for (std::size_t at = 0; at + tail_line <= clean.size(); at += tail_line) {
        const std::string line = clean.substr(at, tail_line);
        bool dropped = false;
        for (const std::string& version : without)
            dropped |= line.find(" - " + version + " ") != std::string::npos;
        if (!dropped) out += line;
    }
    return out;
}

// Real EIO from the kernel: each run of bad blocks named once in its place, everything
// outside them reported exactly as from the same file without failures.
TEST(UnreadableMedia, OnlyTheErrorLinesAndTheImagesInBadBlocksDiffer) {
    ZORVANE_NEED_FUSE();
    const temp_dir source;
    const file_bytes bytes = media_file();
    source.write(text::firmware_name, bytes);
    struct bad_sector_case {
        const char* what;
        std::vector<byte_span> failing;
        const char* options;
        std::vector<std::string> lost;  // images whose header lies on a bad block
        std::vector<line_insert> inserts;
        std::vector<std::string> lost_tails;  // images whose tail line is missing
    };
    const bad_sector_case cases[] = {
        {"a bad sector 256 KiB in",
         {{0x40000, 0x40200}},
         "m",
         {"EDF00001"},
         {{"Read firmware file error at 40000 - skip", "LAF00001"}},
         {"EDF00001", "NEF00001"}},
        {"block 0 and a block within the first 256 KiB",
         {{0x10, 0x11}, {0x20100, 0x20101}},
         "m",
         {},
         {{"Read firmware file error at 0 - skip", "EAF00001"},
          {"Read firmware file error at 20000 - skip", "SAF00001"}},
         {}},
        {"a bad range over an image's tail",
         {{0x4FF00, 0x50000}},
         "m",
         {},
         {{"Read firmware file error at 4FE00 - skip", "ENF00001"}},
         {"SAF00001"}},
        {"a bad byte inside a saved image",
         {{0x48100, 0x48101}},
         "sm",
         {},
         {{text::read_skip, "NEF00001"}, {"Read firmware file error at 48000 - skip", "ENF00001"}},
         {}},
    };
    std::map<std::string, run_output> clean;
    for (const char* options : {"m", "sm"}) {
        const faulty_mount mount(source.file(text::firmware_name));
        const temp_dir dir;
        clean[options] = run_in(dir, mount.path(), options);
        ASSERT_EQ(clean[options].status, 0) << clean[options].report;
    }
    ASSERT_EQ(lines_of(clean["m"].report).size(), 9u) << clean["m"].report;
    ASSERT_EQ(clean["m"].log.size(), 7 * tail_line) << clean["m"].log;

    for (const bad_sector_case& c : cases) {
        SCOPED_TRACE(c.what);
        const faulty_mount mount(source.file(text::firmware_name), {c.failing, 0, ""});
        const temp_dir dir;
        const run_output got = run_in(dir, mount.path(), c.options);
        const run_output& want = clean[c.options];
        EXPECT_EQ(got.report, expected_report(want.report, c.lost, c.inserts));
        EXPECT_EQ(got.log, expected_log(want.log, c.lost_tails));
        EXPECT_EQ(got.status, 1);
    }
}

// The copy of an image over a bad sector keeps only the whole chunks before it, as a
// failed read always did; the images around it are copied whole.
// A classic run in `dir` through the platform layer, as the tool makes it, but with the
// workers and ranges chosen: the report, the log, and every file the run left there.
struct platform_run {
    std::string report;
    std::string log;
    std::map<std::string, std::string> files;
    std::uint32_t unreadable_runs = 0;
};

platform_run run_through_platform(const std::string& firmware_path, const char* options,
                                  std::size_t threads, std::size_t range_blocks) {
    const temp_dir dir;
    const fs::path was = fs::current_path();
    fs::current_path(dir.path());
    platform_run got;
    {
        platform::input_file firmware;
        EXPECT_TRUE(firmware.open(firmware_path.c_str()));
        platform::output_file log;
        EXPECT_TRUE(log.open_append(text::tail_log.c_str()));
        file_image_store store(firmware_path.c_str(), firmware);
        std::vector<std::unique_ptr<file_image_store>> copy_stores;
        std::vector<image_store*> copy_store_list;
        for (std::size_t i = 0; threads >= 2 && i < 4; ++i) {
            copy_stores.push_back(
                std::make_unique<file_image_store>(firmware_path.c_str(), firmware));
            copy_store_list.push_back(copy_stores.back().get());
        }
        work_pool pool(threads);
        testing::string_sink console;
        {
            text_writer out(console);
            firmware_run run{
                parse_option_word(options), firmware, out, &log, &store, copy_store_list};
            run.pool = threads == 0 ? nullptr : &pool;
            run.test_range_blocks = range_blocks;
            got.unreadable_runs = scan_firmware(run).unreadable_runs;
        }
        got.report = console.text;
    }
    for (const std::string& name : files_in(dir.path())) got.files[name] = dir.read(name);
    got.log = got.files[text::tail_log];
    fs::current_path(was);
    return got;
}

// Real EIO through the workers: whatever the number of threads and the size of the ranges,
// the report, the log and the saved files are those of the run on one thread.
TEST(UnreadableMedia, EveryThreadCountGivesTheOneThreadRun) {
    ZORVANE_NEED_FUSE();
    const temp_dir source;
    source.write(text::firmware_name, media_file());
    const std::vector<byte_span> failures[] = {
        {},
        {{0x40000, 0x40200}},
        {{0x10, 0x11}, {0x20100, 0x20101}},
        {{0x3FE00, 0x40400}},
        {{0x4FF00, 0x50000}},
        {{0x48100, 0x48101}, {0xFFE00, 0x100000}},
    };
    for (const std::vector<byte_span>& failing : failures) {
        const faulty_mount mount(source.file(text::firmware_name), {failing, 0, ""});
        const platform_run one = run_through_platform(mount.path(), "f2sm", 0, 0);
        EXPECT_EQ(one.unreadable_runs, failing.size());
        for (const std::size_t threads : {1u, 2u, 8u}) {
            for (const std::size_t blocks : {1u, 3u, 1024u}) {
                SCOPED_TRACE(std::to_string(failing.size()) + " bad spans, " +
                             std::to_string(threads) + " threads, ranges of " +
                             std::to_string(blocks));
                const platform_run many =
                    run_through_platform(mount.path(), "f2sm", threads, blocks);
                EXPECT_EQ(many.report, one.report);
                EXPECT_EQ(many.unreadable_runs, one.unreadable_runs);
                EXPECT_EQ(many.files.size(), one.files.size());
                for (const auto& [name, bytes] : one.files) {
                    const auto found = many.files.find(name);
                    ASSERT_NE(found, many.files.end()) << name;
                    EXPECT_TRUE(same_bytes(found->second, bytes)) << name;
                }
            }
        }
    }
}

TEST(UnreadableMedia, ASavedImageOverABadSectorKeepsItsWholeChunks) {
    ZORVANE_NEED_FUSE();
    const temp_dir source;
    const file_bytes bytes = media_file();
    source.write(text::firmware_name, bytes);
    const faulty_mount mount(source.file(text::firmware_name), {{{0x48100, 0x48101}}, 0, ""});
    const temp_dir dir;
    const auto r = run_tool(dir.path(), {mount.path(), "s"});
    EXPECT_NE(r.out.find("SAF00001 2010-06-25 14:33:12 131072 0x30000\n"
                         "Save: SAF00001-20100625-143312.bin\n" +
                         text::read_skip + "\nNEF00001 "),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(
        same_bytes(dir.read("SAF00001-20100625-143312.bin"), slice(bytes, 0x30000, 3 * chunk)));
    EXPECT_TRUE(same_bytes(dir.read("EAF00001-20100625-143312.bin"), slice(bytes, 0x200, 0x10400)));
    EXPECT_TRUE(
        same_bytes(dir.read("ENF00001-20100625-143312.bin"), slice(bytes, 0xC0000, 0x10400)));
    EXPECT_EQ(r.status, 1);
}

// The short file is told by its size, never by a failed read; a file that is all bad
// blocks is one run from offset 0 and an ordinary end.
TEST(UnreadableMedia, AShortFileIsNotAFailedReadNorTheOtherWayRound) {
    ZORVANE_NEED_FUSE();
    struct whole_file_case {
        std::size_t size;
        const char* report;
        int status;
    };
    const whole_file_case cases[] = {
        {300, "Read firmware file error - exit\n", 0},
        {0x800,
         "Read firmware file error at 0 - skip\n"
         "End of file - exit\n"
         "Found 0 firmware images!\n",
         1},
    };
    for (const whole_file_case& c : cases) {
        SCOPED_TRACE(c.size);
        const temp_dir source;
        source.write(text::firmware_name, firmware_file(c.size, 14).finish());
        const faulty_mount mount(source.file(text::firmware_name), {{{0, c.size}}, 0, ""});
        const temp_dir dir;
        const run_output got = run_in(dir, mount.path(), "");
        EXPECT_EQ(got.report, c.report);
        EXPECT_EQ(got.status, c.status);
    }
}

// Each run of unreadable blocks is one record with its offset and length, in file order
// among the images; the images outside the bad blocks are all there.
TEST(UnreadableMedia, JsonGivesOneReadRecordPerRun) {
    ZORVANE_NEED_FUSE();
    const temp_dir source;
    source.write(text::firmware_name, media_file());
    const faulty_mount mount(source.file(text::firmware_name),
                             {{{0x10, 0x11}, {0x40000, 0x40200}, {0x80100, 0x80900}}, 0, ""});
    const temp_dir dir;
    const auto r = run_tool(dir.path(), {"--json", mount.path()});
    EXPECT_EQ(r.status, 1);
    std::vector<std::string> sequence;
    for (const std::string& line : lines_of(r.out)) {
        rapidjson::Document record;
        record.Parse(line.c_str());
        ASSERT_FALSE(record.HasParseError()) << line;
        const std::string type = record["type"].GetString();
        if (type == "image") sequence.push_back(std::to_string(record["offset"].GetUint64()));
        if (type != "error") continue;
        EXPECT_EQ(record["path"].GetString(), mount.path());
        EXPECT_STREQ(record["error"].GetString(), "read");
        EXPECT_TRUE(record["message"].IsString());
        sequence.push_back("error " + std::to_string(record["offset"].GetUint64()) + "+" +
                           std::to_string(record["length"].GetUint64()));
    }
    const std::vector<std::string> expected{
        "error 0+512",       "512",    "196608", "261376", "error 262144+512", "266240",
        "error 524288+2560", "786432", "1047552"};
    EXPECT_EQ(sequence, expected) << r.out;
}

// A block device reads as the file does, to its last byte.
TEST(BlockDevice, ReportsAndLogsAsTheFileDoes) {
    ZORVANE_NEED_LOOP();
    const temp_dir source;
    source.write(text::firmware_name, media_file());
    const testing::loop_device device(source.file(text::firmware_name));
    for (const char* options : {"f2", "m", "f2m"}) {
        SCOPED_TRACE(options);
        const temp_dir from_file;
        const temp_dir from_device;
        const run_output want = run_in(from_file, source.file(text::firmware_name), options);
        const run_output got = run_in(from_device, device.path(), options);
        EXPECT_EQ(got.report, want.report);
        EXPECT_EQ(got.log, want.log);
        EXPECT_EQ(got.status, want.status);
        EXPECT_EQ(got.status, 0);
    }
}

// A scan that lasts a few seconds on a slow medium, with one image found early and one
// late, so the report is written while the progress line shows.
file_bytes slow_scan_file() {
    firmware_file file(4 << 20, 12);
    file.put(0x1000, header_builder().version("EAF00002").full_size(0x400));
    file.put(0x280000, header_builder().version("LAF00002").full_size(0x400));
    return file.finish();
}

struct terminal_wiring {
    const char* name;
    bool stdout_on_pty;
    bool stderr_on_pty;
};

void PrintTo(const terminal_wiring& wiring, std::ostream* out) {
    *out << wiring.name;
}

class ProgressOnATerminal : public ::testing::TestWithParam<terminal_wiring> {};

// The line shows only where standard error is a terminal, is redrawn in place, never
// breaks a report line, and is gone at the end; standard output is the same bytes
// whatever standard error is.
TEST_P(ProgressOnATerminal, NeverChangesTheReport) {
    ZORVANE_NEED_FUSE();
    const terminal_wiring& wiring = GetParam();
    const temp_dir source;
    source.write(text::firmware_name, slow_scan_file());
    const std::string plain = run_tool(source.path(), {text::firmware_name}).out;
    ASSERT_NE(plain.find("LAF00002"), std::string::npos) << plain;

    const faulty_mount mount(source.file(text::firmware_name), {{}, 75, ""});
    testing::pty_command command;
    command.directory = mount.directory();
    command.argv = {ZORVANE_BINARY, text::firmware_name};
    command.stdout_on_pty = wiring.stdout_on_pty;
    command.stderr_on_pty = wiring.stderr_on_pty;
    const testing::pty_result got = testing::pty_run(command);
    ASSERT_FALSE(got.timed_out);
    EXPECT_EQ(got.exit_code, 0);

    EXPECT_EQ(got.out, wiring.stdout_on_pty ? std::string() : plain);
    EXPECT_EQ(got.err, "");
    const testing::terminal_trace trace = testing::read_terminal(got.pty);
    EXPECT_EQ(trace.faults, std::vector<std::string>{}) << got.pty;
    EXPECT_TRUE(trace.ends_erased) << got.pty;
    EXPECT_EQ(trace.report, wiring.stdout_on_pty ? plain : std::string());
    if (!wiring.stderr_on_pty) {
        EXPECT_EQ(trace.drawings, std::vector<std::string>{});
        return;
    }
    ASSERT_GE(trace.drawings.size(), 2u) << got.pty;
    unsigned long last_percent = 0;
    for (const std::string& line : trace.drawings) {
        EXPECT_NE(line.find(" of 4.00 MiB, "), std::string::npos) << line;
        const unsigned long percent = std::stoul(line);
        EXPECT_GE(percent, last_percent) << line;
        last_percent = percent;
    }
    EXPECT_NE(trace.drawings.back().find("2 images"), std::string::npos) << got.pty;
}

INSTANTIATE_TEST_SUITE_P(
    Wirings, ProgressOnATerminal,
    ::testing::Values(terminal_wiring{"BothOnTheTerminal", true, true},
                      terminal_wiring{"OnlyStandardErrorOnTheTerminal", false, true},
                      terminal_wiring{"OnlyStandardOutputOnTheTerminal", true, false},
                      terminal_wiring{"NeitherOnTheTerminal", false, false}),
    [](const ::testing::TestParamInfo<terminal_wiring>& wired) { return wired.param.name; });

// Small images saved first, then one of 3 MiB copied slowly enough to be interrupted.
file_bytes slow_save_file() {
    firmware_file file(4 << 20, 13);
    file.put(0x200, header_builder().version("EAF00003").full_size(0x10400));
    file.put(0x10800, header_builder().version("EBF00003").full_size(0x10400));
    file.put(0x21000, header_builder().version("BIF00003").full_size(0x300000));
    return file.finish();
}

struct stop_signal_case {
    const char* name;
    int number;
    int exit_code;
};

void PrintTo(const stop_signal_case& signal, std::ostream* out) {
    *out << signal.name;
}

class InterruptedSave : public ::testing::TestWithParam<stop_signal_case> {};

// The image being copied is removed, the ones before it stay, the log holds whole lines
// only, what was printed stays, and the status says which signal it was.
TEST_P(InterruptedSave, RemovesThePartialImageAndKeepsTheRest) {
    ZORVANE_NEED_FUSE();
    const stop_signal_case& signal = GetParam();
    const temp_dir source;
    const file_bytes bytes = slow_save_file();
    source.write(text::firmware_name, bytes);
    const temp_dir plain_dir;
    const std::string plain = after_header_lines(
        run_tool(plain_dir.path(), {source.file(text::firmware_name), "sm"}).out);
    const std::string save_line = "Save: BIF00003-20100625-143312.bin\n";
    ASSERT_NE(plain.find(save_line), std::string::npos) << plain;

    const faulty_mount mount(source.file(text::firmware_name), {{}, 40, ""});
    const temp_dir dir;
    testing::pty_command command;
    command.directory = dir.path();
    command.argv = {ZORVANE_BINARY, mount.path(), "sm"};
    command.signal = {signal.number, save_line, 300};
    const testing::pty_result got = testing::pty_run(command);
    ASSERT_TRUE(got.signal_sent);
    ASSERT_FALSE(got.timed_out);
    EXPECT_EQ(got.killed_by, 0);
    EXPECT_EQ(got.exit_code, signal.exit_code);

    EXPECT_EQ(after_header_lines(got.out),
              plain.substr(0, plain.find(save_line) + save_line.size()));
    const std::set<std::string> expected_files{text::tail_log, "EAF00003-20100625-143312.bin",
                                               "EBF00003-20100625-143312.bin"};
    EXPECT_EQ(files_in(dir.path()), expected_files);
    EXPECT_TRUE(
        same_bytes(dir.read("EBF00003-20100625-143312.bin"), slice(bytes, 0x10800, 0x10400)));
    // Every image reported has its line, the one being saved too.
    const std::string log = dir.read(text::tail_log);
    EXPECT_TRUE(whole_tail_lines(log)) << log;
    EXPECT_EQ(log, plain_dir.read(text::tail_log));
    const testing::terminal_trace trace = testing::read_terminal(got.pty);
    EXPECT_EQ(trace.faults, std::vector<std::string>{}) << got.pty;
    EXPECT_TRUE(trace.ends_erased) << got.pty;
}

INSTANTIATE_TEST_SUITE_P(StopSignals, InterruptedSave,
                         ::testing::Values(stop_signal_case{"Interrupt", SIGINT, 130},
                                           stop_signal_case{"Terminate", SIGTERM, 143},
                                           stop_signal_case{"Hangup", SIGHUP, 129}),
                         [](const ::testing::TestParamInfo<stop_signal_case>& sent) {
                             return sent.param.name;
                         });

// A file large enough for several copies at once: Ctrl-C while they run removes every
// image still being copied, keeps those already whole, and prints nothing after it.
TEST(InterruptedSave, SeveralAtOnceRemoveEveryPartialImage) {
    ZORVANE_NEED_FUSE();
    firmware_file file(40u << 20, 17);
    file.put(0x200, header_builder().version("EAF00004").full_size(0x10400));
    file.put(0x1000000, header_builder().version("BAF00004").full_size(0x300000));
    file.put(0x1800000, header_builder().version("BBF00004").full_size(0x300000));
    const file_bytes bytes = file.finish();
    const temp_dir source;
    source.write(text::firmware_name, bytes);
    const faulty_mount mount(source.file(text::firmware_name), {{}, 20, ""});
    const temp_dir dir;
    testing::pty_command command;
    command.directory = dir.path();
    command.argv = {ZORVANE_BINARY, mount.path(), "s"};
    command.stderr_on_pty = false;
    command.signal = {SIGINT, "Save: BAF00004-20100625-143312.bin\n", 300};
    const testing::pty_result got = testing::pty_run(command);
    ASSERT_TRUE(got.signal_sent) << got.out;
    ASSERT_FALSE(got.timed_out);
    EXPECT_EQ(got.killed_by, 0);
    EXPECT_EQ(got.exit_code, 130);
    EXPECT_EQ(got.out.find("End of file"), std::string::npos) << got.out;
    // The small image was whole before the large ones were halfway.
    const std::set<std::string> expected_files{"EAF00004-20100625-143312.bin"};
    EXPECT_EQ(files_in(dir.path()), expected_files);
    EXPECT_TRUE(same_bytes(dir.read("EAF00004-20100625-143312.bin"), slice(bytes, 0x200, 0x10400)));
}

// A scan of a medium so slow it would outlast the timeout: Ctrl-C while the progress line
// shows ends it at once, with the line erased and the report cut where it was.
TEST(InterruptedScan, EndsAtOnceWithTheLineErased) {
    ZORVANE_NEED_FUSE();
    const temp_dir source;
    source.write(text::firmware_name, slow_scan_file());
    const faulty_mount mount(source.file(text::firmware_name), {{}, 300, ""});
    testing::pty_command command;
    command.directory = mount.directory();
    command.argv = {ZORVANE_BINARY, text::firmware_name};
    command.signal = {SIGINT, "/s, ", 100};
    command.timeout_ms = 8000;
    const testing::pty_result got = testing::pty_run(command);
    ASSERT_TRUE(got.signal_sent) << got.pty;
    ASSERT_FALSE(got.timed_out);
    EXPECT_EQ(got.killed_by, 0);
    EXPECT_EQ(got.exit_code, 130);
    EXPECT_EQ(got.out.find("End of file"), std::string::npos) << got.out;
    const testing::terminal_trace trace = testing::read_terminal(got.pty);
    EXPECT_EQ(trace.faults, std::vector<std::string>{}) << got.pty;
    EXPECT_TRUE(trace.ends_erased) << got.pty;
    EXPECT_FALSE(trace.drawings.empty());
}

// Standard output that cannot be written ends the run with the system's reason, or
// quietly for a reader that left; nothing is saved or logged that was never reported.
TEST(ConsoleFailure, StopsTheRunWithTheReason) {
    const temp_dir dir;
    dir.write(text::firmware_name, media_file());
    dir.write("dense.bin", fixture::dense_file(4 << 20));
    struct console_case {
        const char* what;
        const char* redirect;
        const char* file;
        const char* options;
        const char* err;
        int status;
    };
    const console_case cases[] = {
        {"a full device", ">/dev/full", "fw.bin", "sm",
         "zorvane: cannot write standard output: No space left on device\n", 1},
        {"a closed descriptor", ">&-", "fw.bin", "sm",
         "zorvane: cannot write standard output: Bad file descriptor\n", 1},
        {"a reader that left", "| head -c 100 >/dev/null", "dense.bin", "m", "", 0},
    };
    for (const console_case& c : cases) {
        SCOPED_TRACE(c.what);
        const temp_dir results;
        fs::remove(dir.file(text::tail_log));
        // The tool's own standard error and status, apart from the shell's.
        const std::string script = std::string(
                                       "dir=$1 err=$2 status=$3; shift 3; cd \"$dir\" || exit 99; "
                                       "{ \"$0\" \"$@\" 2>\"$err\"; echo $? >\"$status\"; } ") +
                                   c.redirect;
        const testing::command_result shell =
            testing::run_command({"sh", "-c", script, ZORVANE_BINARY, dir.path(),
                                  results.file("err"), results.file("status"), c.file, c.options});
        ASSERT_EQ(shell.status, 0) << shell.output;
        EXPECT_EQ(results.read("err"), c.err);
        EXPECT_EQ(results.read("status"), std::to_string(c.status) + "\n");
        const std::set<std::string> allowed{text::firmware_name, "dense.bin", text::tail_log};
        for (const std::string& name : files_in(dir.path()))
            EXPECT_EQ(allowed.count(name), 1u) << name;
        const std::string log = dir.read(text::tail_log);
        EXPECT_TRUE(log.empty() || log.compare(log.size() - 2, 2, "\r\n") == 0) << log;
        if (c.status != 0) {
            EXPECT_EQ(log, "");
        }
    }
}

}  // namespace
}  // namespace zorvane
