// Fuzzes --decompress on arbitrary bytes in a file: recognised as a compressed stream or
// an archive and unpacked, or scanned raw, the run must end with a status of 0 or 1,
// never crash, hang or touch memory it does not own, whatever the containers claim: the
// dictionaries and windows of streams, and streams inside streams, included.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "driver/command_line.h"
#include "driver/scripting_run.h"
#include "platform/files.h"
#include "platform/interrupt.h"

namespace {

using namespace zorvane;

// The one file each input is written to, removed when the fuzzer exits.
class input_file {
  public:
    input_file() {
        const char* const directory = std::getenv("TMPDIR");
        path_ = std::string(directory != nullptr ? directory : "/tmp") +
                "/zorvane-decompress-fuzz-XXXXXX";
        descriptor_ = ::mkstemp(path_.data());
        if (descriptor_ < 0) std::abort();
    }
    ~input_file() {
        ::close(descriptor_);
        ::unlink(path_.c_str());
    }
    input_file(const input_file&) = delete;
    input_file& operator=(const input_file&) = delete;

    void hold(const std::uint8_t* data, std::size_t size) const {
        if (::ftruncate(descriptor_, 0) != 0) std::abort();
        for (std::size_t done = 0; done < size;) {
            const ssize_t n =
                ::pwrite(descriptor_, data + done, size - done, static_cast<off_t>(done));
            if (n <= 0) std::abort();
            done += static_cast<std::size_t>(n);
        }
    }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
    int descriptor_ = -1;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const input_file input;
    input.hold(data, size);
    const int discard = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (discard < 0) std::abort();
    int status = 0;
    {
        platform::interrupt_watch interrupts;
        platform::console_output out(discard);
        platform::error_output err(discard);
        console_streams streams{out, err, interrupts};
        // The default depth, so that what a decoder may take is weighed at the limits a
        // user meets: three levels of streams each holding the most a decoder may take
        // stay well inside the campaign's 2 GB. One job keeps each run short.
        const std::vector<std::string> args = {"zorvane", "--json",       "--sha256",  "--jobs",
                                               "1",       "--decompress", input.path()};
        status = run_scripting(args, streams);
    }
    ::close(discard);
    if (status != 0 && status != 1) std::abort();
    return 0;
}
