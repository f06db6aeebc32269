// Pieces in turn: one the decoder reads, the others read ahead of it. The decoder waits
// only when it caught up; the reading thread, faster, waits for room and is woken once
// half the pieces are free, so that a wake costs it a few pieces, not one.
#include "unpack/read_ahead.h"

#include <cstring>
#include <utility>

namespace zorvane {
namespace {

// Enough that the reading thread, woken at half of them, reads a few pieces at a time.
constexpr std::size_t piece_count = 4;

}  // namespace

read_ahead::read_ahead(std::unique_ptr<byte_stream> source) : source_(std::move(source)) {
    pieces_.resize(piece_count);
    for (piece& p : pieces_) p.bytes = aligned_buffer(aligned_buffer::alignment + piece_size);
    reader_ = std::thread([this] { fill(); });
}

read_ahead::~read_ahead() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
    }
    freed_.notify_one();
    reader_.join();
}

void read_ahead::fill() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // The piece the decoder holds stays put until it asks for the next.
        while (!closing_ && made_ - taken_ + 1 >= piece_count + (taken_ == 0 ? 1 : 0)) {
            reader_waits_ = true;
            freed_.wait(lock);
            reader_waits_ = false;
        }
        if (closing_) return;
        piece& p = pieces_[made_ % piece_count];
        lock.unlock();
        std::uint8_t* const into = start_of(p);
        std::size_t got = 0;
        std::size_t last = 1;
        while (got < piece_size && last > 0) {
            last = source_->read(into + got, piece_size - got);
            got += last;
        }
        if (last == 0 && source_->failed()) {
            failed_ = true;
            why_ = source_->failure_text();
        }
        p.size = got;
        lock.lock();
        if (got > 0) ++made_;
        source_ended_ = last == 0;
        if (decoder_waits_) filled_.notify_one();
        if (source_ended_) return;
    }
}

bool read_ahead::next(const std::uint8_t* carry, std::size_t carried, const std::uint8_t*& data,
                      std::size_t& size) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (made_ == taken_ && !source_ended_) {
        decoder_waits_ = true;
        filled_.wait(lock);
        decoder_waits_ = false;
    }
    if (made_ == taken_) return false;
    piece& p = pieces_[taken_ % piece_count];
    // Copied before the piece they come from is handed back.
    std::uint8_t* const start = start_of(p) - carried;
    if (carried > 0) std::memmove(start, carry, carried);
    data = start;
    size = carried + p.size;
    ++taken_;
    const bool wake = reader_waits_ && made_ - taken_ + 1 <= piece_count / 2;
    lock.unlock();
    if (wake) freed_.notify_one();
    return true;
}

}  // namespace zorvane
