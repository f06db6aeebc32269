// The metadata calls a walk makes ahead of it, side by side: the listings of the
// directories it is to enter and each file's identity or open. On a network share every
// such call costs a round trip, and latency, not bandwidth, sets the pace of a walk that
// makes them one at a time. The walk still gives its items in its own order; this only
// has their answers ready, or in flight, by the time it reaches them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "io/file_identity.h"
#include "platform/directories.h"
#include "platform/files.h"

namespace zorvane {

// What the walk asks of each regular file ahead of it, besides its name.
enum class file_look { nothing, identity, open };

struct looked_file {
    file_identity identity;  // with `identity`; with `open`, the open file's when it opened
    // With `open`: the file, open, or holding why it could not be opened.
    std::shared_ptr<platform::input_file> opened;
    bool open = false;
};

// One directory of the walk: listed by the walk itself or ahead of it.
struct walk_listing {
    enum class state { waiting, running, done, taken };
    struct batch {
        state now = state::waiting;
        std::size_t counted = 0;         // its files held ahead and not yet given to the walk
        std::vector<looked_file> files;  // by entry, from the batch's first
    };

    std::vector<std::uint32_t> place;  // entry indices from the named directory: walk order
    // Until it is listed: where to open it (the parent's handle, not kept open for it).
    std::weak_ptr<const platform::directory> parent;
    std::string name;
    state now = state::waiting;
    bool counted = false;      // listed ahead and not yet entered
    bool dropped = false;      // the walk let it go: nothing more is done for it
    bool unavailable = false;  // its parent was closed before it could be listed ahead
    // Once listed. Held here only until the walk enters it: the looks of its files and
    // the listings below are made in it only while the walk or a file still holds it, so
    // that the walk's bound on open directories stands.
    std::shared_ptr<platform::directory> handle = std::make_shared<platform::directory>();
    std::weak_ptr<const platform::directory> opened_in;
    bool opened = false;
    bool listed = false;
    std::string reason;
    std::vector<platform::directory_entry> entries;  // in byte order of their names
    // Per entry: a subdirectory's listing once asked for ahead.
    std::vector<std::shared_ptr<walk_listing>> below;
    std::vector<batch> batches;  // of entries, for the files' looks
    std::size_t next_below = 0;  // the next entry to look at for a subdirectory to list
    std::size_t next_batch = 0;  // the next batch not started
};

class walk_ahead {
  public:
    // `most_looked`: files looked at ahead of the walk and not yet given (each may hold an
    // open file). `threads`: the calls in flight at most.
    // `never_opened`: with `open`, names left unopened.
    walk_ahead(file_look look, std::size_t most_looked, std::size_t threads,
               std::function<bool(std::string_view)> never_opened = {});
    ~walk_ahead();
    walk_ahead(const walk_ahead&) = delete;
    walk_ahead& operator=(const walk_ahead&) = delete;

    file_look look() const { return look_; }

    // The walk listed `listing` itself: what lies below and its files are asked for ahead.
    void listed(const std::shared_ptr<walk_listing>& listing);
    // The walk enters the subdirectory at `entry` of `parent`: its listing. `ready` says
    // whether it was listed ahead (its handle then in `handle`); when not, the walk lists
    // it itself, into the listing given, and says so with listed().
    std::shared_ptr<walk_listing> below(const std::shared_ptr<walk_listing>& parent,
                                        std::size_t entry,
                                        std::shared_ptr<platform::directory>& handle, bool& ready);
    // The walk gives the regular file at `entry` of `listing`: what was looked at. The
    // walk looks at it itself when that was not started in time, except that where calls
    // are fast a file is left unopened, for the scan's workers to open.
    // `directory` is the listing's directory as the walk holds it now.
    looked_file take(const std::shared_ptr<walk_listing>& listing, std::size_t entry,
                     const platform::directory& directory);
    // The walk left `listing`: what was done ahead for it and below it is let go.
    void drop(walk_listing& listing);

    // How a file is looked at, on any thread.
    static looked_file look_at(file_look look, const platform::directory& directory,
                               const std::string& name);

  private:
    struct queued {
        std::shared_ptr<walk_listing> listing;
        std::size_t at;  // entry index of a subdirectory, or batch index
    };

    void work();
    bool pick(queued& task, bool& is_listing);
    void run_listing(walk_listing& listing);
    std::size_t run_batch(walk_listing& listing, std::size_t batch,
                          const platform::directory& directory) const;
    void prepare(const std::shared_ptr<walk_listing>& listing);
    void queue_next_below(const std::shared_ptr<walk_listing>& listing);
    void queue_next_batch(const std::shared_ptr<walk_listing>& listing);
    void release(walk_listing& listing);
    void wake_one();
    void timed(std::chrono::steady_clock::duration spent, std::size_t calls);
    template <typename Done>
    void wait_for(std::unique_lock<std::mutex>& hold, Done done);
    void start_threads();

    const file_look look_;
    const std::function<bool(std::string_view)> never_opened_;
    const std::size_t most_looked_;
    const std::size_t thread_count_;
    std::mutex mutex_;
    std::condition_variable work_;  // the threads wait for something to do
    std::condition_variable done_;  // the walk waits for a call in flight
    // Each kept in walk order, nearest first (a heap); an entry whose listing moved on is
    // passed over.
    std::vector<queued> listings_;
    std::vector<queued> batches_;
    std::size_t listed_ahead_ = 0;
    std::size_t looked_ahead_ = 0;
    std::size_t busy_ = 0;    // threads making calls
    std::size_t wanted_ = 1;  // as many as the calls' speed asks for
    enum class pace { unknown, fast, slow } pace_ = pace::unknown;  // of the last call timed
    bool walk_waiting_ = false;
    bool stopping_ = false;
    std::vector<std::thread> threads_;  // started at the first call asked for ahead
};

}  // namespace zorvane
