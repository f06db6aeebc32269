// What waits for a stream's later bytes: the queue of output and the tail positions keep
// their order and their bytes across memory and the temporary file, and the file never
// has a name a person could find, during a run or after it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "driver/spill_fifo.h"
#include "driver/tail_watches.h"
#include "fixture/firmware_file.h"
#include "support/run_outcome.h"
#include "support/run_tool.h"
#include "support/stream_feed.h"
#include "support/tool_process.h"

namespace zorvane {
namespace {

using testing::temp_dir;

std::string entry_bytes(std::size_t number, std::size_t version) {
    std::string bytes(1 + number % 53, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(number * 31 + i * 7 + version * 101);
    return bytes;
}

std::string read_entry(spill_fifo& queue, std::uint64_t at, std::size_t size) {
    std::string bytes(size, '\0');
    queue.read(at, bytes.data(), size);
    return bytes;
}

// Pushed, rewritten and taken from the front as the waiting output uses it, with a bound
// so small that nearly everything goes through the file, and emptied now and then so the
// file starts over.
TEST(SpillFifo, EntriesComeBackInOrderWithTheirRewritesAcrossMemoryAndFile) {
    spill_fifo queue(100);
    struct entry {
        std::uint64_t at;
        std::string bytes;
    };
    std::vector<entry> queued;  // front first
    fixture::noise pick(5);
    std::size_t number = 0;
    for (std::size_t round = 0; round < 40; ++round) {
        const std::size_t pushes = 20 + pick.next() % 80;
        for (std::size_t k = 0; k < pushes; ++k, ++number) {
            std::string bytes = entry_bytes(number, 0);
            queued.push_back({queue.push(bytes.data(), bytes.size()), std::move(bytes)});
        }
        for (std::size_t k = 0; k < queued.size() / 3; ++k) {
            entry& e = queued[pick.next() % queued.size()];
            const std::size_t size = e.bytes.size();
            e.bytes = entry_bytes(size + pick.next() % 1000, round + 1).substr(0, size);
            e.bytes.resize(size, 'x');
            queue.overwrite(e.at, e.bytes.data(), e.bytes.size());
        }
        // Round 10, 20, ...: the queue drains completely.
        const std::size_t taken =
            round % 10 == 9 ? queued.size() : pick.next() % (queued.size() + 1);
        for (std::size_t k = 0; k < taken; ++k) {
            ASSERT_EQ(queue.front(), queued.front().at) << "round " << round;
            EXPECT_EQ(read_entry(queue, queued.front().at, queued.front().bytes.size()),
                      queued.front().bytes)
                << "round " << round << ", entry at " << queued.front().at;
            queue.pop_to(queued.front().at + queued.front().bytes.size());
            queued.erase(queued.begin());
        }
        EXPECT_EQ(queue.empty(), queued.empty());
    }
    for (const entry& e : queued) EXPECT_EQ(read_entry(queue, e.at, e.bytes.size()), e.bytes);
    EXPECT_FALSE(queue.failed());
    EXPECT_GT(queue.largest(), 100u);
}

// A rewrite may cover bytes pushed on both sides of a spill.
TEST(SpillFifo, ARewriteAcrossTheSpillReachesBothParts) {
    spill_fifo queue(8);
    const std::string first(10, 'a');  // past the bound: goes to the file
    const std::string second(5, 'b');  // stays in memory
    const std::uint64_t at = queue.push(first.data(), first.size());
    queue.push(second.data(), second.size());
    const std::string rewrite(6, 'c');
    queue.overwrite(at + 7, rewrite.data(), rewrite.size());
    EXPECT_EQ(read_entry(queue, at, 15), "aaaaaaacccccc" + std::string(2, 'b'));
}

// Watches spread far ahead of the stream, added as it moves on, with no room in memory
// for any stretch: each comes back once its 16 bytes are held, nearest first, never
// early, never twice, none lost.
TEST(TailWatches, WatchesComeBackNearestFirstAcrossStretchesAndTheFile) {
    tail_watches watches(0);
    std::map<std::uint64_t, std::uint64_t> waiting;  // position by entry
    std::vector<std::uint64_t> taken_entries;
    fixture::noise pick(11);
    constexpr std::uint64_t mib = 1024 * 1024;
    constexpr std::uint64_t end = 160 * mib;
    std::uint64_t last_taken = 0;
    std::uint64_t entry = 0;
    std::uint64_t last_held = 0;
    for (std::uint64_t held = 0; held <= end; held += 256 * 1024 + 17) {
        last_held = held;
        const std::size_t adds = pick.next() % 200;
        for (std::size_t k = 0; k < adds; ++k) {
            // Near and far, some well past the stream's end.
            const std::uint64_t ahead =
                pick.next() % 8 == 0 ? pick.next() % 512 : pick.next() % (end + 8 * mib);
            watches.add({held + ahead, entry});
            waiting[entry++] = held + ahead;
        }
        tail_watch due{};
        while (watches.take_due(held, due)) {
            ASSERT_LE(due.position + 16, held);
            ASSERT_GE(due.position, last_taken);
            last_taken = due.position;
            taken_entries.push_back(due.entry);
            const auto found = waiting.find(due.entry);
            ASSERT_TRUE(found != waiting.end() && found->second == due.position)
                << "a watch never added, or taken twice";
            waiting.erase(found);
        }
        for (const auto& [number, position] : waiting)
            ASSERT_GT(position + 16, held) << "watch " << number << " was kept back at " << held;
    }
    EXPECT_FALSE(watches.failed());
    EXPECT_GT(taken_entries.size(), 10000u);
    for (const auto& [number, position] : waiting) EXPECT_GT(position + 16, last_held) << number;
}

bool holds_unnamed_file_in(pid_t tool, const std::string& directory) {
    namespace fs = std::filesystem;
    std::error_code ignored;
    for (const auto& fd :
         fs::directory_iterator("/proc/" + std::to_string(tool) + "/fd", ignored)) {
        const std::string target = fs::read_symlink(fd.path(), ignored).string();
        if (target.rfind(directory + "/", 0) == 0 && target.size() > 10 &&
            target.compare(target.size() - 10, 10, " (deleted)") == 0)
            return true;
    }
    return false;
}

// Tens of MiB of headers with random fields: millions of bytes of output wait for tails
// gigabytes ahead, more than memory holds.
class DenseRandomStream : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        const fixture::file_bytes bytes = fixture::dense_random_file(32 * 1024 * 1024);
        input_ = new std::string(bytes.begin(), bytes.end());
        inputs_ = new temp_dir;
        inputs_->write("dense.bin", bytes);
    }
    static void TearDownTestSuite() {
        delete inputs_;
        delete input_;
    }

