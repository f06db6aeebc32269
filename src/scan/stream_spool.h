// A stream (a pipe, standard input, a decompressed member) made readable at positions
// for the ordered scan: one reader thread fills a ring front to back, the workers read
// their ranges from it as the bytes arrive, and the ring lets go of what the consumer
// has taken back. Memory is the ring alone, whatever the length of the stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "io/aligned_buffer.h"
#include "io/byte_source.h"
#include "io/byte_stream.h"
#include "io/ring_pool.h"
#include "scan/reader_threads.h"

namespace zorvane {

// How far past its range a worker may look when it needs no image's bytes: the tails
// and the whole-image test of most real images lie within it.
inline constexpr std::uint64_t small_lookahead = 256 * 1024;

// How much of a stream must be held at once: every range in flight, plus how far past
// its range a worker may look (an image's end, for a digest or a save).
struct spool_geometry {
    std::uint64_t range_bytes = 512 * 1024;
    std::uint64_t ranges_in_flight = 8;
    std::uint64_t lookahead = 8 * 1024 * 1024 + 1024;
    std::shared_ptr<ring_pool> rings{};  // where the ring comes from and goes back to, if any
    // Where the reader runs, when not on a thread of the spool's own: streams that follow
    // one another by the thousand (the members of archives) take turns on a few threads.
    std::shared_ptr<reader_threads> readers{};
};

class stream_spool final : public positional_reader {
  public:
    stream_spool(std::unique_ptr<byte_stream> stream, spool_geometry geometry);
    ~stream_spool() override;
    stream_spool(const stream_spool&) = delete;
    stream_spool& operator=(const stream_spool&) = delete;

    bool read_at(std::uint64_t position, std::uint8_t* into, std::size_t size) override;
    read_outcome read_up_to(std::uint64_t position, std::uint8_t* into, std::size_t size) override;
    std::uint64_t size() const override;
    bool size_known() const override;
    std::uint64_t wait_for(std::uint64_t position) override;
    std::uint64_t reach(std::uint64_t range_start) const override;
    std::uint64_t ranges_held() const override { return geometry_.ranges_in_flight; }
    std::uint64_t range_bytes() const override { return geometry_.range_bytes; }
    void release_before(std::uint64_t position) override;
    bool keep(std::uint64_t position, std::size_t size) override;
    const std::uint8_t* view(std::uint64_t position, std::size_t size,
                             std::size_t& available) override;

    // Bytes read from the stream so far, and whether it has ended.
    std::uint64_t held() const;
    bool ended() const;
    // Where a failed read ended the stream; nothing while it has not failed.
    std::optional<std::uint64_t> failed_at() const;
    // Why, when the fault was in the stream's content (data that cannot be unpacked).
    std::string failure_text() const;

    // Copies bytes still in the ring, or kept; false for any not (yet, or any more) held.
    bool copy_held(std::uint64_t position, std::uint8_t* into, std::size_t size) const;

  private:
    struct shared;
    std::shared_ptr<shared> shared_;
    spool_geometry geometry_;
    std::thread reader_;                  // without geometry_.readers
    reader_threads::ticket reading_ = 0;  // with them; 0 for a stream read whole at once
};

}  // namespace zorvane
