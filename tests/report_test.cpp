/*
 * Builds firmware headers in memory and compares the text reported for them, either whole or by
 * the lines that matter. The tests share one path: a header_builder supplies the bytes, report()
 * decodes them at a chosen offset, writes them at a chosen detail level and returns the collected
 * text. The cases cover the one-line summary, the full description and the size above which the
 * extended part appears.
 */
#include <gtest/gtest.h>

#include <string>

#include "fixture/header_builder.h"
#include "report/image_report.h"
#include "support/memory_io.h"

namespace zorvane {
namespace {

using fixture::header_builder;

std::string report(const header_builder& b, std::uint64_t offset, detail_level level) {
    testing::string_sink sink;
    {
        // The inner scope ends the writer before sink.text is read, so output it may hold back
        // until its destructor is in the string too.
        text_writer out(sink);
        write_image_report(out, decode_image(header_block(b.bytes().data()), offset, UINT64_MAX),
                           level);
    }
    return sink.text;
}

TEST(SummaryLine, ChoosesTheLengthAndPrintsTheOffsetInHex) {
    // In the first two cases the length is the larger of full size and main start + main size:
    // 0x1000 + 0x2000 = 0x3000 (12288) beats 0x2800 but loses to 0x4000. With full size 0 it is
    // boot size + main size + 512, here 0x100 + 0x300 + 0x200 = 0x600 (1536). Bytes 4 and 28 hold
    // the fourth and eighth version characters.
    struct {
        const char* what;
        header_builder header;
        std::string line;
    } cases[] = {
        {"main_end larger than full size",
         header_builder().main_start(0x1000).main_size(0x2000).full_size(0x2800),
         "AAF01234 2010-06-25 14:33:12 12288 0x2BC\n"},
        {"full size larger than main_end",
         header_builder().main_start(0x1000).main_size(0x2000).full_size(0x4000),
         "AAF01234 2010-06-25 14:33:12 16384 0x2BC\n"},
        {"computed length when full size is 0",
         header_builder().main_start(0xCDCDCD).boot_size(0x100).main_size(0x300),
         "AAF01234 2010-06-25 14:33:12 1536 0x2BC\n"},
        {"full size alone", header_builder().full_size(0x10000),
         "AAF01234 2010-06-25 14:33:12 65536 0x2BC\n"},
        {"zero version bytes shown as blanks",
         header_builder().version("ABFCDEFG").byte(4, 0).byte(28, 0).full_size(1),
         "ABF DEF  2010-06-25 14:33:12 1 0x2BC\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(report(c.header, 0x2BC, detail_level::summary), c.line) << c.what;
    }
}

// The offset needs nine hex digits, so a cut to 32 bits would show up as 0x234567AB.
TEST(SummaryLine, PrintsOffsetsBeyond4GiBInFull) {
    EXPECT_EQ(report(header_builder().full_size(5), 0x1234567ABull, detail_level::summary),
              "AAF01234 2010-06-25 14:33:12 5 0x1234567AB\n");
}

TEST(FullDescription, WithMainStart) {
    const auto b = header_builder()
                       .controller(5007)
                       .boot_size(0x100)
                       .boot_cs16(0x0A, 0xB0)
                       .main_start(0x1000)
                       .main_size(0x2000)
                       .main_cs16(0xFF, 0x01)
                       .full_size(0x2800);
    EXPECT_EQ(report(b, 0x2BC, detail_level::full),
              "--------------------\n"
              "Offset    : 2BC\n"
              "Controller: PS5007\n"
              "Version   : AAF01234\n"
              "boot size : 256 [0x100]\n"
              "boot cs16 : 0AB0\n"
              "main start: 4096 [0x1000]\n"
              "main size : 8192 [0x2000]\n"
              "main cs16 : FF01\n"
              "full size : 10240 [0x2800] (12288 [0x3000])\n"
              "Date/time : 2010-06-25 14:33:12\n");
}

TEST(FullDescription, FullSizeLineForms) {
    // The parentheses appear when the length in use differs from the stored full size, as with 0
    // against 1536. A main start of 0xCDCDCD counts as absent and its line is left out.
    struct {
        const char* what;
        header_builder header;
        const char* line;
    } cases[] = {
        {"computed length", header_builder().boot_size(0x100).main_size(0x300),
         "full size : 0 [0x0] (1536 [0x600])\n"},
        {"stored full size", header_builder().full_size(0x10000), "full size : 65536 [0x10000]\n"},
        {"absent main start", header_builder().main_start(0xCDCDCD).full_size(0x20),
         "full size : 32 [0x20]\n"},
    };
    for (const auto& c : cases) {
        const std::string text = report(c.header, 0, detail_level::full);
        EXPECT_NE(text.find(c.line), std::string::npos) << c.what << "\n" << text;
        EXPECT_EQ(text.find("main start"), std::string::npos) << c.what;
    }
}

// Four digits are a minimum: 7 is padded to 0007, while 65535 keeps all five.
TEST(FullDescription, ControllerAlwaysHasFourDigits) {
    for (const auto& [model, line] :
         {std::pair<std::uint16_t, const char*>{7, "Controller: PS0007\n"},
          {5007, "Controller: PS5007\n"},
          {65535, "Controller: PS65535\n"}}) {
        const std::string text = report(header_builder().controller(model), 0, detail_level::full);
        EXPECT_NE(text.find(line), std::string::npos) << text;
    }
}

TEST(FullDescription, ExtendedOnlyAboveFullSize1536) {
    // Both sizes are set on copies of this header, so the reports differ just by full size: 1536
    // is still too small for the "---" part and 1537 is enough.
    const auto b = header_builder().controller(5008).byte(31, 1);
    const std::string at_1536 =
        report(header_builder(b).full_size(1536), 0, detail_level::extended);
    EXPECT_EQ(at_1536.find("\n---\n"), std::string::npos);
    const std::string at_1537 =
        report(header_builder(b).full_size(1537), 0, detail_level::extended);
    EXPECT_NE(at_1537.find("Date/time : 2010-06-25 14:33:12\n---\n"), std::string::npos);
    const std::string plain_f = report(header_builder(b).full_size(1537), 0, detail_level::full);
    EXPECT_EQ(plain_f.find("\n---\n"), std::string::npos);
}

}  // namespace
}  // namespace zorvane
