// Output that keeps its order while some of it waits for a stream's later bytes: a
// header whose tail lies far ahead cannot be finished when it is found, and nothing
// after it may go out before it. What waits is held in a spill_fifo (memory up to a
// bound, then a temporary file); the tails are taken from the stream as it passes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "driver/spill_fifo.h"
#include "driver/tail_watches.h"
#include "io/text_writer.h"
#include "record/image_record.h"
#include "scan/ordered_scan.h"
#include "scan/stream_spool.h"

namespace zorvane {

// A header that waited, once the stream brought what it needed.
struct waited_header {
    const std::uint8_t* state = nullptr;  // what the renderer kept for it
    std::optional<tail_bytes> tail;       // when it asked for one and the stream held it
    std::uint64_t held = 0;               // bytes the stream held: tells a whole image
};

class waited_finisher {
  public:
    virtual ~waited_finisher() = default;
    virtual void finish(const waited_header& waited, std::string& into) const = 0;
};

class waiting_output {
  public:
    static constexpr std::size_t default_memory = 2 * 1024 * 1024;

    waiting_output(text_writer& out, const waited_finisher& finisher,
                   std::size_t memory = default_memory)
        : out_(out), finisher_(finisher), queue_(memory) {}

    // Goes out now when nothing waits, else behind what does.
    void put(std::string_view text);
    void put_waiting(const waiting_note& note, const std::uint8_t* state, std::size_t size);

    // The texts of headers from .. to - 1 of one range, as `span` gives them (its reports
    // or its log lines), each header the renderer could not finish as a waiting entry.
    using text_span = std::string_view (rendered_texts::*)(std::size_t, std::size_t) const;
    void put_range(const rendered_texts& texts, text_span span, std::size_t from, std::size_t to);

    // Takes the tails that `stream` now holds and sends out what no longer waits.
    void advance(const stream_spool& stream);
    // The stream has ended: everything it was waited for is known, and goes out.
    void end_stream(const stream_spool& stream);

    bool waiting() const { return !queue_.empty(); }
    // The temporary file failed or memory was refused, so waiting output was lost: from
    // then on nothing more goes out, and the run must end saying failure().
    bool failed() const { return queue_.failed() || tails_.failed(); }
    const std::string& failure() const {
        return queue_.failed() ? queue_.failure() : tails_.failure();
    }
    std::uint64_t largest() const { return queue_.largest(); }

  private:
    void take_tails(const stream_spool& stream, std::uint64_t held);
    void send_settled(std::uint64_t held, bool ended);

    text_writer& out_;
    const waited_finisher& finisher_;
    spill_fifo queue_;
    tail_watches tails_;
    std::string entry_;
    std::string text_;
};

}  // namespace zorvane
