/*
 * Checks how the fields of a firmware header are decoded from raw bytes: numbers in both byte
 * orders, lengths, dates and version text. Nearly every test fills a header_builder, hands the
 * address of its bytes to a header_block and compares what the block's accessors return. The block
 * gets a bare pointer, so the builder stays alive beside it for as long as the block is used. The
 * BCD test calls its conversion function directly.
 */
#include <gtest/gtest.h>

#include <string>

#include "fixture/header_builder.h"
#include "scan/header_block.h"

namespace zorvane {
namespace {

using fixture::header_builder;

// Takes the length from the view rather than looking for a terminator, so zero bytes inside a
// version survive and can be compared.
std::string as_string(const version_text& v) {
    return std::string(v.data(), v.size());
}

TEST(HeaderBlock, ReadsEachByteOrderFromUnalignedBytes) {
    header_builder b;
    // The five bytes fill offsets 41 to 45. The odd start makes the wider reads unaligned, and the
    // fifth byte lets be32 be read again one byte further on, at 42.
    b.text(41, std::string("\x12\x34\x56\x78\x9A", 5));
    const header_block h(b.bytes().data());
    EXPECT_EQ(h.be16(41), 0x1234u);
    EXPECT_EQ(h.be24(41), 0x123456u);
    EXPECT_EQ(h.be32(41), 0x12345678u);
    EXPECT_EQ(h.be32(42), 0x3456789Au);
    EXPECT_EQ(h.le16(41), 0x3412u);
    EXPECT_EQ(h.le32(41), 0x78563412u);
}

TEST(HeaderBlock, MainStartCdcdcdMeansAbsent) {
    struct {
        std::uint32_t stored;
        std::uint32_t main_start;
    } cases[] = {{0xCDCDCD, 0}, {0x001000, 4096}, {0xCDCDCE, 0xCDCDCE}, {0, 0}};
    for (const auto& c : cases) {
        header_builder b;
        b.main_start(c.stored).main_size(0x100);
        const header_block h(b.bytes().data());
        EXPECT_EQ(h.main_start(), c.main_start) << std::hex << c.stored;
        EXPECT_EQ(h.main_end(), c.main_start + 0x100u);
    }
}

TEST(HeaderBlock, DerivedLengthsWrapAt32Bits) {
    header_builder b;
    b.boot_size(0xFFFFFF00).main_size(0x100).main_start(0xFFFFFF).full_size(7);
    const header_block h(b.bytes().data());
    // 0xFFFFFF00 + 0x100 is 2^32, which wraps to 0 and leaves just the 512 added to the two sizes.
    // The stored full size of 7 plays no part.
    EXPECT_EQ(h.computed_length(), 512u);
    b.main_size(0xFFFFFFFF);
    // 0xFFFFFF + 0xFFFFFFFF = 0x100FFFFFE, and dropping the carry out of 32 bits leaves 0xFFFFFE.
    EXPECT_EQ(header_block(b.bytes().data()).main_end(), 0xFFFFFEu);
}

TEST(HeaderBlock, BcdDigitsAreNibblesPlusZeroUnchecked) {
    struct {
        std::uint8_t value;
        const char* digits;
    } cases[] = {{0x20, "20"}, {0x09, "09"}, {0x1A, "1:"}, {0xA0, ":0"},
                 {0xFF, "??"}, {0xBC, ";<"}, {0xDE, "=>"}};
    // Each nibble is added to '0' (0x30), so A to F run on into the characters after '9': 0x1A
    // gives '1' and 0x3A, which is ':'.
    for (const auto& c : cases) {
        const auto d = bcd_digits(c.value);
        EXPECT_EQ(std::string(d.data(), 2), c.digits) << int{c.value};
    }
}

TEST(HeaderBlock, DateAndTimeDigits) {
    header_builder b;
    b.date(0x2010, 0x06, 0x25).time(0x14, 0x33, 0x12);
    const header_block h(b.bytes().data());
    EXPECT_EQ(std::string(h.date().data(), 8), "20100625");
    EXPECT_EQ(std::string(h.time().data(), 6), "143312");
}

TEST(HeaderBlock, VersionRenderingsTreatZeroBytesDifferently) {
    // Built by count, because a string made from the literal "\0" would be empty.
    const std::string zero(1, '\0');
    struct {
        const char* what;
        std::size_t zero_at;  // header offset set to zero
        std::string report, tail_log, file_name;
    } cases[] = {
        {"none", 0, "ABFCDEFG", "ABFCDEFG", "ABFCDEFG"},
        {"char 8", 28, "ABFCDEF ", "ABFCDEF ", "ABFCDEF" + zero},
        {"char 4", 4, "ABF DEFG", "ABF" + zero + "DEFG", "ABF" + zero + "DEFG"},
        {"char 7", 20, "ABFCDE G", "ABFCDE" + zero + "G", "ABFCDE" + zero + "G"},
        {"char 1", 21, zero + "BFCDEFG", zero + "BFCDEFG", zero + "BFCDEFG"},
    };
    // The characters lie scattered in the header, so each case zeroes the offset that holds one of
    // them. The report turns a zero into a space at characters 4, 7 and 8 but keeps it at 1, the
    // tail log does so at character 8 alone, and the file name keeps every zero tried here.
    for (const auto& c : cases) {
        header_builder b;
        b.version("ABFCDEFG");
        // 0 stands for "change nothing", so this table cannot zero the byte at offset 0.
        if (c.zero_at != 0) b.byte(c.zero_at, 0);
        const header_block h(b.bytes().data());
        EXPECT_EQ(as_string(h.version(version_rendering::report)), c.report) << c.what;
        EXPECT_EQ(as_string(h.version(version_rendering::tail_log)), c.tail_log) << c.what;
        EXPECT_EQ(as_string(h.version(version_rendering::file_name)), c.file_name) << c.what;
    }
}

}  // namespace
}  // namespace zorvane
