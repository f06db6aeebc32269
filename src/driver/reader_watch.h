// Whether anyone still reads standard output, asked a few times a second: a run that
// finds nothing for a long while (a big file without images) writes nothing, so no
// failed write would tell it that `| head -1` has long gone. What waits in the buffer
// goes out first, so that such a reader gets its line and can go.
#pragma once

#include <cstdint>

#include "io/text_writer.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace zorvane {

class reader_watch {
  public:
    static constexpr std::uint64_t interval_ms = 200;

    reader_watch(text_writer& text, platform::console_output& out) : text_(text), out_(out) {}

    // Looks at most every interval_ms; true from the first look that found the reader gone.
    bool gone() {
        if (went_) return true;
        const std::uint64_t now = platform::monotonic_ms();
        if (now - last_ms_ < interval_ms) return false;
        last_ms_ = now;
        text_.flush();
        went_ = out_.reader_gone();
        return went_;
    }
    bool went() const { return went_; }

  private:
    text_writer& text_;
    platform::console_output& out_;
    std::uint64_t last_ms_ = 0;
    bool went_ = false;
};

}  // namespace zorvane
