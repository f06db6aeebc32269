// A heap for the stretch of stream about to come; stretches further ahead wait in
// memory, then in pieces of the temporary file, until the stream is near them.
#include "driver/tail_watches.h"

#include <algorithm>
#include <new>

namespace zorvane {
namespace {

// Hands out watched stream positions nearest first. add() puts a watch before near_end_ into the
// heap near_, and one beyond it under its stretch number in far_, from where spill() can move it
// to the file. take_due() lets bring_near() pull coming stretches into the heap before it looks at
// the top. The comparison is reversed because the standard heap keeps its greatest element on top.
bool farther(const tail_watch& a, const tail_watch& b) {
    return a.position > b.position;
}

}  // namespace

void tail_watches::fail(const std::string& why) {
    if (failure_.empty()) failure_ = why.empty() ? std::string("the temporary file failed") : why;
}

void tail_watches::add(const tail_watch& watch) {
    if (failed()) return;
    try {
        keep(watch);
    } catch (const std::bad_alloc&) {
        fail("memory for the waiting work was refused");
    }
}

void tail_watches::keep(const tail_watch& watch) {
    if (watch.position < near_end_) {
        near_.push_back(watch);
        std::push_heap(near_.begin(), near_.end(), farther);
        return;
    }
    kept_stretch& kept = far_[watch.position / stretch];
    kept.memory.push_back(watch);
    ++kept_in_memory_;
    // Only the stretch just added to is spilled, and only once it fills a piece, so many small
    // stretches can together pass the bound.
    if (kept.memory.size() >= piece_watches && kept_in_memory_ > most_kept_) spill(kept);
}

void tail_watches::spill(kept_stretch& kept) {
    std::size_t done = 0;
    while (done < kept.memory.size()) {
        const std::size_t n = std::min(piece_watches, kept.memory.size() - done);
        std::vector<tail_watch> piece(kept.memory.begin() + static_cast<std::ptrdiff_t>(done),
                                      kept.memory.begin() + static_cast<std::ptrdiff_t>(done + n));
        // Fillers give each piece the same length, so its offset is enough to read it back: 600
        // watches make three pieces, the last with 168 fillers.
        piece.resize(piece_watches, tail_watch{UINT64_MAX, 0});
        if (!file_.write_at(file_end_, piece.data(), piece_watches * sizeof(tail_watch)))
            fail(file_.failure());
        kept.pieces.push_back(file_end_);
        file_end_ += piece_watches * sizeof(tail_watch);
        done += n;
    }
    kept_in_memory_ -= kept.memory.size();
    kept.memory.clear();
    kept.memory.shrink_to_fit();
}

void tail_watches::bring_near(std::uint64_t held) {
    // Keeps near_end_ more than one stretch past `held`: at 16 MiB held, the initial 32 MiB is
    // reached, so stretch 2 comes in and near_end_ becomes 48 MiB.
    while (held + stretch >= near_end_) {
        const std::uint64_t number = near_end_ / stretch;
        near_end_ += stretch;
        const auto found = far_.find(number);
        if (found == far_.end()) continue;
        kept_stretch& kept = found->second;
        std::vector<tail_watch> piece(piece_watches);
        for (const std::uint64_t at : kept.pieces) {
            if (!file_.read_at(at, piece.data(), piece_watches * sizeof(tail_watch))) {
                fail(file_.failure());
                continue;
            }
            for (const tail_watch& w : piece) {
                if (w.position != UINT64_MAX) near_.push_back(w);
            }
        }
        for (const tail_watch& w : kept.memory) near_.push_back(w);
        kept_in_memory_ -= kept.memory.size();
        far_.erase(found);
        // The plain appends above broke the heap order.
        std::make_heap(near_.begin(), near_.end(), farther);
    }
}

bool tail_watches::take_due(std::uint64_t held, tail_watch& due) {
    bring_near(held);
    // A watch at position 100 is due once 116 bytes are held.
    if (near_.empty() || near_.front().position + 16 > held) return false;
    due = near_.front();
    std::pop_heap(near_.begin(), near_.end(), farther);
    near_.pop_back();
    return true;
}

void tail_watches::clear() {
    near_.clear();
    far_.clear();
    kept_in_memory_ = 0;
    // The next stream counts its positions from zero again.
    near_end_ = 2 * stretch;
    file_end_ = 0;
}

}  // namespace zorvane
