/*
 * Checks the text that write_extended_description produces for one header block, whose layout
 * depends on the controller number stored in it. Each test sets raw bytes by offset with
 * header_builder and passes the builder to extended(), which copies the block to the heap, runs
 * the writer into a string sink and returns the text. Most tests compare that text as a whole, so
 * a changed label, number base or line order fails them. Nothing is shared between tests, and
 * fields a test leaves alone are expected to print as zero.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "fixture/header_builder.h"
#include "report/extended_description.h"
#include "support/memory_io.h"

namespace zorvane {
namespace {

using fixture::header_builder;

// The block plus the one byte after it, in a buffer of exactly that size, so a read
// past it is caught by the sanitizers.
std::string extended(const header_builder& b, std::uint8_t byte_after = 0) {
    auto bytes = std::make_unique<std::uint8_t[]>(header_block::readable);
    std::copy(b.bytes().begin(), b.bytes().end(), bytes.get());
    // Index 512 is the first byte beyond the 512-byte block. The 5007 layout prints it as its last
    // line, so header_block must be given a buffer that includes it.
    bytes[512] = byte_after;
    testing::string_sink sink;
    {
        // The inner scope destroys the writer before sink.text is read, so text it might still
        // hold until destruction cannot be missed.
        text_writer out(sink);
        write_extended_description(out, header_block(bytes.get()));
    }
    return sink.text;
}

// Flags print as the stored number and are not reduced to 0 or 1: byte 27 holds 2 and the last
// line shows 2.
TEST(ExtendedDescription, Flags5008) {
    EXPECT_EQ(extended(header_builder().controller(5008).byte(31, 1).byte(27, 2)),
              "---\n"
              "0 - use_infoblock\n"
              "0 - have_packetage_infoblock\n"
              "1 - rsa_enable\n"
              "0 - have_expansion_rom\n"
              "0 - infoblock_need_crc\n"
              "0 - have_andes_fpu\n"
              "2 - have_boot_loader_icmm0_exp\n");
}

// Sizes are big-endian while CRCs are little-endian: the bytes 78 56 34 12 at 160 print as
// 12345678. The six CRCs fill 160 to 183 and ten 16-bit values fill 184 to 203, so setting the
// last CRC at 180 and the first and last 16-bit values at 184 and 202 pins both ends of each run.
TEST(ExtendedDescription, Sections5007) {
    const auto b = header_builder()
                       .controller(5007)
                       .be32(125, 0x1000)
                       .be32(131, 0x2000)
                       .boot_size(0x3000)
                       .main_size(0x4000)
                       .full_size(0xB000)
                       .text(160, "\x78\x56\x34\x12")
                       .le32(180, 0xA1B2C3D4)
                       .be16(184, 0x0102)
                       .be16(202, 0xFFFF)
                       .byte(23, 1)
                       .byte(24, 2)
                       .byte(204, 3)
                       .byte(205, 4)
                       .byte(206, 5);
    // all4_size is 0x1000 + 0x2000 + 0x3000 + 0x4000 = 0xA000, or 40960, which leaves 0x1000 of
    // the total 0xB000. The hexadecimal offsets are running sums that start at 0x200, after the
    // header: 0x200, 0x1200, 0x3200, 0x6200, 0xA200. The decimal offsets further down are stored
    // fields, not these sums.
    EXPECT_EQ(extended(b, 0xC8),
              "---\n"
              "12288 - burner_bin_size\n"
              "16384 - fw_bin_size\n"
              "45056 - total_size\n"
              "4096 - boot2_burner_bin_size\n"
              "8192 - boot2_fw_bin_size\n"
              "40960 - all4_size\n"
              "4096 - total_size-all4_size\n"
              "00000200 - boot2_burner_offset\n"
              "00001200 - boot2_offset\n"
              "00003200 - burner_offset\n"
              "00006200 - fw_offset\n"
              "0000A200 - infoblock_offset\n"
              "12345678 - all_bin_crc\n"
              "00000000 - boot2_burner_crc\n"
              "00000000 - boot2_crc\n"
              "00000000 - burner_crc\n"
              "00000000 - fw_crc\n"
              "A1B2C3D4 - infoblock_crc\n"
              "258 - boot2_burner_size\n"
              "0 - boot2_size\n"
              "0 - burner_size\n"
              "0 - fw_size\n"
              "0 - infoblock_size\n"
              "0 - boot2_burner_offset\n"
              "0 - boot2_offset\n"
              "0 - burner_offset\n"
              "0 - fw_offset\n"
              "65535 - infoblock_offset\n"
              "1 - have_packetage_infoblock\n"
              "2 - infoblock_check_crc\n"
              "3 - scramble_enable_bit\n"
              "4 - crc_check_enable_bit\n"
              "5 - dlmc_settings\n"
              "200 - if_rdt_fw\n");
}

TEST(ExtendedDescription, Sums5007WrapModulo2To32) {
    // The total is 0 here, so subtracting 16 gives 2^32 - 16 = 4294967280 and not a negative
    // number.
    const std::string t0 = extended(header_builder().controller(5007).boot_size(16));
    EXPECT_NE(t0.find("16 - all4_size\n4294967280 - total_size-all4_size\n"), std::string::npos);
    // 0xFFFFFF00 + 0x100 + 1 wraps to 1. The offsets wrap as well: 0x200 + 0xFFFFFF00 becomes
    // 0x100, and adding 0x100 gives 0x200.
    const std::string big = extended(
        header_builder().controller(5007).be32(125, 0xFFFFFF00).be32(131, 0x100).boot_size(1));
    EXPECT_NE(big.find("1 - all4_size\n"), std::string::npos);
    EXPECT_NE(big.find("00000100 - boot2_offset\n00000200 - burner_offset\n"), std::string::npos);
}

// Byte 127 holds the number of entries. Entries are 32 bytes long and start at 128, so the second
// one begins at 160 and its offset field, 20 bytes in, is at 180.
TEST(ExtendedDescription, ProjectTableEntries) {
    auto b = header_builder()
                 .controller(5012)
                 .byte(127, 2)
                 .byte(490, 4)
                 .byte(491, 9)
                 .byte(13, 1)
                 .byte(23, 2)
                 .byte(37, 3)
                 .byte(95, 4)
                 .byte(96, 5);
    b.text(128, "ABCDEFGH").text(136, "0001").byte(144, 0x0C).byte(145, 0x01);
    // These six bytes are a 16-bit size and then a 32-bit offset, both little-endian: 0x0200 and
    // 0x1000, printed offset first as 1000(+0200). The explicit length keeps the embedded zeros,
    // which would end a plain literal.
    b.text(146, std::string("\x00\x02\x00\x10\x00\x00", 6)).le32(152, 0xDEADBEEF).byte(156, 7);
    // Zero and control bytes in a version reach the output unchanged, unlike in the FW type line
    // of the other table.
    b.text(160, std::string("V2\0\0\0\0\0\x01", 8)).text(168, "SUB2").le32(180, 0x12345);
    const std::string zero(1, '\0');
    EXPECT_EQ(extended(b),
              "2 - project_binary_count\n"
              "## Version SubV Typ Pri Ofs  Size  CRC    AESind\n"
              "0: ABCDEFGH 0001 0C 01 1000(+0200) DEADBEEF 7\n"
              "1: V2" +
                  zero + zero + zero + zero + zero +
                  "\x01 SUB2 00 00 12345(+0000) 00000000 0\n"
                  "4 9 - ap_version\n"
                  "1 - infoblock_version\n"
                  "2 - have_infoblock\n"
                  "3 - special_test\n"
                  "4 - restote_rut_block\n"
                  "5 - auto_preformat\n");
}

// A count of zero drops the column heading along with the rows. A count of 255 is still printed as
// stored, but the rows stop at 11, because 128 + 12 * 32 = 512 is the end of the block.
TEST(ExtendedDescription, ProjectTableCountZeroAndAboveTwelve) {
    EXPECT_EQ(extended(header_builder().controller(3112)),
              "0 - project_binary_count\n"
              "0 0 - ap_version\n"
              "0 - infoblock_version\n"
              "0 - have_infoblock\n"
              "0 - special_test\n"
              "0 - restote_rut_block\n"
              "0 - auto_preformat\n");
    const std::string all = extended(header_builder().controller(5026).byte(127, 255));
    EXPECT_NE(all.find("255 - project_binary_count\n"), std::string::npos);
    EXPECT_NE(all.find("\n11: "), std::string::npos);
    EXPECT_EQ(all.find("\n12: "), std::string::npos);
}

TEST(ExtendedDescription, FwTypeTable) {
    // The type text at 96 loses its zero bytes, so A, 0, B, 0 prints as AB. In this table size and
    // offset are big-endian 16-bit values at 18 and 22 bytes into the entry.
    auto b = header_builder().controller(3113).text(96, std::string("A\0B\0", 4));
    b.text(128, "FWVER001").text(136, "0100").byte(144, 0x3C).be16(146, 0x0400).be16(150, 0x0020);
    b.text(160, "FWVER002").text(168, "0200").byte(176, 0x05).be16(178, 0x1000).be16(182, 0x0420);
    b.byte(224, 'Z');  // entry 3 is not reached: entry 2 starts with a zero byte
    EXPECT_EQ(extended(b),
              "FW type: AB\n"
              "## Version SubV Typ Ofs  Size\n"
              "0: FWVER001 0100 3C 0020(+0400)\n"
              "1: FWVER002 0200 05 0420(+1000)\n");
}

// Without a zero first byte to stop it, the table ends after four rows. An empty type text gives
// no FW type line, and an empty entry 0 hides the heading and the later entry at 160.
TEST(ExtendedDescription, FwTypeTableFullAndEmpty) {
    auto full = header_builder().controller(5021);
    for (std::size_t i = 0; i < 4; ++i) full.text(128 + 32 * i, "X");
    const std::string text = extended(full);
    EXPECT_EQ(text.find("FW type"), std::string::npos);
    EXPECT_NE(text.find("\n3: X"), std::string::npos);
    EXPECT_EQ(extended(header_builder().controller(3117).text(96, "TLC").byte(160, 'Q')),
              "FW type: TLC\n");
}

TEST(ExtendedDescription, NothingForOtherControllers) {
    for (const std::uint16_t model :
         {std::uint16_t{5000}, std::uint16_t{2251}, std::uint16_t{0}, std::uint16_t{65535}}) {
        // Byte 127 asks for three project entries, so a model wrongly sent to that table would
        // print something.
        EXPECT_EQ(extended(header_builder().controller(model).byte(127, 3)), "") << model;
    }
}

}  // namespace
}  // namespace zorvane
