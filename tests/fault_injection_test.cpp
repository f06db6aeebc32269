// Failing reads, writes, opens and closes at every point of a run with "f2ms": the tool
// says what failed, never crashes, never passes a failed save off as saved, and writes
// nothing it did not mean to.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "driver/file_image_store.h"
#include "driver/firmware_run.h"
#include "fixture/firmware_file.h"
#include "platform/files.h"
#include "support/faulty_io.h"
#include "support/memory_io.h"
#include "support/run_tool.h"
#include "support/text_lines.h"

namespace zorvane {
namespace {

using testing::lines_of;

using fixture::firmware_file;
using fixture::header_builder;

// Runs the firmware scan against in-memory or on-disk inputs in which one chosen operation fails,
// then compares the outcome with a fault-free run of the same input. One plan object counts the
// operations of the wrappers that share it, so a single number picks the failure point, and the
// number 0 gives the clean baseline. The first two tests repeat the run once per possible failure
// point. The last test uses real files and shortens the firmware just before its image is copied
// out.
struct run_result {
    std::string console;
    std::string log;
    std::map<std::string, std::string> files;
    // The total counted by the plan. Taken from the clean run, it is the upper bound for the fault
    // numbers worth trying.
    std::size_t operations = 0;
    // The label of the operation that failed, such as "tail read". The test uses it to choose
    // which messages to expect.
    std::string failed;
};

run_result run_with_fault(const fixture::file_bytes& file, std::size_t fail_at) {
    // The source, the log and the store share this one plan, so their operations are numbered in a
    // single sequence in the order the run performs them. The console sink is not wrapped and
    // stays a reliable witness.
    testing::fault_plan plan{fail_at};
    testing::memory_source source(file);
    testing::faulty_source firmware(source, plan, "scan read", "tail read");
    testing::string_sink console;
    testing::string_sink log;
    testing::faulty_sink faulty_log(log, plan, "log write");
    testing::memory_store store(file, "firmware.bin");
    testing::faulty_store images(store, plan);
    {
        // The inner scope destroys the writer before the console text is read below, so anything
        // it still writes at the end of its life is included in the result.
        text_writer out(console);
        scan_firmware(firmware_run{parse_option_word("f2ms"), firmware, out, &faulty_log, &images});
    }
    run_result result{console.text, log.text, {}, plan.count, plan.failed};
    for (const auto& [name, sink] : store.files) result.files[name] = sink.text;
    return result;
}

// The headers test different situations. The second image runs from 0x20101 to 0x30501, so the
// third header at 0x30333 lies inside it and must still be found. The fourth would end at 0x80005,
// beyond the 0x70000 bytes of the file, so even the clean run meets a read error there. Of its
// 65531 available bytes, only one 32768-byte chunk is whole.
fixture::file_bytes four_images() {
    firmware_file file(0x70000, 12);
    file.put(0x2BC, header_builder().controller(5007).version("S9F07.21").full_size(0x12000));
    file.put(0x20101,
             header_builder().controller(5012).version("SBF12.51").byte(127, 2).full_size(0x10400));
    file.put(0x30333, header_builder().controller(2251).version("SMALL001").full_size(0x1000));
    file.put(0x60005, header_builder().controller(3113).version("PASTEND1").full_size(0x20000));
    return file.finish();
}

TEST(FaultInjection, EveryOperationOfARunFailsInTurn) {
    const fixture::file_bytes file = four_images();
    const run_result clean = run_with_fault(file, 0);
    // This checks the baseline itself first, since the later comparisons mean nothing if the clean
    // run did not find and save what the fixture holds.
    ASSERT_NE(clean.console.find("Found 4 firmware images!\nSaved 3 firmware images!\n"),
              std::string::npos);
    const auto clean_lines = lines_of(clean.console);
    const std::set<std::string> known(clean_lines.begin(), clean_lines.end());
    // The messages a fault may add to the output. The first also occurs in the clean run, for the
    // image that passes the end of the file.
    const std::set<std::string> failures = {"Read firmware file error - skip",
                                            "Write firmware file error - skip",
                                            "Save firmware file open error - skip"};
    const auto clean_log = lines_of(clean.log);
    const std::set<std::string> known_log(clean_log.begin(), clean_log.end());

    // Guards against an empty or very short loop, which would let the test pass without trying
    // much.
    ASSERT_GT(clean.operations, 20u);
    // Counting starts at 1 because 0 means that nothing fails. Each round builds a new run from
    // the same bytes, so no state carries over from the previous fault.
    for (std::size_t n = 1; n <= clean.operations; ++n) {
        SCOPED_TRACE("operation " + std::to_string(n) + " fails");
        const run_result r = run_with_fault(file, n);
        const auto lines = lines_of(r.console);
        ASSERT_FALSE(lines.empty());
        // This message is accepted only as the sole line of output, so there are no saves or
        // counts left to check in that round.
        if (lines.back() == "Read firmware file error - exit") {
            EXPECT_EQ(lines.size(), 1u);  // the first block could not be read
            continue;
        }
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const std::string& line = lines[i];
            // The closing lines are matched by prefix because a fault can change the numbers in
            // them, and then they would not equal any line of the clean run.
            const bool closing = line.rfind("Found ", 0) == 0 || line.rfind("Saved ", 0) == 0;
            EXPECT_TRUE(known.count(line) || failures.count(line) || closing) << line;
            if (line.rfind("Save: ", 0) != 0) continue;
            const std::string name = line.substr(6);
            // A failure belongs to a save only if its message is the very next line. The index
            // check covers a save line at the end of the output.
            const bool failed = i + 1 < lines.size() && failures.count(lines[i + 1]);
            // A file that was never created counts as empty. That passes when a failure was
            // reported, but an unreported one still fails the comparison with the whole image
            // below.
            const auto found = r.files.find(name);
            const std::string saved = found == r.files.end() ? std::string() : found->second;
            // The lookup throws for a name the clean run did not save, so an invented name fails
            // the test here.
            const std::string& whole = clean.files.at(name);
            // A save reported without an error holds every byte; a failed one only whole
            // chunks of them.
            const bool clean_failed =
                clean.console.find(line + "\nRead firmware file error") != std::string::npos;
            if (!failed && !clean_failed) {
                EXPECT_EQ(saved, whole) << name;
            }
            // What was saved must be a prefix of the clean image, which rules out gaps, reordered
            // chunks and wrong bytes.
            EXPECT_EQ(whole.compare(0, saved.size(), saved), 0) << name;
            // For the 73728-byte image, the sizes 0, 32768, 65536 and 73728 pass, while 70000
            // fails because it leaves a remainder of 4464.
            EXPECT_TRUE(saved.size() % 32768 == 0 || saved == whole) << name << " " << saved.size();
        }
        // Catches files left behind without a matching save line, which the loop over the console
        // lines would not notice.
        for (const auto& entry : r.files)
            EXPECT_TRUE(clean.files.count(entry.first)) << entry.first;
        // Log lines may be missing after a fault, but each one present must match a clean line in
        // full, so a torn or altered line fails.
        for (const std::string& line : lines_of(r.log)) EXPECT_TRUE(known_log.count(line));
        // Each failure shows as its own message, or not at all where none is defined.
        const auto count = [](const std::string& text, const std::string& what) {
            std::size_t found = 0;
            for (std::size_t at = text.find(what); at != std::string::npos;
                 at = text.find(what, at + 1)) {
                ++found;
            }
            return found;
        };
        const std::string what = r.failed;
        SCOPED_TRACE(what);
        // Failing to reopen the firmware and failing to create the image give the same message,
        // and it must appear exactly once.
        if (what == "open firmware" || what == "create image") {
            EXPECT_EQ(count(r.console, "Save firmware file open error - skip"), 1u);
        } else if (what == "image read") {
            // One more, unless it hit the chunk that runs past the end of the file anyway.
            const std::string read_error = "Read firmware file error - skip";
            // The clean run already prints this message, so the check is relative to its count.
            // The fault either adds one more or falls on a read that was going to be reported
            // anyway.
            EXPECT_GE(count(r.console, read_error), count(clean.console, read_error));
            EXPECT_LE(count(r.console, read_error), count(clean.console, read_error) + 1);
        } else if (what == "image write" || what == "close image") {
            // A close that fails counts as a write failure, because data may be lost at that point
            // even though the earlier writes succeeded.
            EXPECT_EQ(count(r.console, "Write firmware file error - skip"), 1u);
        } else if (what == "log write" || what == "tail read") {
            // These faults must leave the console output identical to the clean run. The log may
            // be shorter, but never longer.
            EXPECT_EQ(r.console, clean.console);
            EXPECT_LE(r.log.size(), clean.log.size());
        } else {
            // A scan read has no message count of its own to check, so the general checks above
            // cover it. The comparison also makes an unknown operation label fail.
            EXPECT_EQ(what, "scan read");
        }
    }
}

// Standard output that fails at its Nth write, for every N of a run: the run stops there,
// without closing lines, and nothing is saved or logged beyond what the console showed.
TEST(FaultInjection, AConsoleThatFailsStopsTheRunAtOnce) {
    const fixture::file_bytes file = four_images();
    const run_result clean = run_with_fault(file, 0);
    std::size_t writes = 0;
    // The number of writes is unknown at first, so the first round is let in by n == 1. That round
    // sets the real limit, which then governs the rest.
    for (std::size_t n = 1; n == 1 || n <= writes; ++n) {
        SCOPED_TRACE("console write " + std::to_string(n) + " fails");
        testing::fault_plan plan{n};
        testing::memory_source source(file);
        testing::string_sink console;
        // Only the console uses this plan, so n counts console writes and nothing else. The
        // source, log and store here do not fail.
        testing::faulty_sink failing_console(console, plan, "console write");
        testing::string_sink log;
        testing::memory_store store(file, "firmware.bin");
        run_counts counts;
        {
            text_writer out(failing_console);
            counts =
                scan_firmware(firmware_run{parse_option_word("f2ms"), source, out, &log, &store});
        }
        if (n == 1) {
            // The clean run's number of writes, counted by a plan that never fails.
            testing::fault_plan counting{0};
            // The counting run gets its own source, log and store, so it starts from the same
            // state as the run under test and does not mix its output with that run's.
            testing::memory_source again(file);
            testing::string_sink sink;
            testing::faulty_sink counted(sink, counting, "console write");
            testing::string_sink other_log;
            testing::memory_store other_store(file, "firmware.bin");
            {
                text_writer out(counted);
                scan_firmware(
                    firmware_run{parse_option_word("f2ms"), again, out, &other_log, &other_store});
            }
            writes = counting.count;
            // At least two writes are needed, or no round would check a failure that happens while
            // the scan is still running.
            ASSERT_GT(writes, 1u);
        }
        // The last write is the closing lines' own, after the run: the caller sees it fail.
        if (n < writes) {
            EXPECT_EQ(counts.end, run_end::console_failed);
        }
        // The text that got through must be the start of the clean output, so nothing may be
        // printed after the failed write.
        EXPECT_EQ(clean.console.compare(0, console.text.size(), console.text), 0);
        EXPECT_EQ(console.text.find("End of file - exit"), std::string::npos);
        for (const auto& entry : store.files) {
            // The line break in the searched text ensures the full name was shown, not just the
            // start of a longer one.
            EXPECT_NE(console.text.find("Save: " + entry.first + "\n"), std::string::npos)
                << entry.first;
        }
        for (const std::string& line : lines_of(log.text)) {
            EXPECT_NE(clean.log.find(line + "\n"), std::string::npos) << line;
        }
        // The log must stop at a line boundary, even when the console failure ends the run early.
        EXPECT_TRUE(log.text.empty() || log.text.back() == '\n');
    }
}

// Between the scan and the extraction the firmware file shrinks: the copy stops at the
// new end, keeps only whole chunks, and the scan ends quietly.
class truncating_store final : public image_store {
  public:
    // The inner store is held by reference and must outlive this wrapper.
    truncating_store(image_store& inner, std::string path, std::uintmax_t size)
        : inner_(inner), path_(std::move(path)), size_(size) {}
    bool is_firmware_file(const char* name) override { return inner_.is_firmware_file(name); }
    byte_source* open_firmware_again() override {
        // The file is cut before the inner store opens it, so the copy starts on a file that is
        // already shorter than when the scan read the header.
        std::filesystem::resize_file(path_, size_);
        return inner_.open_firmware_again();
    }
    byte_sink* create_image_file(const char* name) override {
        return inner_.create_image_file(name);
    }
    void close_firmware_again() override { inner_.close_firmware_again(); }
    bool close_image_file() override { return inner_.close_image_file(); }
    void remove_image_file(const char* name) override { inner_.remove_image_file(name); }

