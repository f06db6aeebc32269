// Headers with every field at its extremes, and files past 4 GiB.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "driver/firmware_run.h"
#include "fixture/firmware_file.h"
#include "support/memory_io.h"
#include "support/run_tool.h"

namespace zorvane {
namespace {

using fixture::firmware_file;
using fixture::header_builder;

// The whole run with "f2ms" on an exact-size copy of the file, so any read outside the
// input shows under the sanitizers.
std::string run_everything(const fixture::file_bytes& file, std::string* log_out = nullptr) {
    const fixture::file_bytes exact(file);
    testing::memory_source source(exact);
    testing::string_sink console;
    testing::string_sink log;
    testing::memory_store store(exact, "firmware.bin");
    {
        // The writer lives only inside this block, so anything it still puts out when destroyed is
        // in the console text before that is read.
        text_writer out(console);
        scan_firmware(firmware_run{parse_option_word("f2ms"), source, out, &log, &store});
    }
    if (log_out != nullptr) *log_out = log.text;
    return console.text;
}

// Each header goes into a file of its own, and one telling piece of the output is looked for. The
// wrapped figures follow from 32-bit sums: 0xFFFFFFFF + 1 is 0, plus 512 gives 512, and 0xFFFFFF +
// 0xFFFFFFFF leaves 0xFFFFFE, or 16777214. Version bytes are given with an explicit length because
// the first is zero, and the literal is split after \x1f because the F that follows would
// otherwise be read as another hex digit.
TEST(HostileInput, FieldsAtTheirExtremes) {
    struct {
        const char* what;
        header_builder header;
        // Every offset in the table is odd, so no header starts at an aligned address. 1023 is 512
        // + 511, which puts the first signature byte at the very end of a 512-byte block.
        std::size_t offset;
        std::size_t file_size;
        std::string expected;  // a piece of the console output
    } cases[] = {
        {"every size at its maximum",
         header_builder()
             .controller(5007)
             .boot_size(0xFFFFFFFF)
             .main_size(0xFFFFFFFF)
             .full_size(0xFFFFFFFF),
         3, 2048, "full size : 4294967295 [0xFFFFFFFF]\n"},
        {"computed length wraps", header_builder().boot_size(0xFFFFFFFF).main_size(1), 5, 2048,
         "full size : 0 [0x0] (512 [0x200])\n"},
        {"main end wraps", header_builder().main_start(0xFFFFFF).main_size(0xFFFFFFFF).full_size(1),
         7, 2048, "full size : 1 [0x1] (16777214 [0xFFFFFE])\n"},
        {"absent main start", header_builder().main_start(0xCDCDCD).full_size(0x10001), 9, 0x20000,
         "full size : 65537 [0x10001]\nDate/time"},
        {"table count 255", header_builder().controller(5016).byte(127, 255).full_size(0x700), 1,
         2048, "255 - project_binary_count\n"},
        {"FW type table full",
         header_builder()
             .controller(5019)
             .text(128, "A")
             .text(160, "B")
             .text(192, "C")
             .text(224, "D")
             .full_size(0x700),
         11, 2048, "3: D"},
        {"signature at p 511 of the next-to-last block", header_builder().full_size(0x20), 1023,
         2048, "Offset    : 3FF\n"},
        {"every version byte class",
         header_builder()
             .version(std::string("\0\x1f"
                                  "F/\x80\xff\\\n",
                                  8))
             .full_size(0x10001),
         13, 0x20000, "Save: __F_____-20100625-143312.bin\n"},
    };
    for (const auto& c : cases) {
        firmware_file file(c.file_size, 77);
        file.put(c.offset, c.header);
        const std::string out = run_everything(file.finish());
        EXPECT_NE(out.find(c.expected), std::string::npos) << c.what << "\n" << out;
        // An extreme size must neither hide the image nor make the scan count it twice.
        EXPECT_NE(out.find("Found 1 firmware images!\n"), std::string::npos) << c.what;
    }
}

TEST(HostileInput, VersionBytesReachTheLogAsStoredButLineFeeds) {
    firmware_file file(4096, 0);
    file.put(0, header_builder()
                    .version(std::string("\0\x1f"
                                         "F/\x80\xff\\\n",
                                         8))
                    .full_size(0x400));
    std::string log;
    run_everything(file.bytes(), &log);
    // The 32 zeros are sixteen zero bytes in hex, the tail of the image. Seven of the eight
    // version bytes come out unchanged. The eighth, a line feed, appears as CR LF, which is why
    // the date starts on a new line.
    EXPECT_EQ(log, std::string(32, '0') + " - " +
                       std::string("\0\x1f"
                                   "F/\x80\xff\\",
                                   7) +
                       "\r\n 2010-06-25 14:33:12\r\n");
}

// A sparse file of 5 GiB with images before and after the 4 GiB mark: true offsets in
// the report, the log and the saved images.
TEST(HugeFile, ImagesPast4GiBAtTheirTrueOffsets) {
    testing::temp_dir dir;
    const std::string path = dir.file("huge.bin");
    constexpr std::uint64_t size = 5ull << 30;
    constexpr std::uint64_t below = 0x12345;
    // This is 0x2BD past 4 GiB, so an offset cut to 32 bits would show up as 0x2BD.
    constexpr std::uint64_t above = 0x1000002BDull;
    // The file ends at 0x140000000, 1535 bytes after this offset, so the 1024-byte image fits with
    // 511 bytes to spare.
    constexpr std::uint64_t last = 0x13FFFFA01ull;
    {
        // The stream is closed at the end of this block. The size check and the tool below need
        // that, since buffered bytes would otherwise not be in the file yet.
        std::ofstream out(path, std::ios::binary);
        // Seeking past what has been written leaves a gap that reads as zeros, so only the
        // headers, the tails and the last byte are really written.
        const auto put = [&out](std::uint64_t at, const void* bytes, std::size_t n) {
            out.seekp(static_cast<std::streamoff>(at));
            out.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(n));
        };
        const auto header = [&put](std::uint64_t at, const char* version, std::uint32_t full) {
            const auto h = header_builder().version(version).full_size(full);
            put(at, h.bytes().data(), h.bytes().size());
            char tail[16];
            // The tail is the image's own offset, twice, low byte first. i % 8 keeps the shift at
            // 56 or below: for 0x12345 the bytes are 45 23 01 and five zeros, then the same again.
            // Each tail therefore tells which image it was read from.
            for (int i = 0; i < 16; ++i) tail[i] = static_cast<char>(at >> (i % 8 * 8));
            // Starting 16 bytes before the end makes the tail the last bytes of the image, where
            // the log takes its hex digits from.
            put(at + full - 16, tail, sizeof tail);
        };
        header(below, "LOWIMG01", 0x10400);
        header(above, "HIGHIMG1", 0x10800);
        header(last, "LASTIMG1", 0x400);
        // One byte written at size - 1 stretches the file to its full 5 GiB.
        out.seekp(static_cast<std::streamoff>(size - 1));
        out.put('\0');
    }
    ASSERT_EQ(std::filesystem::file_size(path), size);
    const auto r = testing::run_tool(dir.path(), {"huge.bin", "ms"});
    // The third character comes out as F whatever was given, so LOWIMG01 is expected as LOFIMG01.
    // The sizes are the full sizes in decimal: 0x10400 is 66560. The last image, of 1024 bytes, is
    // reported and counted but skipped when saving, hence three found and two saved.
    EXPECT_NE(r.out.find(testing::host_lines("LOFIMG01 2010-06-25 14:33:12 66560 0x12345\n"
                                             "Save: LOFIMG01-20100625-143312.bin\n"
                                             "HIFHIMG1 2010-06-25 14:33:12 67584 0x1000002BD\n"
                                             "Save: HIFHIMG1-20100625-143312.bin\n"
                                             "LAFTIMG1 2010-06-25 14:33:12 1024 0x13FFFFA01\n"
                                             "Skip: LAFTIMG1-20100625-143312.bin\n"
                                             "End of file - exit\n"
                                             "Found 3 firmware images!\n"
                                             "Saved 2 firmware images!\n")),
              std::string::npos)
        << r.out;
    // Each entry starts with the 16 tail bytes in hex. In the second one, BD020000 is followed by
    // 01, the part of the offset above 32 bits.
    EXPECT_EQ(dir.read("fw_last.txt"),
              "452301000000000045230100000000"
              "00 - LOFIMG01 2010-06-25 14:33:12\r\n"
              "BD02000001000000BD020000010000"
              "00 - HIFHIMG1 2010-06-25 14:33:12\r\n"
              "01FAFF3F0100000001FAFF3F010000"
              "00 - LAFTIMG1 2010-06-25 14:33:12\r\n");
    const std::string high = dir.read("HIFHIMG1-20100625-143312.bin");
    ASSERT_EQ(high.size(), 0x10800u);
    EXPECT_EQ(high.substr(0, 2), "PS");
    // The fifth byte, 01, shows that the copy came from beyond 4 GiB. Reading at 0x2BD instead
    // would have given zeros from the gap before the first image. The length is explicit because
    // the text contains zero bytes.
    EXPECT_EQ(high.substr(0x10800 - 16, 5), std::string("\xBD\x02\x00\x00\x01", 5));
}

}  // namespace
}  // namespace zorvane
