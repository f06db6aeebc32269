// Where the paths named by the user come from: the arguments, or a NUL-separated list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "io/byte_stream.h"

namespace zorvane {

class named_paths {
  public:
    virtual ~named_paths() = default;
    // The next path, false at the end.
    virtual bool next(std::string& path) = 0;
};

class argument_paths final : public named_paths {
  public:
    explicit argument_paths(std::vector<std::string> paths) : paths_(std::move(paths)) {}
    bool next(std::string& path) override;

  private:
    std::vector<std::string> paths_;
    std::size_t at_ = 0;
};

// Paths separated by NUL bytes, read through a fixed buffer so that a list of any length
// costs the same memory. The last path needs no NUL after it; two NULs in a row name the
// empty path, which the walk reports. A path longer than `longest` is cut there: no
// system opens a name that long, so it still ends up as an error under its first bytes.
class nul_separated_paths final : public named_paths {
  public:
    static constexpr std::size_t default_buffer = 64 * 1024;
    static constexpr std::size_t default_longest = 1024 * 1024;

    explicit nul_separated_paths(byte_stream& in, std::size_t buffer_size = default_buffer,
                                 std::size_t longest = default_longest);
    bool next(std::string& path) override;
    // After next() said false: whether the list ended by a failed read.
    bool read_failed() const { return in_.failed(); }

  private:
    bool refill();

    byte_stream& in_;
    std::vector<std::uint8_t> buffer_;
    std::size_t longest_;
    std::size_t at_ = 0;
    std::size_t end_ = 0;
    bool finished_ = false;
};

}  // namespace zorvane
