// Fuzzes the promise of --decompress to a raw file: on any input that is no container
// (behind a block of zeros or of 0xFF, or as it is when its first bytes sign no format),
// the scripting run gives the very same output with --decompress as without it.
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
#include "unpack/container_signature.h"

namespace {

using namespace zorvane;

// A file of its own under TMPDIR, removed when the fuzzer exits.
class scratch {
  public:
    explicit scratch(const char* name) {
        const char* const directory = std::getenv("TMPDIR");
        path_ =
            std::string(directory != nullptr ? directory : "/tmp") + "/zorvane-" + name + "-XXXXXX";
        descriptor_ = ::mkstemp(path_.data());
        if (descriptor_ < 0) std::abort();
    }
    ~scratch() {
        ::close(descriptor_);
        ::unlink(path_.c_str());
    }
    scratch(const scratch&) = delete;
    scratch& operator=(const scratch&) = delete;

    void hold(const std::vector<std::uint8_t>& data) const {
        if (::ftruncate(descriptor_, 0) != 0) std::abort();
        for (std::size_t done = 0; done < data.size();) {
            const ssize_t n = ::pwrite(descriptor_, data.data() + done, data.size() - done,
                                       static_cast<off_t>(done));
            if (n <= 0) std::abort();
            done += static_cast<std::size_t>(n);
        }
    }
    std::string contents() const {
        std::string text;
        char piece[65536];
        for (off_t at = 0;;) {
            const ssize_t n = ::pread(descriptor_, piece, sizeof piece, at);
            if (n < 0) std::abort();
            if (n == 0) return text;
            text.append(piece, static_cast<std::size_t>(n));
            at += n;
        }
    }
    int descriptor() const { return descriptor_; }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
    int descriptor_ = -1;
};

// The input made into one that holds no container, by its first byte's choice.
std::vector<std::uint8_t> no_container(const std::uint8_t* data, std::size_t size) {
    const std::uint8_t choice = size > 0 ? data[0] % 3 : 0;
    std::vector<std::uint8_t> made;
    if (choice == 2 && identify_container(data, size).format == container_format::none)
        return std::vector<std::uint8_t>(data, data + size);
    made.assign(512, choice == 1 ? 0xFF : 0x00);
    made.insert(made.end(), data, data + size);
    return made;
}

std::string run(const scratch& input, const scratch& output, bool decompress) {
    if (::ftruncate(output.descriptor(), 0) != 0) std::abort();
    if (::lseek(output.descriptor(), 0, SEEK_SET) != 0) std::abort();
    const int discard = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (discard < 0) std::abort();
    int status = 0;
    {
        platform::interrupt_watch interrupts;
        platform::console_output out(output.descriptor());
        platform::error_output err(discard);
        console_streams streams{out, err, interrupts};
        std::vector<std::string> args = {"zorvane", "--json", "--sha256", "--jobs", "1"};
        if (decompress) args.push_back("--decompress");
        args.push_back(input.path());
        status = run_scripting(args, streams);
    }
    ::close(discard);
    if (status != 0 && status != 1) std::abort();
    return std::to_string(status) + "\n" + output.contents();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const scratch input("raw-agreement-fuzz");
    static const scratch output("raw-agreement-out");
    const std::vector<std::uint8_t> made = no_container(data, size);
    // A block in front hides every sign but ISO 9660's, which lies 32 KiB in.
    if (identify_container(made.data(), made.size()).format != container_format::none) return 0;
    input.hold(made);
    const std::string plain = run(input, output, false);
    const std::string unpacking = run(input, output, true);
    if (plain != unpacking) std::abort();
    return 0;
}
