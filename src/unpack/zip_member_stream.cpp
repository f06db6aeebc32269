/*
 * Gives the unpacked content of one zip member as a byte stream and checks its length and CRC-32
 * against the directory's entry. The base class's read() asks the derived class for pieces through
 * produce(), which gets packed bytes from read_packed(), and adds each piece to the running CRC.
 * The check comes once the member has ended, after its bytes are already in the caller's buffer,
 * so a caller must read on until nothing more comes and then ask failed(). zip_member_readable()
 * has to be asked first, since zip_member_stream() doesn't refuse a method it can't unpack.
 */
#include "unpack/zip_member_stream.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

#include "io/aligned_buffer.h"
#include "unpack/fast_crc32.h"

namespace zorvane {
namespace {

constexpr std::uint16_t stored = 0;
constexpr std::uint16_t deflated = 8;
// Traditional or strong encryption, or an encrypted directory.
constexpr std::uint16_t encryption_flags = 0x0001 | 0x0040 | 0x2000;
// It also keeps the output size given to zlib well within its unsigned int.
constexpr std::size_t checked_piece = 128 * 1024;

namespace text {
// The archive library's own words for the same faults, so that a member says the same
// whichever reads it.
constexpr const char* unreadable = "the data could not be read to its end";
constexpr const char* cut = "Truncated ZIP file data";
constexpr const char* no_memory = "ZIP decompression failed: out of memory";
// The longest text is 44 characters, with eight hex digits for each value, so it fits the line.
std::string bad_crc(std::uint32_t got, std::uint32_t want) {
    char line[64];
    std::snprintf(line, sizeof line, "ZIP bad CRC: 0x%lx should be 0x%lx",
                  static_cast<unsigned long>(got), static_cast<unsigned long>(want));
    return line;
}
std::string bad_length(std::uint64_t got, std::uint64_t want) {
    return "ZIP uncompressed data is wrong size (read " + std::to_string(got) + ", expected " +
           std::to_string(want) + ")";
}
// The number is zlib's own status: data it finds invalid gives "ZIP decompression failed (-3)".
std::string damaged(int status) {
    return "ZIP decompression failed (" + std::to_string(status) + ")";
}
}  // namespace text

class member_stream : public byte_stream {
  public:
    member_stream(std::shared_ptr<positional_reader> file, const zip_entry& entry)
        : file_(std::move(file)), entry_(entry) {}

    // In pieces, each checked while it is still in the core's cache.
    std::size_t read(std::uint8_t* into, std::size_t size) final {
        std::size_t made = 0;
        // `made < size` may end the loop just before a deflated member's end is seen. The next
        // read then gives 0 bytes and runs the check.
        while (made < size && !ended_ && !failed_) {
            const std::size_t piece = produce(into + made, std::min(size - made, checked_piece));
            // With room to fill, produce() gives 0 only after it called end() or fail(), so this
            // does not pass for a pause in the data.
            if (piece == 0) break;
            crc_ = crc32_update(crc_, into + made, piece);
            made += piece;
        }
        made_ += made;
        // Reading again after the end repeats the check with the same totals, which changes
        // nothing.
        if (ended_) check_end();
        return made;
    }
    bool failed() const final { return failed_; }
    std::string failure_text() const final { return failed_ ? why_ : std::string(); }

  protected:
    // Up to `size` bytes of the member; calls end() or fail() when there are no more.
    virtual std::size_t produce(std::uint8_t* into, std::size_t size) = 0;

    // Up to `size` more packed bytes of the member, fewer only at its end; a failed read
    // fails the member.
    std::size_t read_packed(std::uint8_t* into, std::size_t size) {
        // Can't wrap: no read asks for more than what is left, so `packed_read_` stays at or below
        // the packed size.
        const std::uint64_t left = entry_.compressed - packed_read_;
        const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(size, left));
        if (wanted == 0) return 0;
        const read_outcome got = file_->read_up_to(entry_.data + packed_read_, into, wanted);
        packed_read_ += got.bytes;
        // The bytes that did arrive are still handed on, and the failure is kept beside them.
        if (got.bytes < wanted) fail(text::unreadable);
        return got.bytes;
    }
    bool packed_left() const { return packed_read_ < entry_.compressed; }
    void end() { ended_ = true; }
    void fail(std::string why) {
        // The first reason stays. After a failed read the decoder may still run dry or reach a bad
        // end, and that would hide the cause.
        if (failed_) return;
        failed_ = true;
        why_ = std::move(why);
    }

