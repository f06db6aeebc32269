#include <gtest/gtest.h>

#include <string>

#include "fixture/firmware_file.h"
#include "output/tail_log.h"
#include "support/memory_io.h"

namespace zorvane {
namespace {

using fixture::header_builder;

TEST(TailLog, TargetIsA64BitPositionAndNeedsSixteenBytes) {
    EXPECT_EQ(tail_position(0x200, 0x8000), std::optional<std::uint64_t>(0x81F0));
    EXPECT_EQ(tail_position(0, 16), std::optional<std::uint64_t>(0));
    EXPECT_EQ(tail_position(0, 15), std::nullopt);
    EXPECT_EQ(tail_position(0, 0), std::nullopt);
    EXPECT_EQ(tail_position(10, 5), std::nullopt);
    // No wrap at 2^32: the sum lies past 4 GiB.
    EXPECT_EQ(tail_position(0xFFFFFF00u, 0x200), std::optional<std::uint64_t>(0x1000000F0ull));
    EXPECT_EQ(tail_position(0x100000000ull, 0xFFFFFFFFu),
              std::optional<std::uint64_t>(0x1FFFFFFEFull));
}

std::string line_for(const header_builder& header, std::uint64_t offset,
                     const fixture::file_bytes& file) {
    testing::memory_source source(file);
    testing::string_sink log;
    {
        text_writer out(log);
        image_record image = decode_image(header_block(header.bytes().data()), offset, file.size());
        image.tail = read_tail(source, offset, image.full_size);
        append_tail_line(out, image);
    }
    return log.text;
}

TEST(TailLog, LineHoldsTheLastSixteenBytesVersionAndDate) {
    const auto header = header_builder().full_size(0x8000).version("S9F07.21");
    fixture::firmware_file file(0x9000);
    file.put(0x200, header);
    const std::uint8_t tail[] = {0x00, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD,
                                 0xEF, 0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x10};
    file.put_bytes(0x81F0, tail, sizeof tail);
    const std::string line = line_for(header, 0x200, file.bytes());
    EXPECT_EQ(line, "000123456789ABCDEFFEDCBA98765410 - S9F07.21 2010-06-25 14:33:12\r\n");
    EXPECT_EQ(line.size(), 63u + 2u);
}

TEST(TailLog, ZeroAndLineFeedVersionBytes) {
    fixture::firmware_file file(0x1000);
    const std::string zero(1, '\0');
    struct {
        const char* what;
        header_builder header;
        std::string version;
    } cases[] = {
        {"eighth character zero is a blank", header_builder().version("ABFCDEF").byte(28, 0),
         "ABFCDEF "},
        {"other zeros as stored", header_builder().version("ABFCDEFG").byte(21, 0).byte(5, 0),
         zero + "BFC" + zero + "EFG"},
        {"a line feed becomes CR LF", header_builder().version("ABF\nDEFG").byte(4, '\n'),
         "ABF\r\nDEFG"},
    };
    for (auto& c : cases) {
        c.header.full_size(0x400);
        const std::string line = line_for(c.header, 0, file.bytes());
        EXPECT_EQ(line, std::string(32, '0') + " - " + c.version + " 2010-06-25 14:33:12\r\n")
            << c.what;
    }
}

TEST(TailLog, NoLineWhenTheTailCannotBeRead) {
    const fixture::file_bytes file(0x1000);
    struct {
        const char* what;
        std::uint64_t offset;
        std::uint32_t full_size;
    } cases[] = {
        {"past the end of the file", 0x200, 0x1000},
        {"one byte short", 0, 0x1001},
        {"image ends before byte 16", 0, 0},
        {"position past 4 GiB", 0x100, 0xFFFFFFFF},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(line_for(header_builder().full_size(c.full_size), c.offset, file), "") << c.what;
    }
    EXPECT_EQ(line_for(header_builder().full_size(0x1000), 0, file).size(), 65u);
}

}  // namespace
}  // namespace zorvane
