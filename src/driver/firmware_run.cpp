// The main loop and the closing lines of a run.
#include "driver/firmware_run.h"

#include <optional>

#include "output/image_extraction.h"
#include "output/tail_log.h"
#include "report/image_report.h"
#include "scan/block_scanner.h"

namespace zorvane {
namespace {

namespace text {
constexpr const char* read_error = "Read firmware file error - exit\n";
constexpr const char* end_of_file = "End of file - exit\n";
constexpr const char* found = "Found %u firmware images!\n";
constexpr const char* saved = "Saved %u firmware images!\n";
}  // namespace text

// Catalogues of dense dumps run to hundreds of megabytes; large writes halve what the
// file system charges for them.
constexpr std::size_t tail_log_buffer = 256 * 1024;

// Tail bytes usually lie in what the scan has already read; serving them from there
// keeps "m" from reading the file twice.
class held_first_reader final : public positional_reader {
  public:
    held_first_reader(const block_scanner& scanner, positional_reader& file)
        : scanner_(scanner), file_(file) {}
    bool read_at(std::uint64_t position, std::uint8_t* into, std::size_t size) override {
        return scanner_.copy_held(position, into, size) || file_.read_at(position, into, size);
    }

  private:
    const block_scanner& scanner_;
    positional_reader& file_;
};

}  // namespace

run_counts scan_firmware(const firmware_run& run) {
    run_counts counts;
    block_scanner scanner(run.firmware);
    if (!scanner.prime()) {
        run.console.print(text::read_error);
        return counts;
    }
    held_first_reader tail_reader(scanner, run.firmware);
    std::optional<text_writer> log;
    if (run.tail_log != nullptr) log.emplace(*run.tail_log, tail_log_buffer);
    std::optional<image_extractor> extractor;
    if (run.options.save != save_mode::none && run.images != nullptr) {
        extractor.emplace(*run.images, run.console, run.options.save);
    }
    while (const auto found = scanner.next()) {
        ++counts.found;
        write_image_report(run.console, found->block, found->image_offset, run.options.detail);
        if (log) append_tail_line(*log, tail_reader, found->block, found->image_offset);
        if (extractor && extractor->extract(found->block, found->image_offset)) ++counts.saved;
        if (run.flush_each_image) run.console.flush();
    }
    run.console.print(text::end_of_file);
    run.console.print(text::found, counts.found);
    if (counts.saved != 0) run.console.print(text::saved, counts.saved);
    return counts;
}

}  // namespace zorvane