  private:
    void check_end() {
        if (made_ != entry_.uncompressed) {
            fail(text::bad_length(made_, entry_.uncompressed));
        } else if (crc_ != entry_.crc) {
            fail(text::bad_crc(crc_, entry_.crc));
        }
    }

    std::shared_ptr<positional_reader> file_;
    // A copy, so the caller's entry need not outlive the stream.
    const zip_entry entry_;
    std::uint64_t packed_read_ = 0;
    std::uint64_t made_ = 0;
    // Zero is the value zlib's CRC starts from, and so the right result for an empty member.
    std::uint32_t crc_ = 0;
    bool ended_ = false;
    bool failed_ = false;
    std::string why_;
};

class stored_member final : public member_stream {
  public:
    using member_stream::member_stream;

  private:
    std::size_t produce(std::uint8_t* into, std::size_t size) override {
        const std::size_t got = read_packed(into, size);
        // Ends in the same call that gives the last byte, or at once for an empty member. After a
        // short read packed bytes are still left, so a cut member fails and does not end.
        if (!packed_left()) end();
        return got;
    }
};

class deflated_member final : public member_stream {
  public:
    // A constructor can't report that zlib failed to start, so `ready_` carries it to the first
    // produce().
    deflated_member(std::shared_ptr<positional_reader> file, const zip_entry& entry,
                    aligned_buffer& input)
        : member_stream(std::move(file), entry), input_(input) {
        // A negative window: raw deflate, as a zip stores it, with no wrapper of its own.
        ready_ = inflateInit2(&z_, -MAX_WBITS) == Z_OK;
    }
    ~deflated_member() override {
        if (ready_) inflateEnd(&z_);
    }
    // A copy would share zlib's internal state, and both destructors would free it.
    deflated_member(const deflated_member&) = delete;
    deflated_member& operator=(const deflated_member&) = delete;

  private:
    std::size_t produce(std::uint8_t* into, std::size_t size) override {
        if (!ready_) {
            fail(text::no_memory);
            return 0;
        }
        z_.next_out = into;
        z_.avail_out = static_cast<uInt>(size);
        while (z_.avail_out > 0) {
            // Refilled only when zlib has used up the buffer, since `next_in` points into it and
            // unread input would be overwritten.
            if (z_.avail_in == 0 && packed_left()) {
                const std::size_t got = read_packed(input_.data(), input_.size());
                if (got == 0) break;
                z_.next_in = input_.data();
                z_.avail_in = static_cast<uInt>(got);
            }
            // With all the packed bytes taken, zlib may still hold output of its own.
            const bool starved = z_.avail_in == 0;
            const int status = inflate(&z_, Z_NO_FLUSH);
            if (status == Z_STREAM_END) {
                end();
                break;
            }
            // No input, room for output and still no progress: the packed bytes ran out before the
            // deflate stream's own end.
            if (status == Z_BUF_ERROR && starved) {
                fail(text::cut);
                break;
            }
            if (status != Z_OK) {
                fail(text::damaged(status));
                break;
            }
        }
        // Counts what was unpacked before an end or a failure too, so those bytes reach the caller
        // and the CRC.
        return size - z_.avail_out;
    }

    // Borrowed from the caller. It must outlive this stream, and no other stream may use it
    // meanwhile, as unread input stays in it between reads.
    aligned_buffer& input_;
    z_stream z_{};
    bool ready_ = false;
};

}  // namespace

bool zip_member_readable(const zip_entry& entry) {
    return (entry.method == stored || entry.method == deflated) &&
           (entry.flags & encryption_flags) == 0;
}

// Any method but stored is taken to be deflate. `input` is used for deflate alone; a stored member
// is read straight into the caller's buffer.
std::unique_ptr<byte_stream> zip_member_stream(std::shared_ptr<positional_reader> file,
                                               const zip_entry& entry, aligned_buffer& input) {
    if (entry.method == stored) return std::make_unique<stored_member>(std::move(file), entry);
    return std::make_unique<deflated_member>(std::move(file), entry, input);
}

}  // namespace zorvane
