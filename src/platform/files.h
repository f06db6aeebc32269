// The platform layer: files and the console. The only code that knows which operating
// system it runs on; paths are UTF-8 everywhere else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "io/byte_sink.h"
#include "io/byte_source.h"
#include "io/file_identity.h"

namespace zorvane::platform {

// The firmware file: read-only, and only a regular file or a block device, so a FIFO
// can neither hang the tool nor be scanned.
class output_file;
class directory;

class input_file final : public byte_source {
  public:
    input_file() = default;
    ~input_file() override { close(); }
    input_file(const input_file&) = delete;
    input_file& operator=(const input_file&) = delete;

    bool open(const char* path);
    // Standard input, when it is a regular file or a block device, read at positions
    // from its start like any file.
    bool open_standard_input();
    // The entry `name` of `parent`, never through a link: a walk's file, whatever the
    // length of its whole path.
    bool open_in(const directory& parent, const char* name);
    void close();
    // Why the last open failed, in the system's words.
    const std::string& open_error() const { return open_error_; }

    std::size_t read(std::uint8_t* into, std::size_t size) override;
    bool read_at(std::uint64_t position, std::uint8_t* into, std::size_t size) override;
    read_outcome read_up_to(std::uint64_t position, std::uint8_t* into, std::size_t size) override;
    // Taken when the file is opened; a block device's size is its capacity.
    std::uint64_t size() const override { return size_; }

    // True when `path` names this very file, through any name or link.
    bool is_same_file(const char* path) const;
    // Its size, change time and place, as they were when it was opened.
    const file_identity& identity() const { return identity_; }

    friend class output_file;

  private:
    static constexpr std::uint64_t unknown_identity = UINT64_MAX;
    bool take(std::intptr_t handle, bool standard_input = false);

    std::intptr_t handle_ = -1;
    std::uint64_t device_ = 0;
    std::uint64_t file_id_ = 0;
    std::uint64_t size_ = 0;
    file_identity identity_;
    std::string open_error_;
    [[maybe_unused]] std::uint64_t position_ = 0;  // read()'s place, where the OS has none apart
};

// An output file: created or emptied ("w+b"), or opened to append, created when missing.
class output_file final : public byte_sink {
  public:
    output_file() = default;
    ~output_file() override { close(); }
    output_file(const output_file&) = delete;
    output_file& operator=(const output_file&) = delete;

    bool create(const char* path);
    bool open_append(const char* path);
    // False when data written before did not reach the file.
    bool close();

    bool write(const void* bytes, std::size_t size) override;

    // Appends `size` bytes at `position` of `from` inside the operating system, without
    // passing them through this process. On a failure the file keeps only the whole
    // `chunk`-sized pieces before it. Where the system cannot copy between these two
    // files, says so (unsupported) and copies nothing.
    enum class copy_result { done, read_failed, write_failed, unsupported };
    copy_result copy_from(const input_file& from, std::uint64_t position, std::size_t size,
                          std::size_t chunk);

  private:
    std::intptr_t handle_ = -1;
    std::uint64_t written_ = 0;  // bytes in the file, where a failed copy cuts it back to
};

// Standard output in the host's text convention (LF here, CR LF on Windows). The first
// failure stops all later writes and stays for the run to report. A closed pipe shows up
// as broken_pipe only while SIGPIPE is ignored (interrupt_watch does that).
class console_output final : public byte_sink {
  public:
    enum class failure_kind {
        none,
        broken_pipe,  // the reader went away: stop quietly
        interrupted,  // a request to stop came while the write waited
        error,        // anything else: failure_reason() says what
    };

    console_output();
    explicit console_output(int descriptor);  // for tests: any open descriptor
    bool write(const void* bytes, std::size_t size) override;
    bool is_interactive() const { return interactive_; }
    // Asks, without writing, whether a pipe's reader has gone; a run that writes nothing
    // for a long while (a big file without images) would otherwise scan on for nobody.
    // True (and failure() broken_pipe from then on) once it has; false for anything
    // that is not a pipe or a socket.
    bool reader_gone();

    failure_kind failure() const { return failure_; }
    // The system's text for the error, as strerror gives it; empty unless failure() is error.
    std::string failure_reason() const;

  private:
    int descriptor_;
    bool interactive_ = false;
    bool pipe_ = false;  // a pipe or a socket, whose reader can go away
    failure_kind failure_ = failure_kind::none;
    int error_number_ = 0;
};

// Standard error, for the progress line and the one line about a failed standard output.
// Failed writes are reported and otherwise ignored: there is nowhere left to say so.
class error_output final : public byte_sink {
  public:
    error_output();
    explicit error_output(int descriptor);  // for tests: any open descriptor
    bool write(const void* bytes, std::size_t size) override;
    // A terminal on POSIX, a console on Windows: somewhere a person watches.
    bool is_terminal() const { return terminal_; }

  private:
    int descriptor_;
    bool terminal_ = false;
};

#ifdef _WIN32
// The system's ways of saying that a pipe's reader has gone: ERROR_BROKEN_PIPE,
// ERROR_NO_DATA (the pipe is being closed) and ERROR_PIPE_NOT_CONNECTED.
bool is_closed_pipe_error(unsigned long system_error);
#endif

// Keeps descriptors 0, 1 and 2 taken, so that a tool started with one of them closed
// never writes its report into a file it opened. Called first thing.
void reserve_standard_descriptors();

// Makes room in the process's table of descriptors for about `descriptors` open files at
// once (fewer when its limit is lower), so that opening many files from several threads
// never has to grow it. Called before any thread starts.
void reserve_descriptor_room(int descriptors);

// How many files the process may hold open at once (its soft limit); SIZE_MAX where the
// system sets no such limit.
std::size_t open_files_limit();

// What `path` names now, following links; not known when it cannot be looked at.
file_identity identity_of(const char* path);

// Removes a file; false when it could not be removed.
bool remove_file(const char* path);

// The program's arguments as UTF-8, whatever the characters of the path.
std::vector<std::string> command_line_arguments(int argc, char** argv);

// A UTF-8 path as the console shows text.
std::string console_text(const char* utf8);

}  // namespace zorvane::platform
