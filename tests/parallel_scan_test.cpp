// The parallel scan against the sequential one: the same bytes on the console, in the
// log and in saved files whatever the number of threads and the size of the ranges, and
// the same headers as the byte-by-byte reference scanner.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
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
#include "scan/stream_spool.h"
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
    // Ranges grow over a quiet stretch and shrink towards the end, where headers lie
    // back to back, some across the edges of the grown ranges.
    firmware_file growing(0x200000, 11);
    growing.put(0x3E00, header_builder().version("EARLY001").full_size(0x600));
    growing.put(0x12200, header_builder().version("QUIET001").full_size(0x40000));
    for (std::uint64_t at = 0x1C0000; at < 0x1F0000; at += 0x1200) {
        growing.put(at, header_builder().version("DENSE001").full_size(0x1200));
    }
    growing.put(0x1FFE00, header_builder().version("LAST0002").full_size(0x400));
    all.push_back(growing.finish());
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

// The file's bytes as a pipe gives them: in pieces of `piece` bytes (0: as asked), and
// failing for good after `fail_after` bytes when set.
class memory_stream final : public byte_stream {
  public:
    memory_stream(const file_bytes& bytes, std::size_t piece, std::optional<std::size_t> fail_after)
        : bytes_(bytes),
          piece_(piece),
          end_(fail_after ? *fail_after : bytes.size()),
          fail_(fail_after.has_value()) {}
    std::size_t read(std::uint8_t* into, std::size_t size) override {
        if (piece_ != 0) size = std::min(size, piece_);
        const std::size_t n = std::min(size, end_ - at_);
        std::memcpy(into, bytes_.data() + at_, n);
        at_ += n;
        if (n == 0 && fail_) failed_ = true;
        return n;
    }
    bool failed() const override { return failed_; }

  private:
    const file_bytes& bytes_;
    std::size_t piece_;
    std::size_t end_;
    bool fail_;
    std::size_t at_ = 0;
    bool failed_ = false;
};

// Saves copy out of the stream's ring, as the real store of a stream does; the images
// land in memory.
class ring_store final : public image_store {
  public:
    explicit ring_store(stream_spool& stream) : reader_(stream) {}
    bool is_firmware_file(const char*) override { return false; }
    byte_source* open_firmware_again() override { return &reader_; }
    byte_sink* create_image_file(const char* name) override {
        current_ = &files[name];
        current_->text.clear();
        return current_;
    }
    void close_firmware_again() override {}
    bool close_image_file() override { return true; }
    void remove_image_file(const char* name) override { files.erase(name); }

    std::map<std::string, testing::string_sink> files;

  private:
    class ring_reader final : public byte_source {
      public:
        explicit ring_reader(stream_spool& stream) : stream_(stream) {}
        std::size_t read(std::uint8_t*, std::size_t) override { return 0; }
        bool read_at(std::uint64_t at, std::uint8_t* into, std::size_t size) override {
            return stream_.read_at(at, into, size);
        }
        read_outcome read_up_to(std::uint64_t at, std::uint8_t* into, std::size_t size) override {
            return stream_.read_up_to(at, into, size);
        }
        std::uint64_t size() const override { return stream_.size(); }

      private:
        stream_spool& stream_;
    };
    ring_reader reader_;
    testing::string_sink* current_ = nullptr;
};

run_output run_streamed(const file_bytes& file, const char* option_word, std::size_t threads,
                        std::size_t range_blocks, std::size_t piece,
                        std::optional<std::size_t> fail_after = std::nullopt) {
    const run_options options = parse_option_word(option_word);
    work_pool pool(threads);
    stream_spool stream(std::make_unique<memory_stream>(file, piece, fail_after),
                        classic_stream_geometry(pool.workers(), options, range_blocks));
    testing::string_sink console;
    testing::string_sink log;
    ring_store store(stream);
    run_output out;
    {
        text_writer writer(console);
        firmware_run run{options, stream, writer, &log, &store};
        run.pool = threads == 0 ? nullptr : &pool;
        run.test_range_blocks = range_blocks;
        run.stream = &stream;
        out.counts = scan_firmware(run);
    }
    out.console = console.text;
    out.log = log.text;
    for (const auto& [name, sink] : store.files) out.files[name] = sink.text;
    return out;
}

