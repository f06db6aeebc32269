// The page of a scan, made as the records are: the scripting interface's writer writes
// its records into records(), and take() is handed each step of the scan after it, with
// the values the records were printed from (the file, its images' headers, its fills
// and unreadable runs). Each input's band and table are written to `out` as the input
// ends; finish() adds the summary, the records and the script.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "io/text_writer.h"
#include "map/input_drawing.h"
#include "map/listing.h"
#include "map/mapped_image.h"
#include "map/record_keeper.h"
#include "report/json_printer.h"
#include "scan/ordered_scan.h"

namespace zorvane::map {

class scan_page {
  public:
    scan_page(text_writer& out, const listing_limits& limits = {});

    // Where the records go, for the writer to write them as it would to standard output.
    text_writer& records() { return records_; }

    // `source`: the path and member names the step's records carry. Before the writer
    // takes the step.
    void take(const scan_step& step, const record_source& source);
    // After the writer's summary.
    void finish();

  private:
    void start_file(const planned_file& file, std::uint64_t size, const record_source& source);
    void expect_records(const scan_step& step);

    text_writer& out_;
    record_keeper keeper_;
    text_writer records_;
    listing listing_;
    std::optional<input_drawing> input_;
    std::uint64_t files_ = 0;
    std::uint64_t images_ = 0;
    std::uint64_t drawn_ = 0;
    std::uint64_t undrawn_ = 0;
    std::string not_opened_;  // the list of what could not be scanned
    std::uint64_t not_opened_count_ = 0;
    std::string text_;
};

// How an input is named on the page: its path, and inside a container the member names.
std::string input_name(const record_source& source);

}  // namespace zorvane::map
