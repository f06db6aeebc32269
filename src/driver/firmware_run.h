// One run over one firmware file: scan, then for each header the report, the tail line
// and the extraction, then the closing counts. Everything outside comes in through
// interfaces, so tests and fuzzers run it on memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "driver/run_options.h"
#include "io/byte_sink.h"
#include "io/byte_source.h"
#include "io/image_store.h"
#include "io/interruption.h"
#include "io/text_writer.h"
#include "scan/stream_spool.h"
#include "scan/work_pool.h"

namespace zorvane {

// What a run tells the person watching, and asks them: progress and interrupts.
class run_observer : public interruption {
  public:
    // Called as the scan moves on, and while it waits for slow reads.
    virtual void scanned(std::uint64_t bytes, std::uint64_t total, std::uint32_t images) = 0;
};

struct firmware_run {
    run_options options;
    positional_reader& firmware;
    text_writer& console;
    byte_sink* tail_log = nullptr;  // null when not asked for or "fw_last.txt" did not open
    image_store* images = nullptr;  // needed when options.save asks for extraction
    // More stores of the same file system: with two or more, images are saved several at
    // a time, one copying thread per store.
    std::vector<image_store*> copy_stores{};
    bool flush_each_image = false;     // for a console someone is watching
    bool console_is_terminal = false;  // header text then shows no control characters
    work_pool* pool = nullptr;         // null: the whole run on this thread
    run_observer* observer = nullptr;
    // Set when `firmware` is this stream, read front to back as it arrives.
    stream_spool* stream = nullptr;
    // For tests: ranges this many blocks long, and the pool used whatever the file size.
    std::size_t test_range_blocks = 0;
};

// waiting_lost: a stream's log lines that waited for its later bytes could not be held
// (the temporary file failed, or memory was refused); `waiting_failure` says where and why.
enum class run_end { finished, short_file, console_failed, interrupted, waiting_lost };

struct run_counts {
    std::uint32_t found = 0;
    std::uint32_t saved = 0;
    std::uint32_t unreadable_runs = 0;  // "Read firmware file error at %X - skip" lines
    run_end end = run_end::finished;
    std::string waiting_failure;
};

// Files smaller than this are scanned on the calling thread alone: starting the workers
// costs about 2.5 ms, which the parallel scan only wins back from about 32 MiB on
// (measured on 15 cores: 16 MiB took 3.6 ms alone and 4.6 ms with the workers, 32 MiB
// 5.7 ms either way, 64 MiB 10.8 ms alone and 6.6 ms with them).
inline constexpr std::uint64_t parallel_scan_threshold = 32u * 1024 * 1024;

// How a stream must be held for a classic run on `workers` threads (and, for tests, the
// run's test_range_blocks).
spool_geometry classic_stream_geometry(std::size_t workers, const run_options& options,
                                       std::size_t test_range_blocks = 0);

// Prints from the first scan read on; the banner and "Firmware file" line come first.
run_counts scan_firmware(const firmware_run& run);

}  // namespace zorvane
