// The progress line: when it is drawn, what exactly it writes to draw and erase itself,
// and its text for a range of sizes, rates and times.
#include "report/progress_line.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support/memory_io.h"

namespace zorvane {
namespace {

// Drives a progress_meter with made-up clock values and byte counts, and compares every byte it
// writes to an in-memory sink. Each meter gets a sink, a total and a start time; update takes the
// time now, the bytes scanned and the images found, and erase blanks what shows. The sink is
// declared before its meter in each test because the meter's destructor may still write to it. The
// clock starts at 5000 rather than 0, so a meter that mistook the time now for the time elapsed
// would draw too early.
constexpr std::uint64_t start = 5000;
constexpr std::uint64_t mib = 1024 * 1024;
constexpr std::uint64_t gib = 1024 * mib;
constexpr std::uint64_t tib = 1024 * gib;

std::string spaces(std::size_t n) {
    return std::string(n, ' ');
}

TEST(ProgressLine, QuietForASecondThenAtMostTenTimesASecond) {
    testing::string_sink terminal;
    progress_meter meter(terminal, 10 * mib, start);
    meter.update(start, 0, 0);
    // One millisecond short of the first second, so nothing may be drawn even though the count has
    // moved.
    meter.update(start + 999, mib, 0);
    EXPECT_EQ(terminal.text, "");

    meter.update(start + 1000, mib, 0);
    const std::string first = "\r 10% 1.00 MiB of 10.0 MiB, 1.00 MiB/s, 9 s left, 0 images";
    EXPECT_EQ(terminal.text, first);

    meter.update(start + 1099, 2 * mib, 1);
    EXPECT_EQ(terminal.text, first);

    // Exactly 100 ms after the last draw is enough. 2 MiB in 1.1 s is 1.818 MiB/s, cut to 1.81,
    // while the 4.4 s left for 8 MiB round up to 5. "1 image" is one character shorter than "0
    // images", so one space covers the old last letter.
    meter.update(start + 1100, 2 * mib, 1);
    EXPECT_EQ(terminal.text,
              first + "\r 20% 2.00 MiB of 10.0 MiB, 1.81 MiB/s, 5 s left, 1 image" + spaces(1));
}

TEST(ProgressLine, EraseRemovesExactlyWhatShowsAndNothingElse) {
    testing::string_sink terminal;
    {
        progress_meter meter(terminal, 10 * mib, start);
        meter.erase();
        EXPECT_EQ(terminal.text, "");

        meter.update(start + 2000, 5 * mib, 3);
        const std::string line = " 50% 5.00 MiB of 10.0 MiB, 2.50 MiB/s, 2 s left, 3 images";
        ASSERT_EQ(terminal.text, "\r" + line);
        terminal.text.clear();
        meter.erase();
        EXPECT_EQ(terminal.text, "\r" + spaces(line.size()) + "\r");
        terminal.text.clear();
        // With the line already blanked, a second erase has nothing to remove and must write
        // nothing.
        meter.erase();
        EXPECT_EQ(terminal.text, "");

        // After an erase nothing is left to pad over.
        meter.update(start + 2100, 5 * mib, 3);
        EXPECT_EQ(terminal.text[0], '\r');
        EXPECT_EQ(terminal.text.find("  "), std::string::npos);
        terminal.text.clear();
    }
    // The run's end erases the line too.
    EXPECT_EQ(terminal.text.substr(0, 2), "\r ");
    // A drawn line such as "\r 50%" also starts with a return and a space, so it is the closing
    // return that tells an erase from a draw.
    EXPECT_EQ(terminal.text.back(), '\r');
}

TEST(ProgressLine, AnUnchangedLineIsNotWrittenAgain) {
    // A drive that has not delivered a byte yet: the line stays the same.
    testing::string_sink terminal;
    progress_meter meter(terminal, 100, start);
    meter.update(start + 1000, 0, 0);
    ASSERT_NE(terminal.text, "");
    const std::string once = terminal.text;
    // 500 ms is well past the 100 ms limit, so only the comparison with the line already showing
    // can hold this write back.
    meter.update(start + 1500, 0, 0);
    EXPECT_EQ(terminal.text, once);
}

class failing_sink final : public byte_sink {
  public:
    bool write(const void*, std::size_t) override {
        // Counts attempts, not successes, since every write here reports failure.
        ++writes;
        return false;
    }
    int writes = 0;
};

TEST(ProgressLine, AGoneTerminalIsLeftAlone) {
    failing_sink terminal;
    progress_meter meter(terminal, 100, start);
    meter.update(start + 1000, 10, 0);
    // Due by the clock and with new text, yet the first failed write must have stopped the meter;
    // the erase that follows must not try either.
    meter.update(start + 2000, 20, 0);
    meter.erase();
    EXPECT_EQ(terminal.writes, 1);
}

TEST(ProgressLine, StandardOutputOnTheSameTerminalErasesTheLineFirst) {
    testing::string_sink terminal;
    progress_meter meter(terminal, 100, start);
    progress_erasing_sink out(terminal, &meter);
    meter.update(start + 1000, 50, 0);
    const std::string line = " 50% 50 B of 100 B, 50 B/s, 1 s left, 0 images";
    out.write("report\n", 7);
    // The sink blanks the line and returns to column one before passing its own bytes on, so
    // "report" does not land on the tail of the progress text.
    EXPECT_EQ(terminal.text, "\r" + line + "\r" + spaces(line.size()) + "\rreport\n");
}

struct line_case {
    std::uint64_t total;
    std::uint64_t scanned;
    std::uint64_t elapsed_ms;
    std::uint32_t images;
    const char* line;
};

TEST(ProgressLine, TextForSizesRatesAndTimesLeft) {
    // Sizes and rates are cut, not rounded: 1000 bytes are 0.976 KiB and show as 0.97. Percentages
    // are cut too, so 999 of 1000 stays at 99%, while a count above the total stops at 100%.
    const line_case cases[] = {
        {3 * gib, gib, 10000, 5, " 33% 1.00 GiB of 3.00 GiB, 102 MiB/s, 20 s left, 5 images"},
        {10 * mib, 512 * 1024, 2000, 1, "  5% 512 KiB of 10.0 MiB, 256 KiB/s, 38 s left, 1 image"},
        // 148.5 s left shows as 149 s.
        {100 * mib, mib, 1500, 0, "  1% 1.00 MiB of 100 MiB, 682 KiB/s, 2 min 29 s left, 0 images"},
        {186000000, 1000000, 1000, 0,
         "  0% 976 KiB of 177 MiB, 976 KiB/s, 3 min 05 s left, 0 images"},
        {tib, gib, 4000, 2, "  0% 1.00 GiB of 1.00 TiB, 256 MiB/s, 1 h 08 min left, 2 images"},
        {tib, mib, 10000, 3, "  0% 1.00 MiB of 1.00 TiB, 102 KiB/s, over 99 h left, 3 images"},
        {mib, 0, 1000, 0, "  0% 0 B of 1.00 MiB, 0 B/s, time left unknown, 0 images"},
        {2621440, 2621440, 1250, 7, "100% 2.50 MiB of 2.50 MiB, 2.00 MiB/s, 0 s left, 7 images"},
        // A file that grew while it was scanned.
        {1000, 1500, 1000, 0, "100% 1.46 KiB of 0.97 KiB, 1.46 KiB/s, 0 s left, 0 images"},
        {1000, 999, 1000, 0, " 99% 999 B of 0.97 KiB, 999 B/s, 1 s left, 0 images"},
        {UINT64_MAX, std::uint64_t{1} << 63, 1000, 4294967295u,
         " 50% 8.00 EiB of 15.9 EiB, 8.00 EiB/s, 1 s left, 4294967295 images"},
    };
    for (const line_case& c : cases) {
        testing::string_sink terminal;
        progress_meter meter(terminal, c.total, start);
        // Every elapsed time in the table is at least 1000 ms, so this single update is drawn.
        meter.update(start + c.elapsed_ms, c.scanned, c.images);
        EXPECT_EQ(terminal.text, std::string("\r") + c.line);
        EXPECT_LT(terminal.text.size(), 80u);
    }
}

}  // namespace
}  // namespace zorvane
