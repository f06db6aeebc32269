// The platform layer for reading a list: any readable file, FIFOs included, or standard
// input, from start to end.
#pragma once

#include <cstdint>
#include <string>

#include "io/byte_stream.h"

namespace zorvane::platform {

class stream_input final : public byte_stream {
  public:
    stream_input() = default;
    ~stream_input() override { close(); }
    stream_input(const stream_input&) = delete;
    stream_input& operator=(const stream_input&) = delete;

    // A FIFO waits here for its writer. A directory is refused. False, with the system's
    // words in `reason`, when `path` cannot be opened.
    bool open(const char* path, std::string& reason);
    // Standard input stays open when this closes.
    void open_standard_input();
    void close();

    std::size_t read(std::uint8_t* into, std::size_t size) override;
    bool failed() const override { return failed_; }

  private:
    std::intptr_t handle_ = -1;
    bool owned_ = false;
    bool failed_ = false;
};

// What standard input is, for a "-" in a path's place: a file to scan as a file, a
// stream (a pipe, a socket, a character device), or a terminal, which is refused.
enum class standard_input_kind { file, stream, terminal };
standard_input_kind standard_input_is();

// True when `path` names a FIFO, after links: a shell's <(...) arrives as one.
bool names_fifo(const char* path);

}  // namespace zorvane::platform
