// What the option word asks for.
#pragma once

#include <string_view>

#include "record/save_name.h"
#include "report/image_report.h"

namespace zorvane {

struct run_options {
    detail_level detail = detail_level::summary;
    save_mode save = save_mode::none;
    bool tail_log = false;
};

// Letters count anywhere in the word. "F2"/"f2" beat "F"/"f", "SU"/"su" beat "S"/"s";
// a mixed-case pair such as "Su" is just its two letters.
run_options parse_option_word(std::string_view word);

}  // namespace zorvane
