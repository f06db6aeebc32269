// Pieces are compared byte for byte: a file's read again, a stream's from the byte store
// its scan filled.
#include "driver/pair_compare.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>

namespace zorvane {
namespace {

// What one side holds of a piece: its bytes, and how many of them could be read.
struct piece_bytes {
    const std::uint8_t* data = nullptr;
    std::uint64_t size = 0;
    std::uint64_t readable = 0;
    bool whole() const { return readable == size; }
};

// The pieces of one side's part in order, read a buffer at a time from its file or from
// the byte store. A read of a file that fails is tried again for the one piece it was
// for, so one bad sector costs only the pieces it lies in.
class piece_reader {
  public:
    piece_reader(const loaded_image& image, std::size_t part, aligned_buffer& buffer)
        : image_(image), span_(image.layout[part]), part_(part), buffer_(buffer) {}

    piece_bytes bytes(std::uint64_t k) {
        const part_span piece = piece_of(span_, k);
        if (part_ == 0) return {image_.entry.header + piece.start, piece.size(), piece.size()};
        if (piece.start < loaded_start_ || piece.end > loaded_end_) load_from(piece);
        const std::uint64_t readable =
            loaded_end_ > piece.start ? std::min(loaded_end_, piece.end) - piece.start : 0;
        if (readable < piece.size()) note_unreadable(piece.start + readable, piece.end);
        return {buffer_.data() + (piece.start - loaded_start_), piece.size(), readable};
    }

    // The first run of bytes that could not be read, from where it lies in the image.
    const std::optional<unreadable_span>& unreadable() const { return unreadable_; }

  private:
    void note_unreadable(std::uint64_t from, std::uint64_t to) {
        if (!unreadable_) {
            unreadable_ = unreadable_span{from, to - from};
        } else if (unreadable_->at + unreadable_->length == from) {
            unreadable_->length += to - from;
        }
    }

    void load_from(const part_span& piece) {
        const std::uint64_t end = std::min<std::uint64_t>(span_.end, image_.held);
        const auto room = static_cast<std::size_t>(buffer_.size() / piece_size * piece_size);
        const std::uint64_t wanted =
            std::min<std::uint64_t>(end > piece.start ? end - piece.start : 0, room);
        if (image_.file == nullptr) {
            // Within what the stream held, all in the store.
            image_.stream_bytes->read(image_.entry.bytes_at + (piece.start - header_block::size),
                                      buffer_.data(), static_cast<std::size_t>(wanted));
            loaded_start_ = piece.start;
            loaded_end_ = piece.start + wanted;
            return;
        }
        const std::uint64_t at = image_.entry.offset + piece.start;
        read_outcome got =
            image_.file->read_up_to(at, buffer_.data(), static_cast<std::size_t>(wanted));
        if (got.bytes == 0 && got.failed && wanted > piece.size()) {
            got =
                image_.file->read_up_to(at, buffer_.data(), static_cast<std::size_t>(piece.size()));
        }
        loaded_start_ = piece.start;
        loaded_end_ = piece.start + got.bytes;
    }

