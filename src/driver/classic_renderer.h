// The classic interface's per-header text, made in the scan's workers: the report
// (summary line or full description) and the tail-log line.
#pragma once

#include "report/image_report.h"
#include "scan/ordered_scan.h"

namespace zorvane {

class classic_renderer final : public header_renderer {
  public:
    classic_renderer(detail_level detail, bool tail_log) : detail_(detail), tail_log_(tail_log) {}
    void render(const found_in_range& found, rendered_texts& into) const override;

  private:
    detail_level detail_;
    bool tail_log_;
};

// The image's tail, from the range's own bytes where it lies there, else read apart.
std::optional<tail_bytes> fetch_tail(const found_in_range& found, std::uint32_t full_size);

}  // namespace zorvane
