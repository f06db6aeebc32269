// The catalogue's side of a run on a thread of its own: the records, and the notes of
// where each input comes from, wait in one queue in the order they were written, and
// the thread hands them to the tap. The scan's writer never waits for the database, and
// the database's work overlaps the scan.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "catalog/record_tap.h"
#include "io/byte_sink.h"
#include "io/replayed_files.h"
#include "io/text_writer.h"

namespace zorvane::catalog {

class tap_thread final : public byte_sink {
  public:
    // `out` is written by the thread alone until finish().
    tap_thread(record_tap& tap, text_writer& out);
    ~tap_thread() override { finish(); }
    tap_thread(const tap_thread&) = delete;
    tap_thread& operator=(const tap_thread&) = delete;

    bool write(const void* bytes, std::size_t size) override;
    void input_starts(input_note note);
    // Files given from the catalogue, each with its records: one piece to hand over, not
    // two for every file.
    void replay(std::shared_ptr<const replayed_files> files, bool containers_checked);
    void commit();
    // Everything queued is taken, and the thread ends.
    void finish();

    // Standard output failed (the reader went away, the disk is full), or the catalogue
    // could not be opened: the run stops either way.
    bool output_failed() const { return output_failed_.load(std::memory_order_relaxed); }
    // Why the catalogue could not be opened, once the run has stopped for it (after
    // finish()); nothing was written then.
    const std::optional<std::string>& open_failure() const { return open_failure_; }

  private:
    struct item {
        enum class kind { bytes, note, replayed, commit } what;
        std::string bytes;
        input_note note;
        std::shared_ptr<const replayed_files> replayed{};
        std::size_t counted = 0;  // of the queue's bound
    };
    void give_replayed(const replayed_files& files, bool containers_checked);
    void push(item&& next, std::size_t size);
    item reused();
    void give_back(item&& done);
    void run();
    void take(item& next);
    void drop_all();

    record_tap& tap_;
    text_writer& out_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<item> queue_;
    std::size_t queued_bytes_ = 0;
    // Items the thread is done with, back to the writer with their buffers: a buffer the
    // writer made and the thread let go was freed under the writer's own heap lock, which
    // the two threads then fought over for every record.
    std::vector<item> spent_;
    std::vector<item> spare_;  // the writer's alone
    bool ending_ = false;
    std::atomic<bool> output_failed_{false};
    std::optional<std::string> open_failure_;
    std::thread thread_;
};

}  // namespace zorvane::catalog
