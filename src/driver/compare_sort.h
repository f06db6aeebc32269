// Sorts more fixed-size records than memory should hold: sorted runs of a bounded size go
// to a temporary file and are merged from there, a few at a time. The comparison pairs
// the images of two dumps with it, whatever their number.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/scratch_file.h"

namespace zorvane {

// Records gather in one chunk that is sorted and written out as a run each time it fills, and a
// heap of cursors, one per run, then merges the runs. If the chunk never fills, no file is made
// and the records are sorted and read back from memory. The order of calls is every push, then
// finish once, then next until it returns false. The first failure ends the work for good: later
// pushes are dropped and next returns nothing more. Records that are equal under Less come out in
// no set order, so Less must break ties itself where that matters.
template <typename Record, typename Less>
class record_sort {
    static_assert(std::is_trivially_copyable<Record>::value, "records go to a file as bytes");

  public:
    // `memory`: the bytes the records being sorted and the merge's buffers may take.
    explicit record_sort(std::size_t memory)
        : chunk_records_(std::max<std::size_t>(1, memory / 2 / sizeof(Record))),
          buffer_records_(std::max<std::size_t>(1, memory / 2 / fan_in / sizeof(Record))) {}

    void push(const Record& record) {
        if (failed()) return;
        // Reserving the full chunk at once keeps the vector from growing past its share of the
        // memory.
        if (chunk_.capacity() == 0) chunk_.reserve(chunk_records_);
        chunk_.push_back(record);
        ++count_;
        if (chunk_.size() == chunk_records_) write_run();
    }

    // After the last push: the records are then read in order with next().
    void finish() {
        if (runs_.empty()) {
            std::sort(chunk_.begin(), chunk_.end(), Less());
            return;
        }
        // The chunk is empty here when the last push just filled it.
        if (!chunk_.empty()) write_run();
        release(chunk_);
        while (!failed() && runs_.size() > fan_in) merge_once();
        if (!failed()) start_merge(runs_, *file_);
    }

    // False means either the end or a failure; only failed() tells them apart.
    bool next(Record& record) {
        if (failed()) return false;
        if (runs_.empty()) {
            if (taken_ == chunk_.size()) return false;
            record = chunk_[taken_++];
            return true;
        }
        return merge_next(record);
    }

    std::uint64_t size() const { return count_; }
    bool failed() const { return !failure_.empty(); }
    // Where and why the temporary file failed: "TMPDIR /x: No space left on device".
    const std::string& failure() const { return failure_; }

  private:
    static constexpr std::size_t fan_in = 64;

    struct run {
        // As a cursor's `left`, this moves forward with each refill.
        std::uint64_t first = 0;  // in records, from the start of its file
        std::uint64_t count = 0;
    };
    struct cursor {
        run left;
        std::vector<Record> buffer;
        std::size_t at = 0;
    };

    template <typename T>
    static void release(std::vector<T>& v) {
        std::vector<T>().swap(v);
    }

    void fail(const std::string& why) {
        if (failed()) return;
        // failed() goes by this text not being empty, so an empty reason has to be replaced.
        failure_ = why.empty() ? std::string("the temporary file failed") : why;
        release(chunk_);
        cursors_.clear();
    }

    bool write(platform::scratch_file& file, std::uint64_t record, const Record* from,
               std::size_t count) {
        if (file.write_at(record * sizeof(Record), from, count * sizeof(Record))) return true;
        fail(file.failure());
        return false;
    }

    void write_run() {
        std::sort(chunk_.begin(), chunk_.end(), Less());
        if (!file_) file_ = std::make_unique<platform::scratch_file>();
        if (!write(*file_, file_records_, chunk_.data(), chunk_.size())) return;
        runs_.push_back({file_records_, chunk_.size()});
        file_records_ += chunk_.size();
        chunk_.clear();
    }

