/*
 * Checks the file name and the length under which an image is saved, both taken from header bytes
 * built in memory. name_of() makes a name in one of the two forms and checks its terminator, and
 * the table test compares both forms for the same header. A second table follows the length from
 * the size fields to the range check that decides whether it is plausible.
 */
#include <gtest/gtest.h>

#include <string>

#include "fixture/header_builder.h"
#include "record/save_name.h"

namespace zorvane {
namespace {

using fixture::header_builder;

std::string name_of(const header_builder& b, save_mode mode) {
    const save_name n = make_save_name(header_block(b.bytes().data()), mode);
    // The size leaves out the terminating NUL, which must sit right behind the name.
    EXPECT_EQ(n.text[n.size], '\0');
    return std::string(n.text, n.size);
}

TEST(SaveName, BothFormsAndEveryUnsafeCharacter) {
    // A zero, control, high or reserved byte becomes an underscore, while a space stays. Each BCD
    // nibble is added to '0', so A gives ':' and is replaced, but B gives ';' and is kept: the
    // year 0x2A1B reads 2_1;.
    struct {
        const char* what;
        header_builder header;
        const char* s_name;
        const char* su_name;
    } cases[] = {
        {"plain", header_builder().version("S9F07.21"), "S9F07.21-20100625-143312.bin",
         "S9F07.21_25062010.bin"},
        {"eighth character zero", header_builder().version("S9F07.2").byte(28, 0),
         "S9F07.2_-20100625-143312.bin", "S9F07.2__25062010.bin"},
        {"zero in the first place", header_builder().version("S9F07.21").byte(21, 0),
         "_9F07.21-20100625-143312.bin", "_9F07.21_25062010.bin"},
        {"path separators", header_builder().version("../..\\ab"), "..F.._ab-20100625-143312.bin",
         "..F.._ab_25062010.bin"},
        {"reserved characters", header_builder().version(":*F?\"<>|"),
         "__F_____-20100625-143312.bin", "__F______25062010.bin"},
        {"control and high bytes",
         header_builder().version("\x01\x7f"
                                  "F\x80\xff\n\t "),
         "__F____ -20100625-143312.bin", "__F____ _25062010.bin"},
        {"BCD nibbles above nine",
         header_builder().version("ABFCDEFG").date(0x2A1B, 0x0C, 0xF0).time(0x3A, 0, 0),
         "ABFCDEFG-2_1;0__0-3_0000.bin", "ABFCDEFG__00_2_1;.bin"},
    };
    for (const auto& c : cases) {
        const std::string s = name_of(c.header, save_mode::version_date_time);
        const std::string su = name_of(c.header, save_mode::kobrix);
        EXPECT_EQ(s, c.s_name) << c.what;
        EXPECT_EQ(su, c.su_name) << c.what;
        // 8 version characters, a dash, 8 date digits, a dash, 6 time digits and ".bin" make 28;
        // without the time and its dash it is 21.
        EXPECT_EQ(s.size(), 28u);
        EXPECT_EQ(su.size(), 21u);
    }
}

TEST(SaveLength, FullSizeComputedLengthAndMainEnd) {
    // The main section counts when it starts below the length so far and ends beyond it: 0x8000 +
    // 0x18000 stretches 0x10000 to 0x20000, but a start at 0x20000 changes nothing. Both limits of
    // the plausible range, 0x10000 and 0x800000, lie outside it.
    struct {
        const char* what;
        header_builder header;
        std::uint32_t length;
        bool plausible;
    } cases[] = {
        {"at the lower edge", header_builder().full_size(0x10000), 0x10000, false},
        {"just above it", header_builder().full_size(0x10001), 0x10001, true},
        {"just below the upper edge", header_builder().full_size(0x7FFFFF), 0x7FFFFF, true},
        {"at the upper edge", header_builder().full_size(0x800000), 0x800000, false},
        {"computed length", header_builder().boot_size(0x1FE00).main_size(0), 0x20000, true},
        {"main section stretches it",
         header_builder().main_start(0x8000).main_size(0x18000).full_size(0x10000), 0x20000, true},
        {"main start not below the length",
         header_builder().main_start(0x20000).main_size(0x18000).full_size(0x10000), 0x10000,
         false},
        {"main end not beyond it",
         header_builder().main_start(0x100).main_size(0x100).full_size(0x10001), 0x10001, true},
        {"absent main start",
         header_builder().main_start(0xCDCDCD).main_size(0x90000).full_size(0x10000), 0x10000,
         false},
    };
    for (const auto& c : cases) {
        const std::uint32_t length = save_length(header_block(c.header.bytes().data()));
        EXPECT_EQ(length, c.length) << c.what;
        EXPECT_EQ(plausible_save_length(length), c.plausible) << c.what;
    }
}

}  // namespace
}  // namespace zorvane
