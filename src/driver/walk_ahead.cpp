#include "driver/walk_ahead.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace zorvane {
namespace {

// Entries looked at in one call of a thread: few enough that a directory of a few dozen
// files still keeps many threads busy, enough that on a local disk, where a look takes a
// few microseconds, handing it over costs less than the looks.
constexpr std::size_t batch_entries = 8;
// Directories listed ahead and not yet entered, each holding a descriptor: the walk's own
// bound on those it holds open stays the larger share of what a walk costs.
constexpr std::size_t most_listed_ahead = 16;
// Calls that return within this come from a cache or a local disk: a couple of threads
// keep ahead of the walk, and waking more costs more than their calls (waking all of them
// for each batch took a 100,000-file tree from 0.53 s to 1.7 s). Once a call takes longer,
// as a share's round trip does, every thread is put to work.
constexpr auto slow_call = std::chrono::microseconds(100);
constexpr std::size_t threads_while_fast = 2;
constexpr std::size_t batches_while_fast = 8;

std::size_t batch_count(std::size_t entries) {
    return (entries + batch_entries - 1) / batch_entries;
}

// Whether the place `a` then `a_entry` comes after `b` then `b_entry` in the walk's order:
// depth first, a directory before what lies in it.
bool comes_after(const std::vector<std::uint32_t>& a, std::size_t a_entry,
                 const std::vector<std::uint32_t>& b, std::size_t b_entry) {
    const std::size_t length = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < length; ++i)
        if (a[i] != b[i]) return a[i] > b[i];
    // One listing holds the other (or they are the same): compare the next index.
    const std::size_t a_next = a.size() > length ? a[length] : a_entry;
    const std::size_t b_next = b.size() > length ? b[length] : b_entry;
    if (a_next != b_next) return a_next > b_next;
    // `a` lies inside the entry `b` names (or the other way round): the deeper is later.
    return a.size() > b.size();
}

}  // namespace

walk_ahead::walk_ahead(file_look look, std::size_t most_looked, std::size_t threads,
                       std::function<bool(std::string_view)> never_opened)
    : look_(look),
      never_opened_(std::move(never_opened)),
      most_looked_(std::max(most_looked, batch_entries)),
      thread_count_(threads) {}

walk_ahead::~walk_ahead() {
    {
        const std::lock_guard<std::mutex> hold(mutex_);
        stopping_ = true;
        listings_.clear();
        batches_.clear();
    }
    work_.notify_all();
    // Calls in flight end first: each holds what it looks at.
    for (std::thread& thread : threads_) thread.join();
}

looked_file walk_ahead::look_at(file_look look, const platform::directory& directory,
                                const std::string& name) {
    looked_file file;
    if (look == file_look::identity) file.identity = directory.identity_of(name);
    if (look != file_look::open) return file;
    file.opened = std::make_shared<platform::input_file>();
    file.open = file.opened->open_in(directory, name.c_str());
    if (file.open) file.identity = file.opened->identity();
    return file;
}

void walk_ahead::listed(const std::shared_ptr<walk_listing>& listing) {
    const std::lock_guard<std::mutex> hold(mutex_);
    listing->now = walk_listing::state::taken;
    prepare(listing);
    listing->handle.reset();
}

std::shared_ptr<walk_listing> walk_ahead::below(const std::shared_ptr<walk_listing>& parent,
                                                std::size_t entry,
                                                std::shared_ptr<platform::directory>& handle,
                                                bool& ready) {
    std::unique_lock<std::mutex> hold(mutex_);
    std::shared_ptr<walk_listing> child = parent->below[entry];
    if (!child) {
        // Not asked for in time: the walk lists it, and the threads pass it over.
        if (parent->next_below <= entry) {
            parent->next_below = entry + 1;
            queue_next_below(parent);
        }
        child = std::make_shared<walk_listing>();
        child->place = parent->place;
        child->place.push_back(static_cast<std::uint32_t>(entry));
        child->now = walk_listing::state::taken;
        ready = false;
        return child;
    }
    // The walk holds it from now on, and lets it go as it leaves it.
    parent->below[entry].reset();
    wait_for(hold, [&] { return child->now != walk_listing::state::running; });
    if (child->counted) {
        child->counted = false;
        if (listed_ahead_-- == most_listed_ahead) wake_one();
    }
    child->now = walk_listing::state::taken;
    // One that could not be listed ahead keeps its handle, unopened, for the walk to use.
    ready = !child->unavailable;
    if (ready) handle = std::move(child->handle);
    return child;
}