    const loaded_image& image_;
    part_span span_;
    std::size_t part_;
    aligned_buffer& buffer_;
    std::uint64_t loaded_start_ = 0;
    std::uint64_t loaded_end_ = 0;
    std::optional<unreadable_span> unreadable_;
};

// Where two pieces part: their first differing byte, or the end of the shorter one.
piece_outcome compare_pieces(const piece_bytes& a, const piece_bytes& b) {
    if (!a.whole() || !b.whole()) {
        return piece_outcome::unreadable(std::min(a.readable, b.readable));
    }
    const auto common = static_cast<std::size_t>(std::min(a.size, b.size));
    if (std::memcmp(a.data, b.data, common) != 0) {
        std::size_t i = 0;
        while (a.data[i] == b.data[i]) ++i;
        return piece_outcome::differs(i);
    }
    return a.size == b.size ? piece_outcome::same() : piece_outcome::differs(common);
}

}  // namespace

void loaded_image::read(dump_store& store, const image_ref& image) {
    ref = image;
    input = &store.input_of(image);
    header_lost = false;
    if (image.size != 0) {
        entry = store.load(image, entry_bytes);
        return;
    }
    entry = image_entry_view{};
    entry.offset = image.position;
    header_ready = false;
}

bool loaded_image::fetch_header() {
    file = input->file.get();
    if (ref.size != 0 || header_ready) return !header_lost;
    // The scan found the header; the file must still hold it whole.
    entry_bytes.resize(header_block::readable);
    header_lost = !file->read_at(entry.offset, entry_bytes.data(), entry_bytes.size());
    entry.header = entry_bytes.data();
    header_ready = true;
    return !header_lost;
}

void loaded_image::take_header(const std::uint8_t* bytes) {
    entry_bytes.assign(bytes, bytes + header_block::readable);
    entry.header = entry_bytes.data();
    header_ready = true;
}

void loaded_image::decode(bool with_fields) {
    record = decode_image(header_block(entry.header), entry.offset, input->size);
    layout = layout_of(record);
    const std::uint64_t in_file = input->size > entry.offset ? input->size - entry.offset : 0;
    held = std::min(in_file, reads_parts(layout) ? extent_of(layout) : header_block::size);
    if (file == nullptr) held = std::min(held, header_block::size + entry.bytes_held);
    if (with_fields) fields.collect(record);
}

void compare_parts(pair_job& job, pair_scratch& scratch) {
    job.unreadable_a.reset();
    job.unreadable_b.reset();
    for (std::size_t part = 0; part < part_count; ++part) {
        piece_reader a(job.a, part, scratch.a);
        piece_reader b(job.b, part, scratch.b);
        job.parts[part] = compare_part(job.a.side(part), job.b.side(part), [&](std::uint64_t k) {
            return compare_pieces(a.bytes(k), b.bytes(k));
        });
        if (!job.unreadable_a) job.unreadable_a = a.unreadable();
        if (!job.unreadable_b) job.unreadable_b = b.unreadable();
    }
}

namespace {

void fetch_side(pair_job* jobs, std::size_t count, loaded_image pair_job::*side,
                aligned_buffer& buffer) {
    const loaded_image& first = jobs[0].*side;
    if (first.ref.size != 0) return;
    std::uint64_t from = first.entry.offset;
    std::uint64_t to = from;
    for (std::size_t i = 0; i < count; ++i) {
        const loaded_image& image = jobs[i].*side;
        if (image.ref.size != 0 || image.input != first.input) return;
        from = std::min(from, image.entry.offset);
        to = std::max(to, image.entry.offset + header_block::readable);
    }
    if (to - from > buffer.size()) return;
    positional_reader& file = *first.input->file;
    const auto size = static_cast<std::size_t>(to - from);
    if (file.read_up_to(from, buffer.data(), size).bytes != size) return;
    for (std::size_t i = 0; i < count; ++i) {
        loaded_image& image = jobs[i].*side;
        image.take_header(buffer.data() + (image.entry.offset - from));
    }
}

}  // namespace

void fetch_headers(pair_job* jobs, std::size_t count, pair_scratch& scratch) {
    if (count == 0) return;
    fetch_side(jobs, count, &pair_job::a, scratch.a);
    fetch_side(jobs, count, &pair_job::b, scratch.b);
}

pair_batch::pair_batch(work_pool& pool, work each)
    : pool_(pool),
      each_(std::move(each)),
      jobs_{std::vector<pair_job>(pool.workers() > 0 ? jobs_per_thread * pool.workers()
                                                     : jobs_per_thread),
            std::vector<pair_job>(pool.workers() > 0 ? jobs_per_thread * pool.workers()
                                                     : jobs_per_thread)},
      scratch_(pool.workers() > 0 ? pool.workers() : 1) {}

void pair_batch::take_jobs(std::size_t slot) {
    for (std::size_t from = next_.fetch_add(jobs_per_take); from < count_;
         from = next_.fetch_add(jobs_per_take)) {
        each_(current_ + from, std::min(jobs_per_take, count_ - from), scratch_[slot], slot);
    }
}

void pair_batch::start(std::size_t set, std::size_t count) {
    current_ = jobs_[set].data();
    count_ = count;
    next_ = 0;
    if (pool_.workers() == 0) {
        take_jobs(0);
        return;
    }
    // One task per thread, each taking the next few jobs until none is left.
    const std::size_t tasks = std::min(count, scratch_.size());
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        running_ = tasks;
    }
    for (std::size_t slot = 0; slot < tasks; ++slot) {
        pool_.submit([this, slot] {
            take_jobs(slot);
            const std::lock_guard<std::mutex> lock(mutex_);
            if (--running_ == 0) done_.notify_one();
        });
    }
}

void pair_batch::wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return running_ == 0; });
}

}  // namespace zorvane
