// The parallel scan against the sequential one: the same bytes on the console, in the
// log and in saved files whatever the number of threads and the size of the ranges, and
// the same headers as the byte-by-byte reference scanner.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "driver/firmware_run.h"
#include "fixture/end_to_end_files.h"
#include "fixture/firmware_file.h"
#include "scan/block_scanner.h"
#include "scan/ordered_scan.h"
#include "scan/plan_ahead.h"
#include "support/memory_io.h"

namespace zorvane {
namespace {

using fixture::file_bytes;
using fixture::firmware_file;
using fixture::header_builder;

struct run_output {
    std::string console;
    std::string log;
    std::map<std::string, std::string> files;
    run_counts counts;

    bool operator==(const run_output& o) const {
        return console == o.console && log == o.log && files == o.files &&
               counts.found == o.counts.found && counts.saved == o.counts.saved &&
               counts.unreadable_runs == o.counts.unreadable_runs;
    }
};

using bad_ranges = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

run_output run_classic(const file_bytes& file, const char* option_word, std::size_t threads,
                       std::size_t range_blocks, const bad_ranges& bad = {}) {
    testing::memory_source source(file);
    for (const auto& [from, to] : bad) source.fail_range(from, to);
    testing::string_sink console;
    testing::string_sink log;
    testing::memory_store store(file, "firmware.bin");
    for (const auto& [from, to] : bad) store.fail_range(from, to);
    work_pool pool(threads);
    run_output out;
    {
        text_writer writer(console);
        firmware_run run{parse_option_word(option_word), source, writer, &log, &store};
        run.pool = threads == 0 ? nullptr : &pool;
        run.test_range_blocks = range_blocks;
        out.counts = scan_firmware(run);
    }
    out.console = console.text;
    out.log = log.text;
    for (const auto& [name, sink] : store.files) out.files[name] = sink.text;
    return out;
}

// Every end-to-end file and fuzz seed, and files whose headers sit at range edges.
std::vector<file_bytes> inputs() {
    std::vector<file_bytes> all;
    for (fixture::named_file& f : fixture::end_to_end_files()) all.push_back(std::move(f.bytes));
    all.push_back(fixture::sample_file());
    all.push_back(fixture::dense_file(300 * 1024 + 77));
    all.push_back(fixture::pathological_file(200 * 1024));
    firmware_file big(0x300000, 9);
    big.put(0x1FF, header_builder().full_size(0x20000));
    big.put(0x7FE00,
            header_builder().version("EDGE0001").full_size(0x10001));  // in a range's last block
    big.put(0x80000, header_builder().version("NEXT0001").full_size(0x30000));
    big.put(0x2FFC00, header_builder().version("LAST0001").full_size(0x400));
    all.push_back(big.finish());
    return all;
}

TEST(ParallelScan, SameOutputAtOneTwoAndEightThreads) {
    const std::vector<file_bytes> files = inputs();
    for (std::size_t i = 0; i < files.size(); ++i) {
        for (const char* options : {"f2m", "su"}) {
            const run_output sequential = run_classic(files[i], options, 0, 0);
            for (const std::size_t threads : {1u, 2u, 8u}) {
                for (const std::size_t blocks : {1u, 3u, 1024u}) {
                    EXPECT_TRUE(run_classic(files[i], options, threads, blocks) == sequential)
                        << "file " << i << ", '" << options << "', " << threads << " threads, "
                        << blocks << "-block ranges";
                }
            }
        }
    }
}

std::vector<std::uint64_t> reference_offsets(const file_bytes& file) {
    testing::memory_source source(file);
    block_scanner scanner(source, block_size, search_kind::portable);
    std::vector<std::uint64_t> offsets;
    if (!scanner.prime()) return offsets;
    while (const auto found = scanner.next()) offsets.push_back(found->image_offset);
    return offsets;
}

class offsets_only final : public header_renderer {
  public:
    void render(const found_in_range& found, rendered_texts& into) const override {
        into.report += std::to_string(found.offset) + "\n";
    }
};

class memory_plan final : public scan_plan {
  public:
    explicit memory_plan(const std::vector<file_bytes>& files) : files_(files) {}
    std::optional<planned_file> next_file() override {
        if (next_ == files_.size()) return std::nullopt;
        const file_bytes& bytes = files_[next_++];
        return planned_file{std::to_string(next_), std::make_shared<testing::memory_source>(bytes),
                            ""};
    }