looked_file walk_ahead::take(const std::shared_ptr<walk_listing>& listing, std::size_t entry,
                             const platform::directory& directory) {
    std::unique_lock<std::mutex> hold(mutex_);
    const std::size_t b = entry / batch_entries;
    walk_listing::batch& it = listing->batches[b];
    if (it.now == walk_listing::state::waiting) {
        // Not started in time: the walk makes the calls itself, and the threads pass them over.
        if (listing->next_batch <= b) {
            listing->next_batch = b + 1;
            queue_next_batch(listing);
        }
        // On a fast disk the scan's workers open the files themselves, side by side.
        if (look_ == file_look::open && pace_ == pace::fast) {
            it.now = walk_listing::state::done;
            return {};
        }
        it.now = walk_listing::state::running;
        hold.unlock();
        const auto started = std::chrono::steady_clock::now();
        const std::size_t looked = run_batch(*listing, b, directory);
        const auto spent = std::chrono::steady_clock::now() - started;
        hold.lock();
        timed(spent, looked);
        it.now = walk_listing::state::done;
    }
    wait_for(hold, [&] { return it.now != walk_listing::state::running; });
    if (it.files.empty()) return {};
    looked_file file = std::move(it.files[entry % batch_entries]);
    if (it.counted != 0) {
        --it.counted;
        if (looked_ahead_-- + batch_entries == most_looked_ + 1) wake_one();
    }
    return file;
}

void walk_ahead::drop(walk_listing& listing) {
    const std::lock_guard<std::mutex> hold(mutex_);
    release(listing);
}

// With the lock held.
void walk_ahead::release(walk_listing& listing) {
    listing.dropped = true;
    if (listing.counted) {
        listing.counted = false;
        --listed_ahead_;
    }
    for (walk_listing::batch& batch : listing.batches) {
        looked_ahead_ -= batch.counted;
        batch.counted = 0;
        if (batch.now == walk_listing::state::done) batch.files.clear();
    }
    for (const std::shared_ptr<walk_listing>& child : listing.below)
        if (child && child->now != walk_listing::state::taken) release(*child);
    if (listing.now != walk_listing::state::running) listing.handle.reset();
    wake_one();
}

// With the lock held: the listing is done; what lies in it is asked for from now on.
void walk_ahead::prepare(const std::shared_ptr<walk_listing>& listing) {
    if (!listing->listed) return;
    listing->opened_in = listing->handle;
    listing->below.resize(listing->entries.size());
    if (look_ != file_look::nothing) {
        listing->batches.resize(batch_count(listing->entries.size()));
        for (std::size_t b = 0; b < listing->batches.size(); ++b) {
            const std::size_t end = std::min((b + 1) * batch_entries, listing->entries.size());
            const bool has_file = std::any_of(
                listing->entries.begin() + static_cast<std::ptrdiff_t>(b * batch_entries),
                listing->entries.begin() + static_cast<std::ptrdiff_t>(end),
                [](const platform::directory_entry& e) {
                    return e.kind == platform::entry_kind::regular;
                });
            if (!has_file) listing->batches[b].now = walk_listing::state::done;
        }
    }
    queue_next_below(listing);
    queue_next_batch(listing);
    start_threads();
}

void walk_ahead::queue_next_below(const std::shared_ptr<walk_listing>& listing) {
    const std::vector<platform::directory_entry>& entries = listing->entries;
    std::size_t& at = listing->next_below;
    while (at < entries.size() && entries[at].kind != platform::entry_kind::directory) ++at;
    if (at == entries.size()) return;
    const auto later = [](const queued& a, const queued& b) {
        return comes_after(a.listing->place, a.at, b.listing->place, b.at);
    };
    listings_.push_back({listing, at});
    std::push_heap(listings_.begin(), listings_.end(), later);
    wake_one();
}

