// The progress line a long scan keeps redrawn on a terminal's standard error. Pure: the
// caller brings the time, so the meter is tested with a clock that does not move.
#pragma once

#include <cstddef>
#include <cstdint>

#include "io/byte_sink.h"

namespace zorvane {

class progress_meter {
  public:
    static constexpr std::uint64_t quiet_ms = 1000;  // a scan shorter than this shows nothing
    static constexpr std::uint64_t redraw_ms = 100;  // at most ten lines a second
    static constexpr std::size_t max_width = 79;     // fits an 80-column terminal
    // A stream's length is known only at its end: its line shows bytes and rate.
    struct unknown_total_t {};
    static constexpr unknown_total_t unknown_total{};

    // `terminal` is where the line goes; only create a meter when it is a terminal.
    progress_meter(byte_sink& terminal, std::uint64_t total_bytes, std::uint64_t start_ms);
    progress_meter(byte_sink& terminal, unknown_total_t, std::uint64_t start_ms);
    ~progress_meter() { erase(); }
    progress_meter(const progress_meter&) = delete;
    progress_meter& operator=(const progress_meter&) = delete;

    // Draws the line when the scan is older than quiet_ms and the last line is older
    // than redraw_ms; otherwise does nothing.
    void update(std::uint64_t now_ms, std::uint64_t bytes_scanned, std::uint32_t images_found);

    // Removes the line, if one shows; free otherwise, so it can precede every write to
    // the same terminal.
    void erase();

  private:
    void write(const char* bytes, std::size_t size);

    byte_sink& terminal_;
    std::uint64_t total_bytes_;
    bool total_known_ = true;
    std::uint64_t start_ms_;
    std::uint64_t drawn_ms_ = 0;
    bool drawn_once_ = false;
    bool broken_ = false;            // a write failed: the terminal is gone, stop drawing
    std::size_t shown_ = 0;          // columns the line on screen takes; 0 when none shows
    char line_[max_width + 1] = {};  // the line on screen
};

// Standard output on the terminal the progress line is on: each write first erases it,
// so no report line is ever broken by it. The meter comes once the scan starts.
class progress_erasing_sink final : public byte_sink {
  public:
    explicit progress_erasing_sink(byte_sink& out, progress_meter* meter = nullptr)
        : out_(out), meter_(meter) {}
    void attach(progress_meter* meter) { meter_ = meter; }
    bool write(const void* bytes, std::size_t size) override {
        if (meter_ != nullptr) meter_->erase();
        return out_.write(bytes, size);
    }

  private:
    byte_sink& out_;
    progress_meter* meter_;
};

}  // namespace zorvane
