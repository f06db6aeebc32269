// The comparison for a person: a few lines per pair, the images found on one side only,
// and a closing count.
#pragma once

#include <string>
#include <string_view>

#include "compare/comparison.h"
#include "io/text_writer.h"
#include "report/image_report.h"

namespace zorvane {

class comparison_text final : public comparison_printer {
  public:
    // On a terminal, header text shows its control bytes as "?", so that a dump cannot
    // send escape sequences to it.
    comparison_text(text_writer& out, report_target target) : out_(out), target_(target) {}

    // The two dumps, as the lines that open the output name them.
    void dumps(std::string_view a, std::string_view b);
    void pair(const pair_comparison& pair) override;
    void only(dump_side side, const compared_image& image) override;
    void summary(const comparison_counts& counts) override;

  private:
    void image_place(const compared_image& image);
    void header_text(std::string_view bytes);
    // A part's count of blocks and where the first lies, in the singular for one.
    void counted(const part_result& part, const char* one, const char* many);

    text_writer& out_;
    report_target target_;
    std::string shown_;
};

}  // namespace zorvane
