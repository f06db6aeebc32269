// The compressed input read ahead of its decoder: every byte once and in order, whatever
// the source's read sizes and the bytes carried from piece to piece, and a failed read
// told after the bytes before it.
#include "unpack/read_ahead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fixture/firmware_file.h"

namespace zorvane {
namespace {

using fixture::file_bytes;

// Gives `bytes` in reads of at most `most` bytes, then fails with `why` when it is set.
// It holds its own copy: a reading thread inside a read when its feed is dropped is left
// to end with what it holds.
class memory_source final : public byte_stream {
  public:
    memory_source(file_bytes bytes, std::size_t most, std::string why)
        : bytes_(std::move(bytes)), most_(most), why_(std::move(why)) {}
    std::size_t read(std::uint8_t* into, std::size_t size) override {
        const std::size_t n = std::min({size, most_, bytes_.size() - at_});
        std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(at_), n, into);
        at_ += n;
        return n;
    }
    bool failed() const override { return at_ == bytes_.size() && !why_.empty(); }
    std::string failure_text() const override { return failed() ? why_ : std::string(); }

  private:
    const file_bytes bytes_;
    std::size_t most_;
    std::string why_;
    std::size_t at_ = 0;
};

struct drained {
    file_bytes bytes;
    std::size_t pieces = 0;
    bool failed = false;
    std::string why;
};

// Takes every piece, carrying the last `carry` bytes of each (fewer when it is shorter)
// in front of the next, as a decoder that needs a few bytes more does.
drained drain(read_ahead& feed, std::size_t carry) {
    drained got;
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    bool more = feed.next(nullptr, 0, data, size);
    while (more) {
        ++got.pieces;
        const std::size_t kept = std::min(carry, size);
        got.bytes.insert(got.bytes.end(), data, data + (size - kept));
        const std::uint8_t* const before = data;
        const std::size_t before_size = size;
        more = feed.next(data + size - kept, kept, data, size);
        if (!more) {
            // At the end the last piece is still held, the carried bytes in it.
            EXPECT_EQ(data, before);
            EXPECT_EQ(size, before_size);
            got.bytes.insert(got.bytes.end(), data + size - kept, data + size);
        }
    }
    got.failed = feed.failed();
    got.why = feed.failure_text();
    return got;
}

file_bytes noise_bytes(std::size_t size) {
    file_bytes bytes(size);
    fixture::noise(7).fill(bytes.data(), bytes.size());
    return bytes;
}

struct feed_case {
    std::size_t size;
    std::size_t most_read;
    std::size_t carry;
    std::size_t pieces;  // carried bytes count in the piece they come from and the next
};

TEST(ReadAhead, GivesEveryByteOnceInOrderWhateverIsCarried) {
    constexpr std::size_t piece = read_ahead::piece_size;
    const std::vector<feed_case> cases = {
        {0, 4096, 0, 0},
        {1, 4096, 1, 1},
        {piece, 4093, 0, 1},
        {piece + 1, 4093, 2, 2},
        {3 * piece - 1, 256 * 1024, 1, 3},
        {7 * piece + 12345, 100000, read_ahead::most_carried, 8},
        {12 * piece, 3 * piece, read_ahead::most_carried, 12},
    };
    for (const feed_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " bytes in reads of " + std::to_string(c.most_read) +
                     ", carrying " + std::to_string(c.carry));
        const file_bytes bytes = noise_bytes(c.size);
        read_ahead feed(std::make_unique<memory_source>(bytes, c.most_read, ""));
        const drained got = drain(feed, c.carry);
        EXPECT_TRUE(got.bytes == bytes) << got.bytes.size() << " bytes given";
        EXPECT_EQ(got.pieces, c.pieces);
        EXPECT_FALSE(got.failed);
        EXPECT_EQ(got.why, "");
    }
}

TEST(ReadAhead, AFailedReadComesAfterEveryByteBeforeIt) {
    for (const std::size_t size : {std::size_t{0}, std::size_t{5000}, 3 * read_ahead::piece_size,
                                   4 * read_ahead::piece_size + 17}) {
        SCOPED_TRACE(size);
        const file_bytes bytes = noise_bytes(size);
        read_ahead feed(std::make_unique<memory_source>(bytes, 65536, "the disk went away"));
        const drained got = drain(feed, 2);
        EXPECT_TRUE(got.bytes == bytes) << got.bytes.size() << " bytes given";
        EXPECT_TRUE(got.failed);
        EXPECT_EQ(got.why, "the disk went away");
    }
}

// A decoder that stops early (a damaged stream) drops its feed while the reading thread
// is still ahead of it, or waits for room.
TEST(ReadAhead, EndsAtOnceWhenDroppedBeforeTheEnd) {
    const file_bytes bytes = noise_bytes(20 * read_ahead::piece_size);
    for (const std::size_t taken : {0u, 1u, 3u}) {
        read_ahead feed(std::make_unique<memory_source>(bytes, 1 << 20, ""));
        const std::uint8_t* data = nullptr;
        std::size_t size = 0;
        for (std::size_t i = 0; i < taken; ++i) {
            ASSERT_TRUE(feed.next(nullptr, 0, data, size));
            EXPECT_TRUE(std::equal(
                data, data + size,
                bytes.begin() + static_cast<std::ptrdiff_t>(i * read_ahead::piece_size)));
        }
    }
}

}  // namespace
}  // namespace zorvane
