// What the first bytes of some data make it: a table of the signatures, strong and weak,
// and of the dumps that only look like them.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "unpack/container_signature.h"
#include "unpack/cpio_name_guard.h"
#include "unpack/decoder_memory.h"

namespace zorvane {
namespace {

using bytes = std::vector<std::uint8_t>;

// `text` is laid over a background of `fill`, and the buffer grows when offset plus text is larger
// than `size`. The default 0xA5 is not zero, so bytes after a signature do not pass for empty
// fields. A plain literal passed as `text` ends at its first NUL, so signatures containing zeros
// have to come as std::string with an explicit length.
bytes at(std::size_t offset, const std::string& text, std::size_t size = 1024,
         std::uint8_t fill = 0xA5) {
    bytes b(std::max(size, offset + text.size()), fill);
    std::memcpy(b.data() + offset, text.data(), text.size());
    return b;
}

// A v7 tar header (no "ustar") naming `name`, with its checksum right or off by one.
bytes old_tar(const std::string& name, bool right) {
    bytes b(1024, 0);
    std::memcpy(b.data(), name.data(), name.size());
    std::memcpy(b.data() + 100, "0000644", 7);
    std::memcpy(b.data() + 124, "00000000012", 11);
    // A tar checksum counts its own eight bytes, 148 to 155, as spaces. Their 256 goes in first,
    // and the loop then adds zero for those positions.
    std::uint32_t sum = 8 * ' ';
    for (std::size_t i = 0; i < 512; ++i) sum += i >= 148 && i < 156 ? 0 : b[i];
    if (!right) ++sum;
    // Six octal digits and the NUL fill bytes 148 to 154, and the space set next completes the
    // field. For "fw.bin" the sum is 1717, written as "003265".
    std::snprintf(reinterpret_cast<char*>(b.data() + 148), 8, "%06o", sum);
    b[155] = ' ';
    return b;
}

// A binary cpio header in little-endian order naming "fw.bin".
bytes binary_cpio(std::uint16_t mode, std::uint16_t name_size) {
    bytes b(512, 0x41);
    // Thirteen 16-bit words make the 26-byte header. `mode` is word 3, and `name_size` is word 10
    // and counts the name's closing NUL, so 7 fits "fw.bin" while 5 ends on the 'i'.
    const std::uint16_t words[] = {0x71C7, 1, 2, mode, 0, 0, 1, 0, 0, 0, name_size, 0, 12};
    for (std::size_t i = 0; i < 13; ++i) {
        b[2 * i] = static_cast<std::uint8_t>(words[i]);
        b[2 * i + 1] = static_cast<std::uint8_t>(words[i] >> 8);
    }
    // Seven bytes, so that the NUL is copied too; the 0x41 background would not end the name.
    std::memcpy(b.data() + 26, "fw.bin", 7);
    return b;
}

// `strong` is the expected confidence. It is false for the formats recognised by plausible fields,
// such as old tar, binary cpio and lzma-alone, and also wherever the format is none.
struct sign_case {
    const char* what;
    bytes data;
    container_format format;
    bool strong;
};

TEST(ContainerSignature, TellsContainersFromDumpsThatLookLikeThem) {
    // Properties byte 0x5D, a little-endian dictionary size of 0x00800000 (8 MiB), eight 0xFF
    // bytes for an unknown unpacked size, then the zero that starts the range-coded data.
    const bytes lzma_header = {0x5D, 0,    0,    0x80, 0,    0xFF, 0xFF, 0xFF,
                               0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0,    0x41, 0x42};
    bytes lzma_empty = lzma_header;
    // Bytes 5 to 12 hold the unpacked size. Zero there declares an empty stream, which is expected
    // to count as no container.
    std::fill(lzma_empty.begin() + 5, lzma_empty.begin() + 13, 0);
    const sign_case cases[] = {
        {"gzip", at(0, std::string("\x1F\x8B\x08\x00", 4)), container_format::gzip, true},
        {"gzip, reserved flag", at(0, "\x1F\x8B\x08\xE0"), container_format::none, false},
        {"bzip2", at(0, "BZh91AY&SY"), container_format::bzip2, true},
        {"bzip2 without a block", at(0, "BZh9garbage"), container_format::none, false},
        {"xz",
         at(0, std::string("\xFD"
                           "7zXZ\0",
                           6)),
         container_format::xz, true},
        {"zstd", at(0, "\x28\xB5\x2F\xFD"), container_format::zstd, true},
        {"lz4", at(0, "\x04\x22\x4D\x18"), container_format::lz4, true},
        {"zip", at(0, "PK\x03\x04"), container_format::zip, true},
        {"7z", at(0, "7z\xBC\xAF\x27\x1C"), container_format::seven_zip, true},
        {"rar", at(0, std::string("Rar!\x1A\x07\x00", 7)), container_format::rar, true},
        {"cab", at(0, std::string("MSCF\0\0\0\0", 8)), container_format::cab, true},
        {"ar", at(0, "!<arch>\n"), container_format::ar, true},
        {"ustar", at(257, "ustar"), container_format::tar, true},
        {"ASCII cpio", at(0, "070701"), container_format::cpio, true},
        {"ISO 9660", at(32769, "CD001", 40000), container_format::iso9660, true},
        {"ISO 9660 signature too early", at(1, "CD001"), container_format::none, false},
        {"old tar", old_tar("fw.bin", true), container_format::tar, false},
        {"old tar, wrong checksum", old_tar("fw.bin", false), container_format::none, false},
        {"old tar, no name", old_tar("", true), container_format::none, false},
        {"zero block", bytes(1024, 0), container_format::none, false},
        {"0xFF block", bytes(1024, 0xFF), container_format::none, false},
        {"binary cpio", binary_cpio(0100644, 7), container_format::cpio, false},
        {"binary cpio magic alone", at(0, "\xC7\x71"), container_format::none, false},
        {"binary cpio, no file type", binary_cpio(0644, 7), container_format::none, false},
        {"binary cpio, name cut", binary_cpio(0100644, 5), container_format::none, false},
        {"lzma-alone", lzma_header, container_format::lzma, false},
        {"lzma-alone of nothing", lzma_empty, container_format::none, false},
        {"lzma look-alike", at(0, std::string("\x5D\x00\x00\x80\x00", 5)), container_format::none,
         false},
        {"empty", bytes(), container_format::none, false},
    };
    for (const sign_case& c : cases) {
        const container_sign sign = identify_container(c.data.data(), c.data.size());
        EXPECT_EQ(sign.format, c.format) << c.what;
        EXPECT_EQ(sign.strong, c.strong) << c.what;
    }
}

// A newc header claiming a name of `name_size` (8 hex digits).
std::string newc(const std::string& name_size) {
    std::string header = "070701";
    // Thirteen fields of eight digits after the six-byte magic give the 110 bytes of a header;
    // field 11 is the name's size.
    for (int field = 0; field < 13; ++field) header += field == 11 ? name_size : "00000000";
    return header;
}

TEST(CpioNameGuard, StopsBeforeAHeaderClaimingTooLongAName) {
    const std::string good = newc("0000000B") + "fw.bin";
    const std::string bad = newc("95500000");
    const std::string data = good + std::string(300, 'x') + bad;
    const auto* bytes_at = reinterpret_cast<const std::uint8_t*>(data.data());
    // Whole, and cut in two at every place across the bad header's 110 bytes.
    for (std::size_t cut = good.size() + 250; cut <= data.size(); ++cut) {
        // One guard sees both pieces, so it has to remember a header begun in the first when it is
        // given the second.
        cpio_name_guard guard;
        const std::size_t first = guard.allowed(bytes_at, cut, 64 * 1024);
        // Once the guard stops inside the first piece, nothing after it is passed on, so the
        // second call is skipped and `given` is just `first`.
        const std::size_t second =
            first < cut ? 0 : guard.allowed(bytes_at + cut, data.size() - cut, 64 * 1024);
        const std::size_t given = first < cut ? first : cut + second;
        // All before the bad header is given, never the header whole: a piece that would
        // end it is held back.
        const std::size_t bad_at = good.size() + 300;
        // Here the bad header starts at 416 and the data ends at 526. With a cut at 450, at least
        // 416 bytes must be given and fewer than 526; with a cut at 400, at least those 400.
        if (first < cut || cut + second < data.size()) {
            EXPECT_LT(given, bad_at + 110) << cut;
            EXPECT_GE(given, cut < bad_at ? cut : bad_at) << cut;
        } else {
            ADD_FAILURE() << "the header cut at " << cut << " was given whole";
        }
    }
    cpio_name_guard guard;
    // 0x00010000 is 65536, exactly the limit passed in, so a name of the limit's own size must
    // still go through whole.
    const std::string fine = good + newc("00010000") + std::string(65536, 'n');
    EXPECT_EQ(
        guard.allowed(reinterpret_cast<const std::uint8_t*>(fine.data()), fine.size(), 64 * 1024),
        fine.size());
}

void append_le32(bytes& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::uint32_t crc_of(const bytes& b, std::size_t from) {
    return static_cast<std::uint32_t>(crc32_z(0, b.data() + from, b.size() - from));
}

// An xz stream header and a first block header whose LZMA2 dictionary is `code`.
bytes xz_head(std::uint8_t code) {
    bytes b = {0xFD, '7', 'z', 'X', 'Z', 0, 0, 4};
    append_le32(b, static_cast<std::uint32_t>(crc32_z(0, b.data() + 6, 2)));
    const std::size_t block = b.size();
    // Size byte 2 means (2 + 1) * 4 = 12 bytes of block header, CRC included. Then come flags for
    // a single filter, the LZMA2 id 0x21 and a property length of 1.
    b.insert(b.end(), {2, 0, 0x21, 1});
    b.push_back(code);
    // Zero padding brings the header to eight bytes, leaving the last four of its twelve for the
    // CRC, which covers the padding too.
    b.resize(block + 8, 0);
    append_le32(b, crc_of(b, block));
    return b;
}

bytes lzma_head(std::uint32_t dictionary) {
    bytes b = {0x5D};
    append_le32(b, dictionary);
    b.resize(b.size() + 8, 0xFF);
    b.push_back(0);
    return b;
}

bytes zstd_head(std::uint8_t descriptor, std::uint32_t window_or_content) {
    bytes b = {0x28, 0xB5, 0x2F, 0xFD, descriptor};
    // Bit 0x20 marks a single segment, which has no window byte and is bounded by its content size
    // instead. The 0xA0 used below also selects a four-byte size field, matching the four bytes
    // appended.
    if ((descriptor & 0x20) == 0) {
        b.push_back(static_cast<std::uint8_t>(window_or_content));
    } else {
        append_le32(b, window_or_content);
    }
    return b;
}

// Each format's largest claim within the limit and its smallest past it.
TEST(DecoderMemory, AHeaderClaimingMoreThanTheLimitIsToldFromItsFirstBytes) {
    // The cases are picked around this value, so a changed limit stops the test here instead of
    // failing row by row.
    ASSERT_EQ(decoder_memory_limit, std::uint64_t{256} << 20);
    // An xz code of 31 is 3 << 26, or 192 MiB, and 32 is 2 << 27, or 256 MiB. A zstd window byte
    // has the exponent less 10 in its upper five bits and eighths in the lower three: 17 << 3 is
    // 128 MiB, and adding 1 makes it 144 MiB. A head cut before its window byte is expected to
    // give false, and the gzip row shows that the format passed in decides how the bytes are read.
    const struct {
        const char* what;
        container_format format;
        bytes head;
        bool too_much;
    } cases[] = {
        {"xz, 192 MiB", container_format::xz, xz_head(31), false},
        {"xz, 256 MiB", container_format::xz, xz_head(32), true},
        {"xz, 4 GiB", container_format::xz, xz_head(40), true},
        {"lzma, 192 MiB", container_format::lzma, lzma_head(3u << 26), false},
        {"lzma, 256 MiB", container_format::lzma, lzma_head(1u << 28), true},
        {"lzip, 128 MiB", container_format::lzip, {'L', 'Z', 'I', 'P', 1, 27, 0}, false},
        {"lzip, 256 MiB", container_format::lzip, {'L', 'Z', 'I', 'P', 1, 28, 0}, true},
        {"zstd, window 128 MiB", container_format::zstd, zstd_head(0x04, (27 - 10) << 3), false},
        {"zstd, window 144 MiB", container_format::zstd, zstd_head(0x04, (27 - 10) << 3 | 1), true},
        {"zstd, one segment of 128 MiB", container_format::zstd, zstd_head(0xA0, 1u << 27), false},
        {"zstd, one segment of 128 MiB and a byte", container_format::zstd,
         zstd_head(0xA0, (1u << 27) + 1), true},
        {"zstd, cut before its window",
         container_format::zstd,
         {0x28, 0xB5, 0x2F, 0xFD, 0x04},
         false},
        {"gzip claims nothing", container_format::gzip, xz_head(40), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(claims_too_much_memory(c.format, c.head.data(), c.head.size()), c.too_much)
            << c.what;
    }
}

}  // namespace
}  // namespace zorvane
