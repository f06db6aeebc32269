// The ring and its reader thread. The thread owns nothing the spool frees: both hold the
// shared state, so a reader stuck in a read of a silent pipe can be left behind safely
// when the run is interrupted.
#include "scan/stream_spool.h"

#include "io/aligned_buffer.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace zorvane {
namespace {

constexpr std::size_t page = aligned_buffer::alignment;
// Reads from the stream in pieces this long, or a range when that is longer: large enough
// that a pipe's cost per read vanishes, small enough that workers get their first range
// soon.
constexpr std::size_t stream_piece = 1024 * 1024;
// A read that gave this much or more came from a source with more at hand.
constexpr std::size_t quick_piece = 32 * 1024;
// Kept below the oldest range in flight, for tails that lie a few bytes before a header.
constexpr std::uint64_t keep_behind = 64 * 1024;

// A thread waiting for the stream's first `position` bytes, woken alone once they came: the
// workers wait at different places, and waking them all at every piece cost the one
// thread that reads the stream more than its reads.
struct waiter {
    std::uint64_t position;
    std::condition_variable woken;
};
// Workers and the writer wait at once, rarely more than this many.
constexpr std::size_t usual_waiters = 64;

// A few bytes kept past the ring (a tail), at most so many per stream.
struct kept_piece {
    std::uint64_t position;
    std::uint8_t size;
    std::uint8_t bytes[31];
};
constexpr std::size_t most_kept = 4096;

}  // namespace

struct stream_spool::shared {
    shared(std::unique_ptr<byte_stream> s, std::size_t capacity, std::size_t piece_size,
           std::shared_ptr<ring_pool> from)
        : stream(std::move(s)),
          size(capacity),
          piece(piece_size),
          ring(from ? from->take(capacity) : aligned_buffer(capacity)),
          pool(std::move(from)) {
        waiting.reserve(usual_waiters);
    }
    ~shared() {
        if (pool) pool->give_back(std::move(ring));
    }
    shared(const shared&) = delete;
    shared& operator=(const shared&) = delete;

    std::unique_ptr<byte_stream> stream;
    const std::size_t size;
    const std::size_t piece;  // read at once, then told to the waiters
    aligned_buffer ring;      // the kernel copies a pipe's bytes straight into it
    std::shared_ptr<ring_pool> pool;

    mutable std::mutex mutex;
    std::condition_variable room;  // the reader waits for the consumer
    std::uint64_t held = 0;        // stream bytes read so far
    std::uint64_t low = 0;         // the first byte still kept
    std::vector<waiter*> waiting;  // for bytes, each on its own stack
    // The nearest position one of them waits for: the list is looked at only once it
    // came, not at every piece a pipe delivers.
    std::uint64_t awaited = UINT64_MAX;
    bool ended = false;
    bool failed = false;
    bool closing = false;
    bool reading = false;  // the reader is inside a read of the stream, unlocked
    std::vector<kept_piece> kept;

    void fill();
    // Reads the first piece before any other thread may look: true when the stream
    // ended within it.
    bool fill_first();
    // Waits with the lock held until the first `position` bytes came or the stream ended.
    void wait(std::unique_lock<std::mutex>& lock, std::uint64_t position) {
        if (ended || held >= position) return;
        waiter self{position, {}};
        waiting.push_back(&self);
        if (position < awaited) awaited = position;
        while (!ended && held < position) self.woken.wait(lock);
        // The reader took it off the list when it woke it; a wake with nothing new did not.
        const auto at = std::find(waiting.begin(), waiting.end(), &self);
        if (at == waiting.end()) return;
        *at = waiting.back();
        waiting.pop_back();
    }
    // With the lock held, so that no waiter leaves (and takes its condition with it)
    // between being found and being woken.
    void wake_arrived();
    void copy_out(std::uint64_t position, std::uint8_t* into, std::size_t n) const {
        const auto at = static_cast<std::size_t>(position % size);
        const std::size_t first = std::min(n, size - at);
        std::memcpy(into, ring.data() + at, first);
        if (first < n) std::memcpy(into + first, ring.data(), n - first);
    }
};

void stream_spool::shared::fill() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        room.wait(lock, [this] { return closing || held - low < size; });
        if (closing) return;
        const auto at = static_cast<std::size_t>(held % size);
        const auto free = static_cast<std::size_t>(size - (held - low));
        const std::size_t n = std::min({piece, size - at, free});
        reading = true;
        lock.unlock();
        // Only this thread writes the ring, and only where no one reads. Pieces that come
        // in quick succession (a decompressor's blocks) are told to the workers together,
        // so they are woken once a piece, not once a block.
        std::size_t got = 0;
        std::size_t last = 0;
        do {
            last = stream->read(ring.data() + at + got, n - got);
            got += last;
        } while (got < n && last >= quick_piece);
        const bool bad = last == 0 && stream->failed();
        lock.lock();
        reading = false;
        held += got;
        if (last == 0) {
            ended = true;
            failed = bad;
        }
        if (ended || held >= awaited) wake_arrived();
        if (ended) return;
    }
}

bool stream_spool::shared::fill_first() {
    const std::size_t n = std::min(piece, size);
    std::size_t got = 0;
    std::size_t last = 0;
    do {
        last = stream->read(ring.data() + got, n - got);
        got += last;
    } while (got < n && last >= quick_piece);
    held = got;
    if (last == 0) {
        ended = true;
        failed = stream->failed();
    }
    return ended;
}

void stream_spool::shared::wake_arrived() {
    awaited = UINT64_MAX;
    std::size_t still = 0;
    for (waiter* const w : waiting) {
        if (ended || held >= w->position) {
            w->woken.notify_one();
            continue;
        }
        if (w->position < awaited) awaited = w->position;
        waiting[still++] = w;
    }
    waiting.resize(still);
}

