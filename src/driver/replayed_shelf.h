// The batches of unchanged files' records, kept once written for the next batches to
// fill: a batch holds a few hundred kilobytes, and taking that from the system anew for
// every few dozen files, and giving it back on the catalogue's thread, cost the run a
// good part of its time in page faults and in the unmapping that stalls every thread.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "io/replayed_files.h"

namespace zorvane {

class replayed_shelf {
  public:
    // An empty batch, with the room of one written before where there is one. It comes
    // back here when its last holder lets it go, on whatever thread, even after the shelf
    // itself has gone.
    std::shared_ptr<replayed_files> take() {
        std::unique_ptr<replayed_files> batch;
        {
            const std::lock_guard<std::mutex> hold(kept_->mutex);
            if (!kept_->batches.empty()) {
                batch = std::move(kept_->batches.back());
                kept_->batches.pop_back();
            }
        }
        if (!batch) batch = std::make_unique<replayed_files>();
        batch->files.clear();
        batch->records.clear();
        return std::shared_ptr<replayed_files>(
            batch.release(), [kept = kept_](replayed_files* written) {
                std::unique_ptr<replayed_files> back(written);
                const std::lock_guard<std::mutex> hold(kept->mutex);
                if (kept->batches.size() < most_kept) kept->batches.push_back(std::move(back));
            });
    }

  private:
    // Batches in flight beyond these are let go: the room kept stays a few megabytes.
    static constexpr std::size_t most_kept = 16;

    struct shelf {
        std::mutex mutex;
        std::vector<std::unique_ptr<replayed_files>> batches;
    };
    std::shared_ptr<shelf> kept_ = std::make_shared<shelf>();
};

}  // namespace zorvane
