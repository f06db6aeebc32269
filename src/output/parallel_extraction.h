// Saves several images at once, each copy on a thread of its own with a store of its
// own, while the report goes on; everything printed still comes out in file order, the
// lines about a copy right after its "Save: %s".
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "io/image_store.h"
#include "io/interruption.h"
#include "io/text_writer.h"
#include "output/image_extraction.h"
#include "record/image_record.h"

namespace zorvane {

class parallel_extractor {
  public:
    // One copying thread per store.
    parallel_extractor(const std::vector<image_store*>& stores, text_writer& console,
                       save_mode mode, const interruption& stop);
    ~parallel_extractor();
    parallel_extractor(const parallel_extractor&) = delete;
    parallel_extractor& operator=(const parallel_extractor&) = delete;

    // Console text in report order; held back while an earlier copy has not yet said how
    // it went.
    void put(std::string_view text);

    // Prints "Skip: %s" or "Save: %s" and starts the copy; true when a save started.
    bool extract(const image_record& image);

    // Writes what is ready, in order.
    void flush_ready();

    // Waits for every copy and writes everything; or, after a failed console or an
    // interrupt, stops the copies and removes their files.
    void finish();
    void abandon();

  private:
    struct job;
    struct entry;

    void copier(image_store& store);
    void wait_for(const job& j, std::unique_lock<std::mutex>& lock);
    void write_ready(std::unique_lock<std::mutex>& lock);

    text_writer& console_;
    save_mode mode_;
    const interruption& stop_;
    image_store& announcer_;  // any store can tell the firmware file apart
    std::size_t most_in_flight_;

    // Stops every copy at its next piece when the run is abandoned.
    class stop_or_abandon final : public interruption {
      public:
        stop_or_abandon(const interruption& stop, const std::atomic<bool>& abandoned)
            : stop_(stop), abandoned_(abandoned) {}
        bool requested() const override;

      private:
        const interruption& stop_;
        const std::atomic<bool>& abandoned_;
    };

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::shared_ptr<job>> queue_;  // waiting for a copier
    std::deque<entry> pending_;               // output held back behind a copy
    bool closing_ = false;
    std::atomic<bool> abandoned_{false};
    stop_or_abandon copy_stop_{stop_, abandoned_};
    std::string announcement_;
    std::vector<std::thread> copiers_;
};

}  // namespace zorvane
