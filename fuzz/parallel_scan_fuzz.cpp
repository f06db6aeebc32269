// Fuzzes the parallel scan against the byte-by-byte reference scanner: on any bytes, with
// ranges of any length and any number of threads, the same headers in the same order.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "scan/block_scanner.h"
#include "scan/ordered_scan.h"

namespace {

using namespace zorvane;

// Serves one vector through two independent paths: read() hands it out in sequence and moves
// position_, while read_at() and read_up_to() take their position from the caller and leave
// position_ alone. The reference scanner and the parallel scan each get an instance of their own.
class memory_file final : public byte_source {
  public:
    explicit memory_file(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
    std::size_t read(std::uint8_t* into, std::size_t size) override {
        // position_ grows by no more than what is left, so the subtraction cannot wrap; at the end
        // n is 0.
        const std::size_t n = std::min(size, bytes_.size() - position_);
        if (n != 0) std::memcpy(into, bytes_.data() + position_, n);
        position_ += n;
        return n;
    }
    bool read_at(std::uint64_t position, std::uint8_t* into, std::size_t size) override {
        const read_outcome got = read_up_to(position, into, size);
        return got.bytes == size;
    }
    read_outcome read_up_to(std::uint64_t position, std::uint8_t* into, std::size_t size) override {
        if (position >= bytes_.size()) return {};
        // A read across the end is cut short: with 1000 bytes, 512 asked for at 900 give 100.
        const std::size_t n = std::min<std::size_t>(size, bytes_.size() - position);
        std::memcpy(into, bytes_.data() + position, n);
        return {n, false};
    }
    std::uint64_t size() const override { return bytes_.size(); }

  private:
    // Held by reference, so the vector must outlive each reader of it.
    const std::vector<std::uint8_t>& bytes_;
    std::size_t position_ = 0;
};

class offsets_renderer final : public header_renderer {
  public:
    void render(const found_in_range& found, rendered_texts& into) const override {
        // The raw bytes of each offset are the report, so comparing two strings compares the
        // headers' places and their order at once.
        into.report.append(reinterpret_cast<const char*>(&found.offset), sizeof found.offset);
    }
};

class one_file final : public scan_plan {
  public:
    explicit one_file(std::shared_ptr<positional_reader> file) : file_(std::move(file)) {}
    std::optional<planned_file> next_file() override {
        if (!file_) return std::nullopt;
        // The move empties file_, which makes the next call report the end of the plan.
        planned_file f{"fuzz", std::move(file_), ""};
        return f;
    }

  private:
    std::shared_ptr<positional_reader> file_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    // Ranges of 1 to 7 blocks put range borders at many places; a first byte of 9 gives 3.
    const std::size_t range_blocks = 1 + data[0] % 7;
    const std::size_t threads = data[1] % 4;
    const std::vector<std::uint8_t> bytes(data + 2, data + size);

    std::string expected;
    memory_file sequential(bytes);
    block_scanner reference(sequential, block_size, search_kind::portable);
    // When priming fails, expected stays empty and the parallel scan must find nothing either.
    if (reference.prime()) {
        while (const auto found = reference.next()) {
            expected.append(reinterpret_cast<const char*>(&found->image_offset),
                            sizeof found->image_offset);
        }
    }

    // The scan is declared after the pool, plan and renderer it is given, so it is destroyed
    // before them.
    work_pool pool(threads);
    one_file plan(std::make_shared<memory_file>(bytes));
    const offsets_renderer renderer;
    ordered_scan::settings how;
    how.range_blocks = range_blocks;
    how.slots = 1 + threads;
    ordered_scan scan(plan, renderer, pool, how);
    std::string seen;
    scan_step step;
    for (;;) {
        const auto got = scan.next(step, 1000);
        if (got == ordered_scan::status::finished) break;
        if (got == ordered_scan::status::waiting) continue;
        // The texts are copied before release() gives the step back; a step without a range adds
        // nothing but is released too.
        if (step.range != nullptr) seen += step.texts->report;
        scan.release();
    }
    if (seen != expected) std::abort();
    return 0;
}