  private:
    const std::vector<file_bytes>& files_;
    std::size_t next_ = 0;
};

// Many files through one scan, as the scripting interface runs them: each file's steps
// come whole and in order, its headers those of the reference scanner.
TEST(ParallelScan, ManyFilesComeInOrderWithTheReferenceHeaders) {
    const std::vector<file_bytes> files = inputs();
    std::string expected;
    for (std::size_t i = 0; i < files.size(); ++i) {
        expected += "start " + std::to_string(i + 1) + "\n";
        if (files[i].size() >= block_size) {
            for (const std::uint64_t offset : reference_offsets(files[i])) {
                expected += std::to_string(offset) + "\n";
            }
        }
        expected += "end\n";
    }
    // Each plan asked directly, and through plan_ahead with one file and with several
    // waiting.
    for (const auto& [threads, ahead] : {std::pair{0u, 0u}, {3u, 0u}, {3u, 1u}, {3u, 5u}}) {
        work_pool pool(threads);
        memory_plan files_in_memory(files);
        std::optional<plan_ahead> asked_ahead;
        if (ahead != 0) asked_ahead.emplace(files_in_memory, ahead);
        scan_plan& plan = asked_ahead ? static_cast<scan_plan&>(*asked_ahead) : files_in_memory;
        const offsets_only renderer;
        ordered_scan::settings how;
        how.range_blocks = 5;
        how.slots = 4;
        ordered_scan scan(plan, renderer, pool, how);
        std::string seen;
        scan_step step;
        for (;;) {
            const auto got = scan.next(step, 1000);
            if (got == ordered_scan::status::finished) break;
            if (got == ordered_scan::status::waiting) continue;
            if (step.starts_file) seen += "start " + step.file->path + "\n";
            if (step.range != nullptr) seen += step.texts->report;
            if (step.ends_file) seen += "end\n";
            scan.release();
        }
        EXPECT_EQ(seen, expected) << threads << " threads, " << ahead << " ahead";
    }
}

// Bad sectors: each run of unreadable blocks is named once, where the scan reaches it,
// and the scan goes on after it; the images before it are reported first.
TEST(UnreadableData, EachRunIsReportedOnceInPlaceAndTheScanGoesOn) {
    firmware_file file(0x40000, 5);
    file.put(0x300, header_builder().version("BEF00001").full_size(0x400));
    file.put(0x9000, header_builder().version("INF00001").full_size(0x400));
    file.put(0xA000, header_builder().version("AFF00001").full_size(0x400));
    file.put(0x20200, header_builder().version("LAF00001").full_size(0x400));
    const file_bytes bytes = file.finish();
    struct {
        const char* what;
        bad_ranges bad;
        std::string console;
        std::uint32_t runs;
    } cases[] = {
        {"one bad byte",
         {{0x9001, 0x9002}},
         "BEF00001 2010-06-25 14:33:12 1024 0x300\n"
         "Read firmware file error at 9000 - skip\n"
         "AFF00001 2010-06-25 14:33:12 1024 0xA000\n"
         "LAF00001 2010-06-25 14:33:12 1024 0x20200\n",
         1},
        {"a run over many blocks, across ranges",
         {{0x8F00, 0x9A00}, {0x9A00, 0x9C00}},
         "BEF00001 2010-06-25 14:33:12 1024 0x300\n"
         "Read firmware file error at 8E00 - skip\n"
         "AFF00001 2010-06-25 14:33:12 1024 0xA000\n"
         "LAF00001 2010-06-25 14:33:12 1024 0x20200\n",
         1},
        {"two runs",
         {{0x0, 0x200}, {0x20000, 0x20001}},
         "Read firmware file error at 0 - skip\n"
         "BEF00001 2010-06-25 14:33:12 1024 0x300\n"
         "INF00001 2010-06-25 14:33:12 1024 0x9000\n"
         "AFF00001 2010-06-25 14:33:12 1024 0xA000\n"
         "Read firmware file error at 20000 - skip\n"
         "LAF00001 2010-06-25 14:33:12 1024 0x20200\n",
         2},
        {"the block after a header",
         {{0x500, 0x501}},
         "Read firmware file error at 400 - skip\n"
         "INF00001 2010-06-25 14:33:12 1024 0x9000\n"
         "AFF00001 2010-06-25 14:33:12 1024 0xA000\n"
         "LAF00001 2010-06-25 14:33:12 1024 0x20200\n",
         1},
        {"the last block",
         {{0x3FE00, 0x40000}},
         "BEF00001 2010-06-25 14:33:12 1024 0x300\n"
         "INF00001 2010-06-25 14:33:12 1024 0x9000\n"
         "AFF00001 2010-06-25 14:33:12 1024 0xA000\n"
         "LAF00001 2010-06-25 14:33:12 1024 0x20200\n"
         "Read firmware file error at 3FE00 - skip\n",
         1},
    };
    const std::string closing = "End of file - exit\nFound ";
    for (const auto& c : cases) {
        for (const std::size_t threads : {0u, 4u}) {
            for (const std::size_t blocks : {0u, 7u}) {
                const run_output out = run_classic(bytes, "", threads, blocks, c.bad);
                const std::size_t found = static_cast<std::size_t>(
                    std::count(c.console.begin(), c.console.end(), '\n') - c.runs);
                EXPECT_EQ(out.console,
                          c.console + closing + std::to_string(found) + " firmware images!\n")
                    << c.what << ", " << threads << " threads, ranges of " << blocks;
                EXPECT_EQ(out.counts.unreadable_runs, c.runs) << c.what;
            }
        }
    }
}

// A tail or an image that lies on a bad sector: no line, and the copy fails as a failed
// read does.
TEST(UnreadableData, TailAndCopyThatMeetBadBytesFailAsAFailedRead) {
    firmware_file file(0x60000, 6);
    file.put(0x200, header_builder().version("TAF00001").full_size(0x20000));
    const file_bytes bytes = file.finish();
    const run_output out = run_classic(bytes, "sm", 0, 0, {{0x201F0, 0x201F1}});
    EXPECT_EQ(out.console,
              "TAF00001 2010-06-25 14:33:12 131072 0x200\n"
              "Save: TAF00001-20100625-143312.bin\n"
              "Read firmware file error - skip\n"
              "Read firmware file error at 20000 - skip\n"
              "End of file - exit\n"
              "Found 1 firmware images!\n"
              "Saved 1 firmware images!\n");
    EXPECT_EQ(out.log, "");
    EXPECT_EQ(out.files.at("TAF00001-20100625-143312.bin").size(), 3u * 32768);
}

}  // namespace
}  // namespace zorvane