// A stream, read by one reader thread into a ring the workers search, gives the file's
// console, log and saved images at any number of threads, range size and pipe piece.
TEST(ParallelScan, AStreamGivesTheFileOutputAtEveryThreadCount) {
    std::vector<file_bytes> files = inputs();
    // Random fields: tails far past what a worker may wait for, whose lines wait in order.
    files.push_back(fixture::dense_random_file(2 * 1024 * 1024));
    for (std::size_t i = 0; i < files.size(); ++i) {
        for (const char* options : {"f2m", "su"}) {
            const run_output from_file = run_classic(files[i], options, 0, 0);
            for (const std::size_t threads : {0u, 1u, 2u, 8u}) {
                for (const std::size_t blocks : {1u, 3u, 512u}) {
                    for (const std::size_t piece : {0u, 4093u}) {
                        EXPECT_TRUE(run_streamed(files[i], options, threads, blocks, piece) ==
                                    from_file)
                            << "file " << i << ", '" << options << "', " << threads << " threads, "
                            << blocks << "-block ranges, pieces of " << piece;
                    }
                }
            }
        }
    }
}

// A stream whose read fails gives what a file of the bytes before the failure gives, with
// the failure told where the scan reached it: after every report, before the closing lines.
TEST(ParallelScan, AFailedStreamGivesTheFileOfItsBytesAndTheFailureLast) {
    const file_bytes file = fixture::sample_file();
    for (const std::size_t fail_after :
         {std::size_t{0x2BC + 700}, std::size_t{0x30000}, file.size() - 1}) {
        const file_bytes before(file.begin(),
                                file.begin() + static_cast<std::ptrdiff_t>(fail_after));
        run_output expected = run_classic(before, "f2sm", 0, 0);
        const std::string closing = "End of file - exit\n";
        char line[64];
        std::snprintf(line, sizeof line, "Read firmware file error at %zX - skip\n", fail_after);
        expected.console.insert(expected.console.find(closing), line);
        ++expected.counts.unreadable_runs;
        for (const std::size_t threads : {0u, 2u, 8u}) {
            for (const std::size_t blocks : {1u, 512u}) {
                EXPECT_TRUE(run_streamed(file, "f2sm", threads, blocks, 0, fail_after) == expected)
                    << "failing after " << fail_after << " bytes, " << threads << " threads, "
                    << blocks << "-block ranges";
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

// Each file's steps as the scan should give them: "start N", the offsets of the headers
// the reference scanner finds, "end".
std::string reference_steps(const std::vector<file_bytes>& files) {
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
    return expected;
}

// What a file's "start" line is followed by, in a test that spells more of it.
using start_lines = std::function<std::string(const planned_file&)>;

// The steps the scan gives, in the same form, with offsets_only's texts.
std::string steps_of(ordered_scan& scan, const start_lines& after_start = {}) {
    std::string seen;
    scan_step step;
    for (;;) {
        const auto got = scan.next(step, 1000);
        if (got == ordered_scan::status::finished) break;
        if (got == ordered_scan::status::waiting) continue;
        if (step.starts_file) {
            seen += "start " + step.file->path + "\n";
            if (after_start) seen += after_start(*step.file);
        }
        if (step.range != nullptr) seen += step.texts->report;
        if (step.ends_file) seen += "end\n";
        scan.release();
    }
    return seen;
}

class memory_plan final : public scan_plan {
  public:
    // `always_waits`: says every question would wait, as a walk that fell behind does,
    // so that the scan asks each one outside its lock.
    explicit memory_plan(const std::vector<file_bytes>& files, bool always_waits = false)
        : files_(files), always_waits_(always_waits) {}
    std::optional<planned_file> next_file() override {
        if (next_ == files_.size()) return std::nullopt;
        const file_bytes& bytes = files_[next_++];
        return planned_file{std::to_string(next_), std::make_shared<testing::memory_source>(bytes),
                            ""};
    }
    bool would_wait() override { return always_waits_; }

  private:
    const std::vector<file_bytes>& files_;
    const bool always_waits_;
    std::size_t next_ = 0;
};

// Many files through one scan, as the scripting interface runs them: each file's steps
// come whole and in order, its headers those of the reference scanner.
TEST(ParallelScan, ManyFilesComeInOrderWithTheReferenceHeaders) {
    const std::vector<file_bytes> files = inputs();
    const std::string expected = reference_steps(files);
    // Each plan asked directly, and through plan_ahead with one file and with several
    // waiting; a plan that would always wait, asked outside the scan's lock; and slots
    // beyond the fixed ones, which files searched ahead of the writer may take.
    struct run {
        unsigned threads;
        unsigned ahead;
        bool waits;
        std::size_t ahead_slots;
    };
    for (const run& r :
         {run{0, 0, false, 0}, run{1, 0, false, 0}, run{2, 0, false, 0}, run{3, 0, false, 0},
          run{3, 1, false, 0}, run{3, 5, false, 0}, run{8, 2, false, 0}, run{16, 5, false, 0},
          run{0, 0, true, 0}, run{3, 0, true, 0}, run{8, 0, true, 0}, run{2, 0, false, 8},
          run{8, 3, false, 8}, run{16, 0, true, 64}}) {
        const auto [threads, ahead, waits, ahead_slots] = r;
        work_pool pool(threads);
        memory_plan files_in_memory(files, waits);
        std::optional<plan_ahead> asked_ahead;
        if (ahead != 0) asked_ahead.emplace(files_in_memory, ahead);
        scan_plan& plan = asked_ahead ? static_cast<scan_plan&>(*asked_ahead) : files_in_memory;
        const offsets_only renderer;
        ordered_scan::settings how;
        how.range_blocks = 5;
        how.slots = 4;
        how.ahead_slots = ahead_slots;
        ordered_scan scan(plan, renderer, pool, how);
        const std::string seen = steps_of(scan);
        EXPECT_EQ(seen, expected) << threads << " threads, " << ahead << " ahead"
                                  << (waits ? ", a plan that waits" : "") << ", " << ahead_slots
                                  << " slots beyond";
    }
}

// Opens file `index` of `files` when the scan asks, as a walk's file is opened by the
// worker that takes it; every third one fails to open, as a file removed after the walk
// met it. The identity tells the files apart.
class memory_opener final : public file_opener {
  public:
    memory_opener(const file_bytes& bytes, std::size_t index) : bytes_(bytes), index_(index) {}
    std::shared_ptr<positional_reader> open(std::string& error, file_identity& identity) override {
        ++opens;
        if (index_ % 3 == 2) {
            error = "gone " + std::to_string(index_ + 1);
            return nullptr;
        }
        identity.known = true;
        identity.inode = 1000 + index_;
        identity.size = bytes_.size();
        return std::make_shared<testing::memory_source>(bytes_);
    }
    int opens = 0;

  private:
    const file_bytes& bytes_;
    const std::size_t index_;
};

class opened_later_plan final : public scan_plan {
  public:
    explicit opened_later_plan(const std::vector<file_bytes>& files) : files_(files) {}
    std::optional<planned_file> next_file() override {
        if (next_ == files_.size()) return std::nullopt;
        planned_file file{std::to_string(next_ + 1), nullptr, ""};
        auto opener = std::make_shared<memory_opener>(files_[next_], next_);
        openers.push_back(opener);
        file.opener = std::move(opener);
        ++next_;
        return file;
    }
    std::vector<std::shared_ptr<memory_opener>> openers;

  private:
    const std::vector<file_bytes>& files_;
    std::size_t next_ = 0;
};

// Files the scan opens itself come in order as files opened ahead do, a failed open in
// its place, each with the identity its open gave; each is opened once.
TEST(ParallelScan, FilesOpenedByTheScanComeInOrderWithTheirOpenErrors) {
    const std::vector<file_bytes> files = inputs();
    std::string expected;
    for (std::size_t i = 0; i < files.size(); ++i) {
        expected += "start " + std::to_string(i + 1) + "\n";
        if (i % 3 == 2) {
            expected += "error gone " + std::to_string(i + 1) + "\n";
            continue;
        }
        expected += "inode " + std::to_string(1000 + i) + "\n";
        if (files[i].size() >= block_size) {
            for (const std::uint64_t offset : reference_offsets(files[i]))
                expected += std::to_string(offset) + "\n";
        }
        expected += "end\n";
    }
    for (const unsigned threads : {0u, 1u, 2u, 8u, 16u}) {
        for (const std::size_t ahead_slots : {std::size_t{0}, std::size_t{8}}) {
            SCOPED_TRACE(std::to_string(threads) + " threads, " + std::to_string(ahead_slots) +
                         " slots beyond");
            work_pool pool(threads);
            opened_later_plan plan(files);
            const offsets_only renderer;
            ordered_scan::settings how;
            how.range_blocks = 5;
            how.slots = 4;
            how.ahead_slots = ahead_slots;
            ordered_scan scan(plan, renderer, pool, how);
            const std::string seen = steps_of(scan, [](const planned_file& file) {
                if (file.reader) return "inode " + std::to_string(file.identity.inode) + "\n";
                return "error " + file.open_error + "\n";
            });
            EXPECT_EQ(seen, expected);
            for (const std::shared_ptr<memory_opener>& opener : plan.openers)
                EXPECT_EQ(opener->opens, 1);
        }
    }
}

// Files as containers give them: every other file a container of itself and the file
// after it, each member a stream arriving in small pieces, asked for only once the
// member before it has ended (as an archive library reads them).
class container_like_plan final : public scan_plan {
  public:
    explicit container_like_plan(const std::vector<file_bytes>& files) : files_(files) {}
    std::optional<planned_file> next_file() override {
        if (next_ == files_.size()) return std::nullopt;
        const std::size_t first = next_++;
        if (first % 2 == 1) {
            return planned_file{std::to_string(first + 1),
                                std::make_shared<testing::memory_source>(files_[first]), ""};
        }
        const std::size_t last = next_ < files_.size() ? next_++ : first;
        planned_file container{"container", nullptr, ""};
        container.members = std::make_shared<members>(*this, first, last);
        return container;
    }
    bool asked_early = false;  // a member was asked for before the one before it ended

  private:
    class members final : public scan_plan {
      public:
        members(container_like_plan& owner, std::size_t first, std::size_t last)
            : owner_(owner), next_(first), last_(last) {}
        std::optional<planned_file> next_file() override {
            if (previous_ && !previous_->ended()) owner_.asked_early = true;
            if (next_ > last_) return std::nullopt;
            spool_geometry geometry;
            geometry.range_bytes = 5 * block_size;
            geometry.ranges_in_flight = 3;
            geometry.lookahead = 4096;
            auto stream = std::make_shared<stream_spool>(
                std::make_unique<memory_stream>(owner_.files_[next_], 700, std::nullopt), geometry);
            previous_ = stream;
            planned_file file{std::to_string(next_ + 1), stream, ""};
            file.streamed = true;
            ++next_;
            return file;
        }

      private:
        container_like_plan& owner_;
        std::size_t next_;
        std::size_t last_;
        std::shared_ptr<stream_spool> previous_;
    };

    const std::vector<file_bytes>& files_;
    std::size_t next_ = 0;
};

// Containers unpacked side by side, their members searched ahead of the one being
// written: the steps still come file by file, whole, with the reference headers.
TEST(ParallelScan, ContainersSearchedAheadComeInOrderWithTheReferenceHeaders) {
    const std::vector<file_bytes> files = inputs();
    const std::string expected = reference_steps(files);
    for (const unsigned threads : {0u, 1u, 3u, 8u}) {
        for (const std::size_t ahead : {std::size_t{0}, std::size_t{40}}) {
            SCOPED_TRACE(std::to_string(threads) + " threads, " + std::to_string(ahead) + " ahead");
            work_pool pool(threads);
            container_like_plan plan(files);
            const offsets_only renderer;
            ordered_scan::settings how;
            how.range_blocks = 5;
            how.slots = 4;
            how.ahead_slots = ahead;
            how.open_streams = 4;
            how.stream_ranges = 2;
            how.release_early = true;
            ordered_scan scan(plan, renderer, pool, how);
            const std::string seen = steps_of(scan);
            EXPECT_EQ(seen, expected);
            EXPECT_FALSE(plan.asked_early);
        }
    }
}

// Files of every kind in the order a plan spells them: 'r' given from the catalogue,
// 'e' one that did not open, 't' one shorter than a block, 'f' the next of `files`
// opened already, 'o' the next of them opened by the scan, 's' the next of them as a
// stream arriving in small pieces.
class spelled_plan final : public scan_plan {
  public:
    spelled_plan(std::string kinds, const std::vector<file_bytes>& files)
        : kinds_(std::move(kinds)), files_(files) {}
    std::optional<planned_file> next_file() override {
        if (next_ == kinds_.size()) return std::nullopt;
        const char kind = kinds_[next_++];
        planned_file file{std::to_string(next_), nullptr, ""};
        if (kind == 'r') {
            auto replayed = std::make_shared<replayed_files>();
            replayed->add(file.path, file_identity{}, static_cast<std::int64_t>(next_), "");
            file.replayed = std::move(replayed);
        } else if (kind == 'e') {
            file.open_error = "gone " + file.path;
        } else if (kind == 't') {
            file.reader = std::make_shared<testing::memory_source>(tiny_);
        } else if (kind == 'f') {
            file.reader = std::make_shared<testing::memory_source>(next_bytes());
        } else if (kind == 'o') {
            file.opener = std::make_shared<memory_opener>(next_bytes(), 0);
        } else {
            spool_geometry geometry;
            geometry.range_bytes = 5 * block_size;
            geometry.ranges_in_flight = 3;
            geometry.lookahead = 4096;
            file.reader = std::make_shared<stream_spool>(
                std::make_unique<memory_stream>(next_bytes(), 700, std::nullopt), geometry);
            file.streamed = true;
        }
        return file;
    }

    // The steps the scan should give, in the form of spelled_steps().
    std::string expected() const {
        std::string steps;
        std::size_t file = 0;
        for (std::size_t i = 0; i < kinds_.size(); ++i) {
            steps += "start " + std::to_string(i + 1) + "\n";
            const char kind = kinds_[i];
            if (kind == 'r') {
                steps += "replayed\n";
                continue;
            }
            if (kind == 'e') {
                steps += "error gone " + std::to_string(i + 1) + "\n";
                continue;
            }
            if (kind != 't') {
                const file_bytes& bytes = files_[file++ % files_.size()];
                if (bytes.size() >= block_size) {
                    for (const std::uint64_t offset : reference_offsets(bytes))
                        steps += std::to_string(offset) + "\n";
                }
            }
            steps += "end\n";
        }
        return steps;
    }

  private:
    const file_bytes& next_bytes() { return files_[file_++ % files_.size()]; }

    const std::string kinds_;
    const std::vector<file_bytes>& files_;
    const file_bytes tiny_ = file_bytes(100, 0x55);
    std::size_t next_ = 0;
    std::size_t file_ = 0;
};

std::string spelled_steps(ordered_scan& scan) {
    return steps_of(scan, [](const planned_file& file) -> std::string {
        if (file.replayed) return "replayed\n";
        if (!file.reader && !file.opener) return "error " + file.open_error + "\n";
        return "";
    });
}

// The workers start only once there is a file to read: a run of files with nothing to
// read makes no thread, and the first file to read, after many that had nothing, comes
// in its place with its headers, as do those after it.
TEST(ParallelScan, WorkersStartAtTheFirstFileToReadWhereverItComes) {
    const std::vector<file_bytes> files = inputs();
    const std::string many_replayed(300, 'r');
    struct run {
        std::string kinds;
        bool reads;
    };
    const std::vector<run> runs{
        {"", false},
        {many_replayed, false},
        {"rrreettrtreer", false},
        {many_replayed + "f", true},
        {many_replayed + "eeet" + "o" + many_replayed + "ffff", true},
        {"eeeeeeeeeeeeeeeeeeeeeeeeet" + std::string(files.size(), 'f') + "rere", true},
        {"rtrtrtrtre" + std::string(files.size(), 'o') + "et", true},
        {many_replayed + "s" + "rrrrs" + "errf", true},
        {"fr" + many_replayed + "oetr" + many_replayed + "ffoo", true},
    };
    for (const run& r : runs) {
        for (const unsigned threads : {1u, 2u, 8u, 16u}) {
            SCOPED_TRACE(std::to_string(threads) + " threads, " + r.kinds.substr(0, 40));
            work_pool pool(threads);
            spelled_plan plan(r.kinds, files);
            const offsets_only renderer;
            ordered_scan::settings how;
            how.range_blocks = 5;
            how.slots = 4;
            how.ahead_slots = 8;
            how.open_streams = 2;
            how.stream_ranges = 2;
            how.release_early = true;
            {
                ordered_scan scan(plan, renderer, pool, how);
                EXPECT_EQ(spelled_steps(scan), plan.expected());
            }
            const std::size_t started = pool.started();
            EXPECT_EQ(started != 0, r.reads) << started << " threads started";
            EXPECT_LE(started, threads);
        }
    }
}

// Runs `jobs` jobs on the pool that each wait for all of them to have begun, as the
// scan's workers wait on streams whose bytes wait for one another; gives how many saw
// that in time. Too few threads leave each job waiting out its limit, one after another.
std::size_t run_meeting_jobs(work_pool& pool, std::size_t jobs) {
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t begun = 0;
    std::size_t met = 0;
    std::size_t finished = 0;
    for (std::size_t i = 0; i < jobs; ++i) {
        pool.submit([&] {
            std::unique_lock<std::mutex> lock(mutex);
            ++begun;
            changed.notify_all();
            if (changed.wait_for(lock, std::chrono::seconds(10), [&] { return begun == jobs; }))
                ++met;
            ++finished;
            changed.notify_all();
        });
    }
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return finished == jobs; });
    return met;
}

// The pool makes a thread for each job no idle thread takes, and no more.
TEST(WorkPool, StartsAThreadForEachJobNoIdleThreadTakesAndNoMore) {
    work_pool pool(8);
    EXPECT_EQ(pool.started(), 0u);
    EXPECT_EQ(run_meeting_jobs(pool, 3), 3u);
    EXPECT_EQ(pool.started(), 3u);
    EXPECT_EQ(run_meeting_jobs(pool, 8), 8u);
    EXPECT_EQ(pool.started(), 8u);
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
