// The per-header work of --compare, in the scan's workers: each header's entry for the
// comparison. A stream's bytes are gone by the time images are paired, so for a stream
// the entry keeps the digest of every piece of the image's parts as well.
#pragma once

#include "scan/ordered_scan.h"

namespace zorvane {

class compare_renderer final : public header_renderer {
  public:
    void render(const found_in_range& found, rendered_texts& into) const override;
};

}  // namespace zorvane
