// One run over one firmware file: scan, then for each header the report, the tail line
// and the extraction, then the closing counts. Everything outside comes in through
// interfaces, so tests and fuzzers run it on memory.
#pragma once

#include <cstdint>

#include "driver/run_options.h"
#include "io/byte_sink.h"
#include "io/byte_source.h"
#include "io/image_store.h"
#include "io/text_writer.h"

namespace zorvane {

struct firmware_run {
    run_options options;
    byte_source& firmware;
    text_writer& console;
    byte_sink* tail_log = nullptr;  // null when not asked for or "fw_last.txt" did not open
    image_store* images = nullptr;  // needed when options.save asks for extraction
    bool flush_each_image = false;  // for a console someone is watching
};

struct run_counts {
    std::uint32_t found = 0;
    std::uint32_t saved = 0;
};

// Prints from the first scan read on; the banner and "Firmware file" line come first.
run_counts scan_firmware(const firmware_run& run);

}  // namespace zorvane
