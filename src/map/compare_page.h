// The page of a comparison: dumps A and B as bands, one above the other, then each pair
// of images laid out part by part on one scale, A's above B's, every part that differs
// outlined with its first differing block marked, and the fields that differ. It is a
// printer of the comparison's results, handed them as the other printers are, and takes
// the scan's steps for the bands; the records it embeds are those --json gives.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "compare/comparison.h"
#include "io/text_writer.h"
#include "map/input_drawing.h"
#include "map/listing.h"
#include "map/mapped_image.h"
#include "map/pair_section.h"
#include "map/record_keeper.h"
#include "report/json_printer.h"
#include "scan/ordered_scan.h"

namespace zorvane::map {

class compare_page final : public comparison_printer {
  public:
    // `a` and `b`: the dumps as given.
    compare_page(text_writer& out, std::string a, std::string b, const listing_limits& limits = {});

    // Where the error records go, as they would to standard output.
    text_writer& records() { return records_; }
    void take(const scan_step& step, const record_source& source);

    void pair(const pair_comparison& pair) override;
    void only(dump_side side, const compared_image& image) override;
    void summary(const comparison_counts& counts) override;

    // After the comparison: the whole page.
    void finish();

  private:
    struct shown_only {
        mapped_image image;
        std::string name;
        dump_side side;
    };

    std::optional<std::size_t> input_of(dump_side side, const std::string& name) const;

    text_writer& out_;
    std::string paths_[2];
    record_keeper keeper_;
    text_writer records_;
    listing listing_;
    std::vector<input_drawing> inputs_[2];
    input_drawing* current_ = nullptr;
    std::uint64_t pairs_seen_ = 0;
    std::uint64_t only_seen_ = 0;
    std::vector<shown_pair> pairs_;
    std::vector<shown_only> only_;
    std::optional<comparison_counts> counts_;
    std::string line_;
};

}  // namespace zorvane::map
