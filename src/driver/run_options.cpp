// The option word's ten tests, in order, a later hit overwriting an earlier one.
#include "driver/run_options.h"

namespace zorvane {

run_options parse_option_word(std::string_view word) {
    const auto has = [word](std::string_view what) {
        return word.find(what) != std::string_view::npos;
    };
    run_options options;
    if (has("F") || has("f")) options.detail = detail_level::full;
    if (has("F2") || has("f2")) options.detail = detail_level::extended;
    if (has("M") || has("m")) options.tail_log = true;
    if (has("S") || has("s")) options.save = save_mode::version_date_time;
    if (has("SU") || has("su")) options.save = save_mode::kobrix;
    return options;
}

}  // namespace zorvane
