// Pieces in turn: one the decoder reads, the others read ahead of it. The decoder waits
// only when it caught up; the reading thread, faster, waits for room and is woken once
// half the pieces are free, so that a wake costs it a few pieces, not one. The thread
// holds the state with the decoder, so one stuck in a read of a device that stopped
// answering is left behind when the run is interrupted, as the ring's reader is.
#include "unpack/read_ahead.h"

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "io/aligned_buffer.h"

namespace zorvane {
namespace {

// Enough that the reading thread, woken at half of them, reads a few pieces at a time.
constexpr std::size_t piece_count = 4;

struct piece {
    aligned_buffer bytes;  // a page of room for carried bytes, then the piece
    std::size_t size = 0;

    std::uint8_t* start() { return bytes.data() + aligned_buffer::alignment; }
};

}  // namespace

struct read_ahead::shared {
    explicit shared(std::unique_ptr<byte_stream> s) : source(std::move(s)), pieces(piece_count) {
        for (piece& p : pieces) p.bytes = aligned_buffer(aligned_buffer::alignment + piece_size);
    }

    void fill();
    bool room() const {
        // The piece the decoder holds stays put until it asks for the next.
        const std::uint64_t busy = made - taken + (taken > 0 ? 1 : 0);
        return busy < piece_count;
    }

    std::unique_ptr<byte_stream> source;
    std::vector<piece> pieces;  // used in turn
    std::mutex mutex;
    std::condition_variable filled;  // the decoder waits for a piece
    std::condition_variable freed;   // the reading thread waits for room
    std::uint64_t made = 0;          // pieces read so far
    std::uint64_t taken = 0;         // pieces given to the decoder
    bool source_ended = false;
    bool closing = false;
    bool reading = false;  // the thread is inside a read of the source, unlocked
    bool decoder_waits = false;
    bool reader_waits = false;
    bool failed = false;
    std::string why;
};

void read_ahead::shared::fill() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        while (!closing && !room()) {
            reader_waits = true;
            freed.wait(lock);
            reader_waits = false;
        }
        if (closing) return;
        piece& p = pieces[static_cast<std::size_t>(made % piece_count)];
        reading = true;
        lock.unlock();
        std::uint8_t* const into = p.start();
        std::size_t got = 0;
        std::size_t last = 1;
        while (got < piece_size && last > 0) {
            last = source->read(into + got, piece_size - got);
            got += last;
        }
        const bool bad = last == 0 && source->failed();
        std::string bad_why = bad ? source->failure_text() : std::string();
        p.size = got;
        lock.lock();
        reading = false;
        if (got > 0) ++made;
        source_ended = last == 0;
        failed = bad;
        why = std::move(bad_why);
        if (decoder_waits) filled.notify_one();
        if (source_ended) return;
    }
}

read_ahead::read_ahead(std::unique_ptr<byte_stream> source)
    : shared_(std::make_shared<shared>(std::move(source))),
      reader_([state = shared_] { state->fill(); }) {}

read_ahead::~read_ahead() {
    bool reading = false;
    {
        const std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->closing = true;
        reading = shared_->reading;
    }
    shared_->freed.notify_one();
    if (reading) {
        reader_.detach();
    } else {
        reader_.join();
    }
}

bool read_ahead::next(const std::uint8_t* carry, std::size_t carried, const std::uint8_t*& data,
                      std::size_t& size) {
    shared& s = *shared_;
    std::unique_lock<std::mutex> lock(s.mutex);
    while (s.made == s.taken && !s.source_ended) {
        s.decoder_waits = true;
        s.filled.wait(lock);
        s.decoder_waits = false;
    }
    if (s.made == s.taken) return false;
    piece& p = s.pieces[static_cast<std::size_t>(s.taken % piece_count)];
    // Copied before the piece they come from is handed back.
    std::uint8_t* const start = p.start() - carried;
    if (carried > 0) std::memmove(start, carry, carried);
    data = start;
    size = carried + p.size;
    ++s.taken;
    const bool wake = s.reader_waits && s.made - s.taken + 1 <= piece_count / 2;
    lock.unlock();
    if (wake) s.freed.notify_one();
    return true;
}

bool read_ahead::failed() const {
    const std::lock_guard<std::mutex> lock(shared_->mutex);
    return shared_->failed;
}

std::string read_ahead::failure_text() const {
    const std::lock_guard<std::mutex> lock(shared_->mutex);
    return shared_->why;
}

}  // namespace zorvane