void walk_ahead::queue_next_batch(const std::shared_ptr<walk_listing>& listing) {
    std::size_t& at = listing->next_batch;
    while (at < listing->batches.size() && listing->batches[at].now != walk_listing::state::waiting)
        ++at;
    if (at == listing->batches.size()) return;
    const auto later = [](const queued& a, const queued& b) {
        return comes_after(a.listing->place, a.at * batch_entries, b.listing->place,
                           b.at * batch_entries);
    };
    batches_.push_back({listing, at});
    std::push_heap(batches_.begin(), batches_.end(), later);
    wake_one();
}

// With the lock held.
void walk_ahead::wake_one() {
    if (busy_ < wanted_ && busy_ < threads_.size()) work_.notify_one();
}

// With the lock held: how long the last call took sets how many threads make calls.
void walk_ahead::timed(std::chrono::steady_clock::duration spent, std::size_t calls) {
    const bool slow = spent > slow_call * (calls == 0 ? 1 : calls);
    pace_ = slow ? pace::slow : pace::fast;
    const std::size_t wanted = slow ? thread_count_ : std::min(thread_count_, threads_while_fast);
    if (wanted > wanted_ && !stopping_) {
        // The first slow call starts the rest of the threads: a walk of a local disk
        // never pays for them.
        while (threads_.size() < wanted) threads_.emplace_back([this] { work(); });
        work_.notify_all();
    }
    wanted_ = wanted;
}

template <typename Done>
void walk_ahead::wait_for(std::unique_lock<std::mutex>& hold, Done done) {
    if (done()) return;
    walk_waiting_ = true;
    done_.wait(hold, done);
    walk_waiting_ = false;
}

void walk_ahead::start_threads() {
    if (!threads_.empty() || stopping_) return;
    const std::size_t first = std::min(thread_count_, threads_while_fast);
    for (std::size_t i = 0; i < first; ++i) threads_.emplace_back([this] { work(); });
}

// With the lock held: the nearest call in the walk's order that the bounds allow.
bool walk_ahead::pick(queued& task, bool& is_listing) {
    const auto later_listing = [](const queued& a, const queued& b) {
        return comes_after(a.listing->place, a.at, b.listing->place, b.at);
    };
    const auto later_batch = [](const queued& a, const queued& b) {
        return comes_after(a.listing->place, a.at * batch_entries, b.listing->place,
                           b.at * batch_entries);
    };
    // Entries whose listing was let go or moved past them are gone.
    while (!listings_.empty() && (listings_.front().listing->dropped ||
                                  listings_.front().listing->next_below != listings_.front().at)) {
        std::pop_heap(listings_.begin(), listings_.end(), later_listing);
        listings_.pop_back();
    }
    while (!batches_.empty() && (batches_.front().listing->dropped ||
                                 batches_.front().listing->next_batch != batches_.front().at)) {
        std::pop_heap(batches_.begin(), batches_.end(), later_batch);
        batches_.pop_back();
    }
    const bool may_list = !listings_.empty() && listed_ahead_ < most_listed_ahead;
    // Where calls are fast, the walk makes its files' own (or leaves the opens to the
    // scan): handing them over would cost more.
    const bool may_look = !batches_.empty() && (look_ != file_look::open || pace_ != pace::fast) &&
                          looked_ahead_ + batch_entries <= most_looked_;
    if (!may_list && !may_look) return false;
    is_listing = may_list &&
                 (!may_look ||
                  comes_after(batches_.front().listing->place, batches_.front().at * batch_entries,
                              listings_.front().listing->place, listings_.front().at));
    std::vector<queued>& heap = is_listing ? listings_ : batches_;
    if (is_listing) {
        std::pop_heap(heap.begin(), heap.end(), later_listing);
    } else {
        std::pop_heap(heap.begin(), heap.end(), later_batch);
    }
    task = std::move(heap.back());
    heap.pop_back();
    return true;
}

