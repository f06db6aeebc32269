// Fuzzes a whole run on arbitrary bytes: the scanner, every report level with every
// controller family, the tail log and extraction, output thrown away.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "driver/firmware_run.h"
#include "io/byte_sink.h"
#include "io/image_store.h"
#include "io/text_writer.h"

namespace {

using namespace zorvane;

// A firmware file held in memory. It does not own the bytes, which must outlive it, and only
// read() moves position_.
class memory_source final : public byte_source {
  public:
    memory_source(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::size_t read(std::uint8_t* into, std::size_t size) override {
        // Odd read sizes exercise the scanner's refill edges.
        const std::size_t n = std::min({size, size_ - position_, std::size_t{1531}});
        // An empty input may come with a null pointer, which memcpy must not be given even for
        // zero bytes.
        if (n != 0) std::memcpy(into, data_ + position_, n);
        position_ += n;
        return n;
    }
    bool read_at(std::uint64_t position, std::uint8_t* into, std::size_t size) override {
        // Compares against the space left, because position + size could wrap. Of 1000 bytes, 200
        // asked for at 900 fail, as only 100 remain, and nothing is copied.
        if (position > size_ || size_ - position < size) return false;
        if (size != 0) std::memcpy(into, data_ + position, size);
        return true;
    }
    read_outcome read_up_to(std::uint64_t position, std::uint8_t* into, std::size_t size) override {
        // Unlike read_at(), this gives what there is; the check comes first so that the
        // subtraction below cannot wrap.
        if (position >= size_) return {};
        const std::size_t n = std::min(size, size_ - static_cast<std::size_t>(position));
        std::memcpy(into, data_ + position, n);
        return {n, false};
    }
    std::uint64_t size() const override { return size_; }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t position_ = 0;
};

// Lets extraction run its course without touching the disk: images go to a sink that drops them,
// and reopening the firmware gives a second reader over the same bytes.
class discard_store final : public image_store {
  public:
    discard_store(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool is_firmware_file(const char* name) override { return name[0] == 'Z'; }
    byte_source* open_firmware_again() override {
        // emplace() replaces any earlier reader with one at position 0. The pointer returned is
        // good until the next open or close_firmware_again().
        second_.emplace(data_, size_);
        return &*second_;
    }
    // Every image shares this one sink, which the store owns, so the caller must not delete it.
    byte_sink* create_image_file(const char*) override { return &sink_; }
    void close_firmware_again() override { second_.reset(); }
    bool close_image_file() override { return true; }
    void remove_image_file(const char*) override {}

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::optional<memory_source> second_;
    discard_sink sink_;
};

}  // namespace

// No result is compared here: an input fails only if a run crashes or trips a checker.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An exact-size copy, so a read past the input is caught.
    const std::vector<std::uint8_t> bytes(data, data + size);
    const save_mode saves[] = {save_mode::none, save_mode::version_date_time, save_mode::kobrix};
    const detail_level levels[] = {detail_level::summary, detail_level::full,
                                   detail_level::extended};
    // Levels and save modes are paired by index, not crossed: summary saves nothing, full uses
    // version_date_time and extended uses kobrix.
    for (int i = 0; i < 3; ++i) {
        // Built afresh for each pass, since a run uses up the source's sequential position.
        memory_source source(bytes.data(), bytes.size());
        discard_store store(bytes.data(), bytes.size());
        discard_sink console_sink;
        discard_sink log_sink;
        text_writer console(console_sink);
        const run_options options{levels[i], saves[i], true};
        scan_firmware(firmware_run{options, source, console, &log_sink, &store});
    }
    return 0;
}
