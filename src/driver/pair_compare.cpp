// Two files' pieces are compared byte for byte; a piece of a stream by its digest, the
// other side's piece digested the same way.
#include "driver/pair_compare.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>

namespace zorvane {
namespace {

// The pieces of one side's part in order: read from its file a buffer at a time, or
// taken from its digests.
class piece_reader {
  public:
    piece_reader(const loaded_image& image, std::size_t part, aligned_buffer& buffer)
        : image_(image), span_(image.layout[part]), part_(part), buffer_(buffer) {}

    // Part 0 is the header, whose bytes the entry itself carries, so it can be compared directly
    // even where the image has no file.
    bool has_bytes() const { return part_ == 0 || image_.file != nullptr; }

    // Piece k's bytes; nullptr when the file could not be read.
    const std::uint8_t* bytes(std::uint64_t k) {
        // The pointer holds only until a later call loads again, since each load overwrites the
        // buffer. A piece not wholly loaded is read afresh from its own start, so a short read
        // fails only the pieces it still leaves incomplete.
        const part_span piece = piece_of(span_, k);
        if (part_ == 0) return image_.entry.header + piece.start;
        if (piece.start < loaded_start_ || piece.end > loaded_end_) load_from(piece.start);
        if (piece.end > loaded_end_) {
            failed_ = true;
            return nullptr;
        }
        return buffer_.data() + (piece.start - loaded_start_);
    }

    // Stored digests are used where there are no bytes; otherwise the piece's SHA-256 is cut to
    // the length of a piece_digest. A failed read yields all zeros, so the result means something
    // only together with failed().
    piece_digest digest(std::uint64_t k, sha256_digest& digest) {
        if (!has_bytes()) return image_.digests(part_)[k];
        piece_digest d{};
        const std::uint8_t* at = bytes(k);
        if (at == nullptr) return d;
        digest.update(at, static_cast<std::size_t>(piece_of(span_, k).size()));
        const sha256_bytes sum = digest.finish();
        std::memcpy(d.data(), sum.data(), d.size());
        return d;
    }

    bool failed() const { return failed_; }

  private:
    void load_from(std::uint64_t start) {
        const std::uint64_t end = std::min<std::uint64_t>(span_.end, image_.held);
        // Rounded down to whole pieces, so that no piece straddles two loads: a buffer of two and
        // a half pieces takes two.
        const auto room = static_cast<std::size_t>(buffer_.size() / piece_size * piece_size);
        // A start at or past the held bytes asks for nothing, which leaves the loaded range empty
        // and makes bytes() fail.
        const std::uint64_t wanted = std::min<std::uint64_t>(end > start ? end - start : 0, room);
        const read_outcome got = image_.file->read_up_to(
            image_.entry.offset + start, buffer_.data(), static_cast<std::size_t>(wanted));
        loaded_start_ = start;
        loaded_end_ = start + got.bytes;
    }

    const loaded_image& image_;
    part_span span_;
    std::size_t part_;
    aligned_buffer& buffer_;
    // Offsets from the image's start, end exclusive; equal values mean nothing is loaded yet.
    std::uint64_t loaded_start_ = 0;
    std::uint64_t loaded_end_ = 0;
    bool failed_ = false;
};

}  // namespace

// The order matters: the record is decoded from the entry's header, the layout comes from the
// record, and `held` needs the layout. `file` is borrowed from the store's input and is null where
// that has none.
void loaded_image::load(dump_store& store, std::size_t index) {
    entry = store.load(index, entry_bytes);
    const dump_input& input = store.input_of(index);
    file = input.file.get();
    record = decode_image(header_block(entry.header), entry.offset, input.size);
    layout = layout_of(record);
    // An offset past the input's end gives 0 instead of wrapping round.
    const std::uint64_t in_file = input.size > entry.offset ? input.size - entry.offset : 0;
    held = std::min(in_file, reads_parts(layout) ? extent_of(layout) : header_block::size);
    fields.collect(record);
}

// Digests lie part after part from part 1 on; part 0 has none. If parts 1 and 2 have 3 and 5
// pieces, part 3 starts at index 8.
const piece_digest* loaded_image::digests(std::size_t part) const {
    std::uint64_t skip = 0;
    for (std::size_t i = 1; i < part; ++i) skip += pieces_in(layout[i]);
    return entry.digests + skip;
}

void compare_parts(pair_job& job, pair_scratch& scratch) {
    job.read_failed = false;
    for (std::size_t part = 0; part < part_count; ++part) {
        piece_reader a(job.a, part, scratch.a);
        piece_reader b(job.b, part, scratch.b);
        // Both sides must be compared the same way, so one side without bytes puts both on
        // digests.
        const bool bytes = a.has_bytes() && b.has_bytes();
        job.parts[part] = compare_part(job.a.side(part), job.b.side(part), [&](std::uint64_t k) {
            if (!bytes) return a.digest(k, scratch.digest) == b.digest(k, scratch.digest);
            const std::uint8_t* in_a = a.bytes(k);
            const std::uint8_t* in_b = b.bytes(k);
            if (in_a == nullptr || in_b == nullptr) return false;
            const auto size = static_cast<std::size_t>(piece_of(job.a.layout[part], k).size());
            return std::memcmp(in_a, in_b, size) == 0;
        });
        job.read_failed = job.read_failed || a.failed() || b.failed();
    }
}

pair_batch::pair_batch(work_pool& pool)
    : pool_(pool),
      jobs_(pool.workers() > 0 ? 4 * pool.workers() : 1),
      scratch_(pool.workers() > 0 ? pool.workers() : 1) {
    // These point into scratch_, which must therefore never be resized.
    for (pair_scratch& s : scratch_) free_scratch_.push_back(&s);
}

// Compares the first `count` jobs, at most as many as jobs_ holds, and returns once all are done.
void pair_batch::run(std::size_t count) {
    if (pool_.workers() == 0) {
        for (std::size_t i = 0; i < count; ++i) compare_parts(jobs_[i], scratch_[0]);
        return;
    }
    std::mutex mutex;
    std::condition_variable done;
    std::size_t left = count;
    for (std::size_t i = 0; i < count; ++i) {
        // The index is copied because the loop moves on; the rest is captured by reference, which
        // the wait below keeps alive.
        pool_.submit([&, i] {
            pair_scratch* scratch = nullptr;
            {
                // As many scratches as threads: a running job always finds one.
                const std::lock_guard<std::mutex> lock(mutex);
                scratch = free_scratch_.back();
                free_scratch_.pop_back();
            }
            compare_parts(jobs_[i], *scratch);
            const std::lock_guard<std::mutex> lock(mutex);
            free_scratch_.push_back(scratch);
            // Notified under the lock, so run() cannot return and destroy `done` during the call.
            if (--left == 0) done.notify_one();
        });
    }
    std::unique_lock<std::mutex> lock(mutex);
    done.wait(lock, [&] { return left == 0; });
}

}  // namespace zorvane