void walk_ahead::work() {
    std::unique_lock<std::mutex> hold(mutex_);
    for (;;) {
        queued task;
        bool is_listing = false;
        work_.wait(hold, [&] { return stopping_ || (busy_ < wanted_ && pick(task, is_listing)); });
        if (stopping_) return;
        ++busy_;
        const auto started = std::chrono::steady_clock::now();
        walk_listing& parent = *task.listing;
        if (is_listing) {
            const std::size_t entry = task.at;
            ++parent.next_below;
            queue_next_below(task.listing);
            auto child = std::make_shared<walk_listing>();
            child->place = parent.place;
            child->place.push_back(static_cast<std::uint32_t>(entry));
            child->parent = parent.opened_in;
            child->name = parent.entries[entry].name;
            child->now = walk_listing::state::running;
            child->counted = true;
            ++listed_ahead_;
            parent.below[entry] = child;
            hold.unlock();
            run_listing(*child);
            hold.lock();
            timed(std::chrono::steady_clock::now() - started, 3);
            child->now = walk_listing::state::done;
            if (child->dropped) {
                release(*child);
            } else {
                prepare(child);
            }
        } else {
            // A directory the walk closed, to stay within its bound, is looked in once the
            // walk has opened it again, by the walk.
            const std::shared_ptr<const platform::directory> handle = parent.opened_in.lock();
            if (!handle) {
                --busy_;
                continue;
            }
            // Where calls are fast, a thread takes several batches at once: each hand-over
            // costs more than the calls of one.
            const std::size_t first = task.at;
            std::size_t end = first + 1;
            const std::size_t most = pace_ == pace::fast ? batches_while_fast : 1;
            while (end < parent.batches.size() && end - first < most &&
                   parent.batches[end].now == walk_listing::state::waiting &&
                   looked_ahead_ + (end - first + 1) * batch_entries <= most_looked_)
                ++end;
            parent.next_batch = end;
            queue_next_batch(task.listing);
            for (std::size_t b = first; b < end; ++b)
                if (parent.batches[b].now == walk_listing::state::waiting)
                    parent.batches[b].now = walk_listing::state::running;
            hold.unlock();
            std::size_t looked[batches_while_fast] = {};
            std::size_t calls = 0;
            for (std::size_t b = first; b < end; ++b) {
                looked[b - first] = run_batch(parent, b, *handle);
                calls += looked[b - first];
            }
            hold.lock();
            timed(std::chrono::steady_clock::now() - started, calls);
            for (std::size_t b = first; b < end; ++b) {
                walk_listing::batch& batch = parent.batches[b];
                batch.now = walk_listing::state::done;
                if (parent.dropped) {
                    batch.files.clear();
                    continue;
                }
                batch.counted = looked[b - first];
                looked_ahead_ += batch.counted;
            }
        }
        --busy_;
        if (walk_waiting_) done_.notify_all();
    }
}

// Without the lock: the listing is this thread's until it is marked done.
void walk_ahead::run_listing(walk_listing& listing) {
    const std::shared_ptr<const platform::directory> parent = listing.parent.lock();
    if (!parent || !parent->is_open()) {
        listing.unavailable = true;
        return;
    }
    listing.opened = listing.handle->open_in(*parent, listing.name, listing.reason);
    if (!listing.opened) return;
    listing.listed = listing.handle->list(listing.entries, listing.reason);
    if (!listing.listed) return;
    // Byte order whatever the locale: std::string compares as unsigned char.
    std::sort(listing.entries.begin(), listing.entries.end(),
              [](const platform::directory_entry& a, const platform::directory_entry& b) {
                  return a.name < b.name;
              });
}

// Without the lock: the batch is this thread's until it is marked done. The files looked at.
std::size_t walk_ahead::run_batch(walk_listing& listing, std::size_t batch,
                                  const platform::directory& directory) const {
    const std::size_t first = batch * batch_entries;
    const std::size_t end = std::min(first + batch_entries, listing.entries.size());
    std::vector<looked_file>& files = listing.batches[batch].files;
    files.resize(end - first);
    std::size_t looked = 0;
    for (std::size_t at = first; at < end; ++at) {
        const platform::directory_entry& entry = listing.entries[at];
        if (entry.kind != platform::entry_kind::regular) continue;
        if (look_ == file_look::open && never_opened_ && never_opened_(entry.name)) continue;
        files[at - first] = look_at(look_, directory, entry.name);
        ++looked;
    }
    return looked;
}

}  // namespace zorvane
