// The per-header work of --compare, in the scan's workers: each header's entry for the
// comparison. A stream's bytes are gone by the time images are paired, so a stream's
// image has the bytes of its parts copied to the comparison's byte store as well.
#pragma once

#include "driver/compare_bytes.h"
#include "scan/ordered_scan.h"

namespace zorvane {

class compare_renderer final : public header_renderer {
  public:
    explicit compare_renderer(compare_bytes& stream_bytes) : stream_bytes_(stream_bytes) {}
    void render(const found_in_range& found, rendered_texts& into) const override;

  private:
    compare_bytes& stream_bytes_;
};

}  // namespace zorvane
