// Aligned buffers kept for reuse, up to a number of them.
#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

#include "io/aligned_buffer.h"

namespace zorvane {

// Buffers handed from stream to stream: the members of an archive, one after another, each
// read into a fresh ring would make the kernel zero and map every page of it again; and
// each archive opened, given fresh buffers for its reads, had them mapped and unmapped,
// which stops every processor running one of the run's threads.
class ring_pool {
  public:
    explicit ring_pool(std::size_t most_kept) : most_kept_(most_kept) {}
    // A ring of `size` bytes, one given back when there is one that size.
    aligned_buffer take(std::size_t size);
    void give_back(aligned_buffer ring);

  private:
    std::mutex mutex_;
    std::vector<aligned_buffer> kept_;
    std::size_t most_kept_;
};

}  // namespace zorvane