  private:
    image_store& inner_;
    std::string path_;
    std::uintmax_t size_;
};

TEST(FaultInjection, FirmwareFileTruncatedBeforeTheCopy) {
    testing::temp_dir dir;
    firmware_file file(0x200000, 13);
    file.put(0x1001, header_builder().version("S9F07.21").full_size(0x30000));
    file.put(0x100003, header_builder().version("LATER001").full_size(0x30000));
    dir.write("fw.bin", file.finish());
    const std::string path = dir.file("fw.bin");
    const std::string cwd = std::filesystem::current_path().string();
    // The images are expected in the temporary directory, and the store creates them by bare name,
    // so the working directory is moved there for the run and put back afterwards.
    std::filesystem::current_path(dir.path());
    std::string console_text;
    {
        platform::input_file firmware;
        ASSERT_TRUE(firmware.open(path.c_str()));
        file_image_store real(path.c_str(), firmware);
        // The new size is 4097 + 40000 = 44097 bytes. That leaves one whole chunk of 32768 and a
        // partial 7232 bytes for the first image, and puts the second header at 0x100003 beyond
        // the end.
        truncating_store store(real, path, 0x1001 + 40000);
        testing::string_sink console;
        {
            text_writer out(console);
            scan_firmware(firmware_run{parse_option_word("s"), firmware, out, nullptr, &store});
        }
        console_text = console.text;
    }
    std::filesystem::current_path(cwd);
    // The cut image still counts as saved, with its read error shown under the save line. The size
    // printed is the 0x30000 from the header, not the number of bytes copied.
    EXPECT_EQ(console_text,
              "S9F07.21 2010-06-25 14:33:12 196608 0x1001\n"
              "Save: S9F07.21-20100625-143312.bin\n"
              "Read firmware file error - skip\n"
              "End of file - exit\n"
              "Found 1 firmware images!\n"
              "Saved 1 firmware images!\n");
    EXPECT_EQ(dir.read("S9F07.21-20100625-143312.bin"),
              std::string(file.bytes().begin() + 0x1001, file.bytes().begin() + 0x1001 + 32768));
}

}  // namespace
}  // namespace zorvane