stream_spool::stream_spool(std::unique_ptr<byte_stream> stream, spool_geometry geometry)
    : geometry_(geometry) {
    const std::size_t piece =
        std::max(stream_piece, static_cast<std::size_t>(geometry.range_bytes));
    const std::uint64_t want =
        geometry.ranges_in_flight * geometry.range_bytes + geometry.lookahead + keep_behind + piece;
    const std::size_t capacity = static_cast<std::size_t>((want + page - 1) / page * page);
    shared_ = std::make_shared<shared>(std::move(stream), capacity, piece, geometry.rings);
    if (geometry_.readers) {
        // Most members of an archive are shorter than a piece: read here, on the thread
        // that opened them, they cost no hand-over to a reader and back.
        if (shared_->fill_first()) return;
        reading_ = geometry_.readers->start([state = shared_] { state->fill(); });
    } else {
        reader_ = std::thread([state = shared_] { state->fill(); });
    }
}

// A reader that is not inside a read ends at once and is waited for; one inside a read of
// a silent pipe (a run interrupted while its writer sends nothing) is left to end with
// the process, holding only the shared state.
stream_spool::~stream_spool() {
    bool reading = false;
    {
        const std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->closing = true;
        reading = shared_->reading;
    }
    shared_->room.notify_all();
    if (geometry_.readers) {
        if (!reading && reading_ != 0) geometry_.readers->wait(reading_);
    } else if (reading) {
        reader_.detach();
    } else {
        reader_.join();
    }
}

read_outcome stream_spool::read_up_to(std::uint64_t position, std::uint8_t* into,
                                      std::size_t size) {
    shared& s = *shared_;
    std::unique_lock<std::mutex> lock(s.mutex);
    s.wait(lock, position + size);
    if (position < s.low || position >= s.held) return {};
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(size, s.held - position));
    // The reader only writes past `held`, so the bytes read here stay put unlocked.
    lock.unlock();
    s.copy_out(position, into, n);
    return {n, false};
}

// Searching in the ring itself spares a copy of every byte; a stretch that wraps around
// its end is read instead.
const std::uint8_t* stream_spool::view(std::uint64_t position, std::size_t size,
                                       std::size_t& available) {
    shared& s = *shared_;
    std::unique_lock<std::mutex> lock(s.mutex);
    s.wait(lock, position + size);
    if (position < s.low || position > s.held) return nullptr;
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(size, s.held - position));
    const auto at = static_cast<std::size_t>(position % s.size);
    if (n > s.size - at) return nullptr;
    available = n;
    // The reader writes only past `held`, and not over these bytes before they are let go.
    return s.ring.data() + at;
}

bool stream_spool::read_at(std::uint64_t position, std::uint8_t* into, std::size_t size) {
    return read_up_to(position, into, size).bytes == size;
}

std::uint64_t stream_spool::size() const {
    const std::lock_guard<std::mutex> lock(shared_->mutex);
    return shared_->ended ? shared_->held : UINT64_MAX;
}

bool stream_spool::size_known() const {
    return ended();
}

std::uint64_t stream_spool::wait_for(std::uint64_t position) {
    shared& s = *shared_;
    std::unique_lock<std::mutex> lock(s.mutex);
    s.wait(lock, position);
    return std::min(position, s.held);
}

std::uint64_t stream_spool::reach(std::uint64_t range_start) const {
    return range_start + geometry_.range_bytes + geometry_.lookahead;
}

void stream_spool::release_before(std::uint64_t position) {
    shared& s = *shared_;
    {
        const std::lock_guard<std::mutex> lock(s.mutex);
        const std::uint64_t keep = position > keep_behind ? position - keep_behind : 0;
        if (keep <= s.low) return;
        s.low = std::min(keep, s.held);
    }
    s.room.notify_one();
}

std::uint64_t stream_spool::held() const {
    const std::lock_guard<std::mutex> lock(shared_->mutex);
    return shared_->held;
}

bool stream_spool::ended() const {
    const std::lock_guard<std::mutex> lock(shared_->mutex);
    return shared_->ended;
}

std::optional<std::uint64_t> stream_spool::failed_at() const {
    const std::lock_guard<std::mutex> lock(shared_->mutex);
    if (!shared_->failed) return std::nullopt;
    return shared_->held;
}

std::string stream_spool::failure_text() const {
    const std::lock_guard<std::mutex> lock(shared_->mutex);
    return shared_->failed ? shared_->stream->failure_text() : std::string();
}

bool stream_spool::keep(std::uint64_t position, std::size_t size) {
    shared& s = *shared_;
    const std::lock_guard<std::mutex> lock(s.mutex);
    if (size > sizeof kept_piece::bytes || s.kept.size() >= most_kept) return false;
    if (position < s.low || position + size > s.held) return false;
    kept_piece piece{position, static_cast<std::uint8_t>(size), {}};
    s.copy_out(position, piece.bytes, size);
    s.kept.push_back(piece);
    return true;
}

bool stream_spool::copy_held(std::uint64_t position, std::uint8_t* into, std::size_t size) const {
    const shared& s = *shared_;
    std::unique_lock<std::mutex> lock(s.mutex);
    if (position < s.low) {
        for (const kept_piece& piece : s.kept) {
            if (piece.position != position || piece.size < size) continue;
            std::memcpy(into, piece.bytes, size);
            return true;
        }
        return false;
    }
    if (position + size > s.held) return false;
    lock.unlock();
    s.copy_out(position, into, size);
    return true;
}

}  // namespace zorvane
