// A queue of bytes that stays in memory up to a bound and goes on in a temporary file
// past it. Positions count every byte ever pushed, so a place in the queue keeps its
// name when it moves from memory to the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/scratch_file.h"

namespace zorvane {

class spill_fifo {
  public:
    explicit spill_fifo(std::size_t memory_bound) : bound_(memory_bound) {}

    // Appends the bytes; returns the position of the first.
    std::uint64_t push(const void* bytes, std::size_t size);
    // Rewrites bytes already in the queue.
    void overwrite(std::uint64_t position, const void* bytes, std::size_t size);
    // Reads bytes in the queue.
    void read(std::uint64_t position, void* into, std::size_t size);
    // Forgets everything before `position`.
    void pop_to(std::uint64_t position);

    std::uint64_t front() const { return front_; }
    std::uint64_t back() const { return memory_start_ + memory_.size(); }
    bool empty() const { return front_ == back(); }
    // True once the temporary file failed or memory was refused: what the queue held is
    // lost, and the run must say so. From then on it takes nothing and gives zeros.
    bool failed() const { return !failure_.empty(); }
    // Where and why, in words for the person: "TMPDIR /x: No space left on device".
    const std::string& failure() const { return failure_; }
    // The most the queue held in memory and in its file, for the benchmark's figures.
    std::uint64_t largest() const { return largest_; }

  private:
    void spill();
    void overwrite_file(std::uint64_t position, const std::uint8_t* bytes, std::size_t size);
    void read_file(std::uint64_t position, std::uint8_t* into, std::size_t size);
    void fail(const std::string& why);
    void fail_file() { fail(file_.failure()); }

    std::size_t bound_;
    std::vector<std::uint8_t> memory_;  // the queue's last bytes, from memory_start_
    std::uint64_t memory_start_ = 0;
    std::uint64_t front_ = 0;
    std::uint64_t file_start_ = 0;  // the position that the file's first byte holds
    std::uint64_t largest_ = 0;
    platform::scratch_file file_;
    // The queue is read front to back: the file is read in large pieces, kept here.
    std::vector<std::uint8_t> cache_;
    std::uint64_t cache_start_ = 0;
    std::string failure_;
};

}  // namespace zorvane
