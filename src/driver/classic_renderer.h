// The classic interface's per-header text, made in the scan's workers: the report
// (summary line or full description) and the tail-log line.
#pragma once

#include "driver/waiting_output.h"
#include "output/tail_log.h"
#include "report/image_report.h"
#include "scan/ordered_scan.h"

namespace zorvane {

class classic_renderer final : public header_renderer, public waited_finisher {
  public:
    classic_renderer(detail_level detail, bool tail_log, report_target target = report_target::file)
        : detail_(detail), tail_log_(tail_log), target_(target) {}
    void render(const found_in_range& found, rendered_texts& into) const override;
    // A log line whose tail lay too far into a stream to wait for in the worker.
    void finish(const waited_header& waited, std::string& into) const override;

  private:
    detail_level detail_;
    bool tail_log_;
    report_target target_;
};

// The image's tail, from the range's own bytes where it lies there, else read apart.
std::optional<tail_bytes> fetch_tail(const found_in_range& found, std::uint32_t full_size);

// Which facts past the header block could be had in the worker: in a file all of them;
// in a stream those within the range's reach, the others wait (waiting_output).
struct settled_facts {
    bool complete = false;  // image.complete is right
    bool tail = false;      // image.tail is right
};

// Fills image.complete and image.tail (the latter only when `want_tail`).
settled_facts settle_image(const found_in_range& found, image_record& image, bool want_tail);

// What a header that could not be settled waits for in its stream.
waiting_note waiting_for(std::uint32_t index, const image_record& image, bool want_complete,
                         bool want_tail);

}  // namespace zorvane
