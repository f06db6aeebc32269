// The one way the pipeline writes bytes: console, tail log and saved images alike.
#pragma once

#include <cstddef>

namespace zorvane {

class byte_sink {
  public:
    virtual ~byte_sink() = default;

    // Writes all `size` bytes or reports failure; a partial write counts as a failure.
    virtual bool write(const void* bytes, std::size_t size) = 0;
};

// Swallows everything; for runs whose report nobody reads (fuzzing, benchmarks).
class discard_sink final : public byte_sink {
  public:
    bool write(const void*, std::size_t) override { return true; }
};

}  // namespace zorvane