    // Returns false both when the run is used up and when reading fails. With buffers of 128
    // records, a run of 300 is read as 128, 128 and 44, and the next call returns false.
    bool refill(cursor& c, platform::scratch_file& file) {
        const auto n =
            static_cast<std::size_t>(std::min<std::uint64_t>(c.left.count, buffer_records_));
        c.buffer.resize(n);
        c.at = 0;
        if (n == 0) return false;
        if (!file.read_at(c.left.first * sizeof(Record), c.buffer.data(), n * sizeof(Record))) {
            fail(file.failure());
            return false;
        }
        c.left.first += n;
        c.left.count -= n;
        return true;
    }

    void start_merge(const std::vector<run>& runs, platform::scratch_file& file) {
        reading_ = &file;
        cursors_.clear();
        cursors_.resize(runs.size());
        heap_.clear();
        for (std::size_t i = 0; i < runs.size(); ++i) {
            cursors_[i].left = runs[i];
            if (refill(cursors_[i], file)) heap_.push_back(i);
        }
        std::make_heap(heap_.begin(), heap_.end(), later());
    }

    // Orders cursors so that the heap's top holds the least record.
    auto later() const {
        return [this](std::size_t x, std::size_t y) {
            // The standard heap keeps its greatest element on top, so the arguments are swapped to
            // bring up the least.
            return Less()(cursors_[y].buffer[cursors_[y].at], cursors_[x].buffer[cursors_[x].at]);
        };
    }

    bool merge_next(Record& record) {
        if (heap_.empty()) return false;
        // The cursor leaves the heap before it advances, because the heap's order depends on the
        // record each cursor stands at.
        std::pop_heap(heap_.begin(), heap_.end(), later());
        const std::size_t i = heap_.back();
        cursor& c = cursors_[i];
        record = c.buffer[c.at++];
        // A failed refill has cleared cursors_, so `c` must not be used after it.
        if (c.at == c.buffer.size() && !refill(c, *reading_)) {
            heap_.pop_back();
            return !failed();
        }
        std::push_heap(heap_.begin(), heap_.end(), later());
        return true;
    }

    // Merges the runs fan_in at a time into a new file, until few enough are left.
    void merge_once() {
        auto next_file = std::make_unique<platform::scratch_file>();
        std::vector<run> merged;
        std::vector<Record> out;
        out.reserve(buffer_records_);
        std::uint64_t written = 0;
        // With 130 runs the groups are 64, 64 and 2, which leaves 3 runs.
        for (std::size_t from = 0; from < runs_.size() && !failed(); from += fan_in) {
            const std::vector<run> group(
                runs_.begin() + static_cast<std::ptrdiff_t>(from),
                runs_.begin() + static_cast<std::ptrdiff_t>(std::min(runs_.size(), from + fan_in)));
            start_merge(group, *file_);
            const std::uint64_t first = written;
            Record r;
            while (merge_next(r)) {
                out.push_back(r);
                if (out.size() == out.capacity()) {
                    if (!write(*next_file, written, out.data(), out.size())) return;
                    written += out.size();
                    out.clear();
                }
            }
            if (!out.empty() && !write(*next_file, written, out.data(), out.size())) return;
            written += out.size();
            out.clear();
            merged.push_back({first, written - first});
        }
        runs_ = std::move(merged);
        // The old file is let go only now, as every group was read from it. reading_ still points
        // to it until the next start_merge.
        file_ = std::move(next_file);
    }

    std::size_t chunk_records_;
    std::size_t buffer_records_;
    std::vector<Record> chunk_;
    // Counts the records handed out from chunk_ when there are no runs.
    std::size_t taken_ = 0;
    std::uint64_t count_ = 0;
    std::unique_ptr<platform::scratch_file> file_;
    // Where write_run puts the next run, in records.
    std::uint64_t file_records_ = 0;
    std::vector<run> runs_;
    std::vector<cursor> cursors_;
    // Indexes into cursors_, holding only cursors that still have a record to give.
    std::vector<std::size_t> heap_;
    platform::scratch_file* reading_ = nullptr;
    std::string failure_;
};

}  // namespace zorvane
