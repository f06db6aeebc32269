/*
 * Feeds option words to parse_option_word and checks the detail level, save mode and tail log flag
 * each one yields.
 */
#include <gtest/gtest.h>

#include "driver/run_options.h"

namespace zorvane {
namespace {

TEST(OptionWord, EachLetterAnywhereInTheWord) {
    // Case is ignored and unknown letters are skipped. Order matters within a pair: "f2" gives
    // extended, but "2f" only full. An "s" directly followed by "u" selects kobrix, so "sum" gives
    // kobrix plus the tail log, while "f2ms" keeps version_date_time. A "u" without an "s", as in
    // "full", saves nothing. In "F_f2_su_M" the later "f2" outranks the lone "F".
    struct {
        const char* word;
        detail_level detail;
        save_mode save;
        bool tail_log;
    } cases[] = {
        {"", detail_level::summary, save_mode::none, false},
        {"x", detail_level::summary, save_mode::none, false},
        {"f", detail_level::full, save_mode::none, false},
        {"F", detail_level::full, save_mode::none, false},
        {"full", detail_level::full, save_mode::none, false},
        {"f2", detail_level::extended, save_mode::none, false},
        {"F2", detail_level::extended, save_mode::none, false},
        {"2f", detail_level::full, save_mode::none, false},
        {"f2s", detail_level::extended, save_mode::version_date_time, false},
        {"sum", detail_level::summary, save_mode::kobrix, true},
        {"Su", detail_level::summary, save_mode::version_date_time, false},
        {"sU", detail_level::summary, save_mode::version_date_time, false},
        {"SU", detail_level::summary, save_mode::kobrix, false},
        {"M", detail_level::summary, save_mode::none, true},
        {"xyzm", detail_level::summary, save_mode::none, true},
        {"f2ms", detail_level::extended, save_mode::version_date_time, true},
        {"F_f2_su_M", detail_level::extended, save_mode::kobrix, true},
    };
    for (const auto& c : cases) {
        const run_options o = parse_option_word(c.word);
        // The word is printed on failure to tell which row broke.
        EXPECT_EQ(o.detail, c.detail) << c.word;
        EXPECT_EQ(o.save, c.save) << c.word;
        EXPECT_EQ(o.tail_log, c.tail_log) << c.word;
    }
}

}  // namespace
}  // namespace zorvane