    // Streamed with TMPDIR a fresh directory, paused near the end; that directory is
    // looked at while the tool holds the waiting work and after it is done.
    testing::tool_streams streamed(const std::string& directory,
                                   const std::vector<std::string>& args) {
        const temp_dir scratch;
        bool spilled = false;
        testing::feed_plan plan;
        plan.tmpdir = scratch.path();
        plan.stop_at = input_->size() - 1024 * 1024;
        plan.at_stop = [&](pid_t tool) {
            for (int i = 0; i < 5000 && !spilled; ++i) {
                spilled = holds_unnamed_file_in(tool, scratch.path());
                if (!spilled) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            EXPECT_TRUE(testing::files_in(scratch.path()).empty()) << "during the run";
            return true;
        };
        const testing::tool_streams r = testing::run_tool_fed(directory, args, *input_, plan);
        EXPECT_TRUE(spilled) << "the waiting work never went to a temporary file";
        EXPECT_TRUE(testing::files_in(scratch.path()).empty()) << "after the run";
        return r;
    }

    static std::string* input_;
    static temp_dir* inputs_;
};

std::string* DenseRandomStream::input_ = nullptr;
temp_dir* DenseRandomStream::inputs_ = nullptr;

TEST_F(DenseRandomStream, ClassicRunEqualsTheFileRunThroughTheTemporaryFile) {
    const temp_dir file_run;
    const testing::tool_streams expected =
        testing::run_tool_streams(file_run.path(), {inputs_->file("dense.bin"), "f2m"});
    const temp_dir stream_run;
    const testing::tool_streams r = streamed(stream_run.path(), {"{in}", "f2m"});
    EXPECT_EQ(r.status, expected.status);
    EXPECT_TRUE(testing::without_input_line(r.out) == testing::without_input_line(expected.out))
        << "console differs; " << r.out.size() << " bytes against " << expected.out.size();
    EXPECT_EQ(testing::files_in(stream_run.path()), testing::files_in(file_run.path()));
    EXPECT_TRUE(testing::files_in(stream_run.path()).count("fw_last.txt"));
}

TEST_F(DenseRandomStream, RecordsEqualTheFileRunThroughTheTemporaryFile) {
    const temp_dir run;
    const testing::tool_streams expected =
        testing::run_tool_streams(run.path(), {"--json", inputs_->file("dense.bin")});
    const testing::tool_streams r = streamed(run.path(), {"--json", "{in}"});
    EXPECT_EQ(r.status, expected.status);
    const std::vector<std::string> records = testing::records_apart_from_input(r.out);
    const std::vector<std::string> expected_records =
        testing::records_apart_from_input(expected.out);
    ASSERT_EQ(records.size(), expected_records.size());
    for (std::size_t i = 0; i < records.size(); ++i)
        ASSERT_EQ(records[i], expected_records[i]) << "record " << i;
}

}  // namespace
}  // namespace zorvane
