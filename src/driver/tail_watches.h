// The positions of tails still to come in a stream, each with the place in the waiting
// queue its bytes go to, handed out nearest first as the stream passes them. A stream of
// random data has millions of them, spread gigabytes ahead: those far ahead are kept by
// stretch of the stream, past a bound in a temporary file, and brought back as the
// stream comes near.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/scratch_file.h"

namespace zorvane {

struct tail_watch {
    std::uint64_t position;  // of the tail's first byte in the stream
    std::uint64_t entry;     // where the bytes go
};

class tail_watches {
  public:
    static constexpr std::uint64_t stretch = 16 * 1024 * 1024;
    static constexpr std::size_t default_memory = 1024 * 1024;

    explicit tail_watches(std::size_t memory = default_memory)
        : most_kept_(memory / sizeof(tail_watch)) {}

    void add(const tail_watch& watch);
    // The nearest watch whose 16 bytes the stream holds once it holds `held` bytes.
    bool take_due(std::uint64_t held, tail_watch& due);
    // Forgets every watch, at the end of a stream.
    void clear();
    // True once the temporary file failed or memory was refused: some tails were lost.
    bool failed() const { return !failure_.empty(); }
    // Where and why, in words for the person.
    const std::string& failure() const { return failure_; }

  private:
    struct kept_stretch {
        std::vector<tail_watch> memory;
        std::vector<std::uint64_t> pieces;  // file positions of pieces of `piece_watches`
    };
    static constexpr std::size_t piece_watches = 256;

    void bring_near(std::uint64_t held);
    void spill(kept_stretch& kept);
    void keep(const tail_watch& watch);
    void fail(const std::string& why);

    std::size_t most_kept_;
    std::vector<tail_watch> near_;               // a heap, nearest on top
    std::uint64_t near_end_ = 2 * stretch;       // near_ holds every watch before this
    std::map<std::uint64_t, kept_stretch> far_;  // by stretch number
    std::size_t kept_in_memory_ = 0;
    platform::scratch_file file_;
    std::uint64_t file_end_ = 0;
    std::string failure_;
};

}  // namespace zorvane
