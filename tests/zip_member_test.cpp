// A zip member read at its place in the file: its directory entry, its CRC-32 and the
// stream that inflates it, with the faults each one must report.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "fixture/claimed_streams.h"
#include "fixture/packed_sample.h"
#include "support/memory_io.h"
#include "support/zip_builder.h"
#include "unpack/fast_crc32.h"
#include "unpack/zip_claim_guard.h"
#include "unpack/zip_directory.h"
#include "unpack/zip_member_stream.h"
#include "unpack/zip_overlap.h"

namespace zorvane {
namespace {

using bytes = std::vector<std::uint8_t>;

// The standard fixes the output of mt19937 for a given seed, so a failure repeats with the same
// bytes on each platform. The cast keeps the low eight bits of each number.
bytes random_bytes(std::size_t size, std::uint32_t seed) {
    std::mt19937 next(seed);
    bytes out(size);
    for (std::uint8_t& b : out) b = static_cast<std::uint8_t>(next());
    return out;
}

// The reference value for the tests below. crc32_z takes the length as a size_t, where zlib's
// crc32 takes the narrower uInt.
std::uint32_t zlib_crc(std::uint32_t crc, const std::uint8_t* data, std::size_t size) {
    return static_cast<std::uint32_t>(crc32_z(crc, data, size));
}

TEST(FastCrc32, AgreesWithZlibAtEveryLengthStartAndValue) {
    const bytes data = random_bytes(70000, 7);
    using sizes = std::initializer_list<std::size_t>;
    // The lengths sit on and beside 16, 64 and 128, and the starts shift the data off its
    // alignment. The furthest read ends at 17 + 65543 = 65560, inside the 70000 bytes.
    for (const std::size_t size : sizes{0, 1, 15, 16, 63, 64, 127, 128, 129, 191, 1000, 65543}) {
        for (const std::size_t start : sizes{0, 1, 3, 17}) {
            // A value other than 0 stands for a sum already begun, so the function must carry on
            // from it just as zlib does.
            for (const std::uint32_t value : {0u, 0xFFFFFFFFu, 0x12345678u}) {
                SCOPED_TRACE(std::to_string(size) + " at " + std::to_string(start));
                EXPECT_EQ(crc32_update(value, data.data() + start, size),
                          zlib_crc(value, data.data() + start, size));
            }
        }
    }
}

TEST(FastCrc32, PiecesGiveTheWholeOnesValue) {
    const bytes data = random_bytes(300000, 11);
    std::uint32_t crc = 0;
    std::size_t at = 0;
    // The pieces add up to 104296 bytes, so each later one starts at an uneven place; the call
    // after the loop takes the remaining 195704.
    for (const std::size_t piece : std::initializer_list<std::size_t>{5, 64, 131, 4096, 100000}) {
        crc = crc32_update(crc, data.data() + at, piece);
        at += piece;
    }
    crc = crc32_update(crc, data.data() + at, data.size() - at);
    EXPECT_EQ(crc, zlib_crc(0, data.data(), data.size()));
}

// Raw deflate, as a zip stores it.
bytes deflated(const bytes& data) {
    // Zeroed, as zlib reads the allocator fields in deflateInit2 and takes null there to mean its
    // own.
    z_stream z{};
    // The negative window size leaves out the zlib header and trailer.
    EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // With deflateBound's room a single deflate call with Z_FINISH can end the stream, so no loop
    // is needed. The bound depends on the settings, hence the call after deflateInit2.
    bytes out(deflateBound(&z, static_cast<uLong>(data.size())));
    z.next_in = const_cast<std::uint8_t*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    return out;
}

// A member's content: compressible text with random stretches, so that deflate makes
// both kinds of block.
bytes member_content() {
    // The size is always 553000, which the failure texts below quote: the lines give 200 * (10 *
    // 19 + 20 * 20) = 118000 bytes and the noise 1000 * (0 + 1 + ... + 29) = 435000. A change here
    // must change those texts too.
    bytes content;
    const bytes noise = random_bytes(40000, 3);
    for (int i = 0; i < 30; ++i) {
        const std::string line = "line " + std::to_string(i) + " of a member\n";
        for (int j = 0; j < 200; ++j) content.insert(content.end(), line.begin(), line.end());
        content.insert(content.end(), noise.begin(), noise.begin() + 1000 * i);
    }
    return content;
}

// One way to pack and harm a member, with what the stream must then report. The damage is a plain
// function pointer, so it cannot capture anything and works only through its three arguments.
struct member_case {
    std::string what;
    std::uint16_t method;
    // What is done to the file or to its entry before the member is read.
    void (*damage)(bytes& file, zip_entry& entry, testing::memory_source& source);
    std::string failure;  // empty: read whole and unharmed
    bool all_bytes_come;  // every byte of the content arrives before the failure
    // The failure's text only starts so: it goes on with the CRC-32s of the bytes.
    bool failure_starts = false;
};

void no_damage(bytes&, zip_entry&, testing::memory_source&) {}
// Flips one bit in the middle of the packed bytes. For a stored member the length stays right, so
// only the CRC-32 can tell.
void change_a_byte(bytes& file, zip_entry& entry, testing::memory_source&) {
    file[static_cast<std::size_t>(entry.data + entry.compressed / 2)] ^= 0x01;
}
void claim_fewer_packed_bytes(bytes&, zip_entry& entry, testing::memory_source&) {
    entry.compressed -= 100;
}
// The CRC-32 and the packed size stay true, so the wrong size is the only fault to find.
void claim_one_byte_more(bytes&, zip_entry& entry, testing::memory_source&) {
    entry.uncompressed += 1;
}
// The first block's header then names a kind of block that does not exist.
void overwrite_packed_bytes(bytes& file, zip_entry& entry, testing::memory_source&) {
    for (std::size_t i = 0; i < 64; ++i) file[static_cast<std::size_t>(entry.data) + i] = 0xFF;
}
// The failing stretch lies at 5123 to 6123 in the file, well inside the member, so some content
// can arrive before it.
void fail_the_disk(bytes&, zip_entry& entry, testing::memory_source& source) {
    source.fail_range(entry.data + 5000, entry.data + 6000);
}

// GoogleTest finds this by argument lookup and would otherwise print the struct as raw bytes.
void PrintTo(const member_case& c, std::ostream* os) {
    *os << c.what;
}

class ZipMember : public ::testing::TestWithParam<member_case> {};

// Builds a file with the member between two runs of filler, harms it, then reads it to the end and
// checks the failure and the bytes apart. The entry is filled in by hand, so no zip directory is
// involved.
TEST_P(ZipMember, DeliversItsBytesOrSaysWhatIsWrong) {
    const member_case& c = GetParam();
    const bytes content = member_content();
    const bytes packed = c.method == 8 ? deflated(content) : content;
    bytes file(123, 'x');  // what lies before it in the zip
    file.insert(file.end(), packed.begin(), packed.end());
    file.insert(file.end(), 50, 'y');
    zip_entry entry;
    entry.name = "m.bin";
    entry.data = 123;
    entry.compressed = packed.size();
    entry.uncompressed = content.size();
    entry.crc = zlib_crc(0, content.data(), content.size());
    entry.method = c.method;
    // Made before the damage because fail_the_disk acts on the source. The cases that change
    // `file` afterwards rely on the source reading that vector in place.
    auto source = std::make_shared<testing::memory_source>(file);
    c.damage(file, entry, *source);
    ASSERT_TRUE(zip_member_readable(entry));

    // Declared before the stream, so it is destroyed after it.
    aligned_buffer input(zip_member_input);
    const std::unique_ptr<byte_stream> stream = zip_member_stream(source, entry, input);
    bytes got;
    bytes piece(7777);
    // A read of 0 ends the loop at the end of the data and at a failure alike, so failed() has to
    // be asked afterwards.
    for (std::size_t n; (n = stream->read(piece.data(), piece.size())) != 0;)
        got.insert(got.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_EQ(stream->failed(), !c.failure.empty());
    const std::string text = stream->failure_text();
    EXPECT_EQ(c.failure_starts ? text.substr(0, c.failure.size()) : text, c.failure);
    // A wrong CRC-32 or size is known only at the end, when the whole content is already out. The
    // bytes themselves are compared only in the unharmed cases, as a changed byte makes them
    // differ.
    if (c.failure.empty() || c.all_bytes_come) {
        ASSERT_EQ(got.size(), content.size());
        if (c.failure.empty()) {
            EXPECT_TRUE(got == content);
        }
    } else {
        // Stored bytes are compared in full, inflated ones only in their first half: of 1000 that
        // came, 500 are checked. Nothing at all having come passes too.
        EXPECT_LT(got.size(), content.size());
        // What came is the content's start, whatever the damage after it.
        const std::size_t good = c.method == 0 ? got.size() : got.size() / 2;
        EXPECT_TRUE(std::equal(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(good),
                               content.begin()));
    }
}

// The -3 is zlib's Z_DATA_ERROR. Each name becomes part of a test's name, so it must be unique and
// keep to letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ZipMember,
    ::testing::Values(
        member_case{"stored", 0, no_damage, "", true},
        member_case{"deflated", 8, no_damage, "", true},
        member_case{"stored_with_a_changed_byte", 0, change_a_byte, "ZIP bad CRC: 0x", true, true},
        member_case{"stored_claiming_more_than_it_holds", 0, claim_one_byte_more,
                    "ZIP uncompressed data is wrong size (read 553000, expected 553001)", true},
        member_case{"deflated_claiming_more_than_it_makes", 8, claim_one_byte_more,
                    "ZIP uncompressed data is wrong size (read 553000, expected 553001)", true},
        member_case{"deflated_cut_short", 8, claim_fewer_packed_bytes, "Truncated ZIP file data",
                    false},
        member_case{"deflated_with_garbage", 8, overwrite_packed_bytes,
                    "ZIP decompression failed (-3)", false},
        member_case{"stored_on_a_failing_disk", 0, fail_the_disk,
                    "the data could not be read to its end", false},
        member_case{"deflated_on_a_failing_disk", 8, fail_the_disk,
                    "the data could not be read to its end", false}),
    [](const auto& tested) { return tested.param.what; });

TEST(ZipMember, OnlyStoredAndDeflatedUnencryptedMembersAreReadDirectly) {
    struct packing {
        std::uint16_t method;
        std::uint16_t flags;
        bool readable;
    };
    // Either field can refuse a member: method 8 passes with flags 0x0808 but not with 0x0001 or
    // 0x2000, and method 12 fails with no flag set.
    for (const packing& p :
         {packing{0, 0, true}, packing{8, 0x0808, true}, packing{8, 0x0001, false},
          packing{0, 0x0040, false}, packing{8, 0x2000, false}, packing{12, 0, false},
          packing{14, 0, false}, packing{93, 0, false}}) {
        zip_entry entry;
        entry.method = p.method;
        entry.flags = p.flags;
        EXPECT_EQ(zip_member_readable(entry), p.readable) << p.method << " " << p.flags;
    }
}

TEST(ZipDirectory, PlacesEachMembersDataAndTellsOverlaps) {
    testing::stored_zip zip;
    const bytes first = random_bytes(1000, 1);
    const bytes second = random_bytes(3000, 2);
    zip.add_member("dir\\first.bin", first);
    const std::uint32_t second_at = zip.add_member("second.bin", second);
    const bytes file = zip.finish();
    testing::memory_source source(file);
    const std::vector<zip_entry> entries = read_zip_directory(source).entries;
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "dir\\first.bin");
    EXPECT_EQ(entries[0].local, 0u);
    EXPECT_EQ(entries[0].data, 30u + 13u);
    EXPECT_EQ(entries[1].name, "second.bin");
    EXPECT_EQ(entries[1].local, second_at);
    EXPECT_EQ(entries[1].data, second_at + 30u + 10u);
    EXPECT_EQ(entries[1].compressed, 3000u);
    EXPECT_EQ(entries[1].uncompressed, 3000u);
    EXPECT_EQ(entries[1].crc, zlib_crc(0, second.data(), second.size()));
    EXPECT_TRUE(bytes(file.begin() + static_cast<std::ptrdiff_t>(entries[1].data),
                      file.begin() + static_cast<std::ptrdiff_t>(entries[1].data + 3000)) ==
                second);
    EXPECT_FALSE(zip_members_overlap(entries));

    const bytes bomb = testing::overlapping_zip(random_bytes(16000, 5), 8);
    testing::memory_source bomb_source(bomb);
    const std::vector<zip_entry> bomb_entries = read_zip_directory(bomb_source).entries;
    EXPECT_EQ(bomb_entries.size(), 8u);
    EXPECT_TRUE(zip_members_overlap(bomb_entries));
}

// What the end record says of the count is not trusted: the entries are read up to it, as
// the archive library reads them, and a directory too large to check is said to be so.
TEST(ZipDirectory, ReadsEveryEntryAndTellsADirectoryTooLargeToCheck) {
    const bytes bomb = testing::overlapping_zip(random_bytes(16000, 5), 8);
    const struct {
        const char* what;
        bytes zip;
        std::size_t entries;
        bool too_large;
    } cases[] = {
        {"the 64-bit end record", testing::with_zip64_end(bomb, 8), 8, false},
        {"a count of 1 for 8 entries", testing::with_entry_count(bomb, 1), 8, false},
        {"a count past the limit", testing::with_zip64_end(bomb, most_zip_members + 1), 0, true},
        {"a count at the limit", testing::with_zip64_end(bomb, most_zip_members), 8, false},
    };
    for (const auto& c : cases) {
        testing::memory_source source(c.zip);
        const zip_directory directory = read_zip_directory(source);
        EXPECT_EQ(directory.entries.size(), c.entries) << c.what;
        EXPECT_EQ(directory.too_large, c.too_large) << c.what;
        EXPECT_EQ(zip_members_overlap(directory.entries), !c.too_large) << c.what;
    }
}

// A directory that holds more entries than can be checked, whatever its end record says.
TEST(ZipDirectory, HoldingMoreEntriesThanTheLimitIsTooLarge) {
    bytes zip;
    const auto entry = [&zip] {
        const bytes fields = {'P', 'K', 1, 2};
        zip.insert(zip.end(), fields.begin(), fields.end());
        zip.resize(zip.size() + 42, 0);
    };
    for (std::uint64_t n = 0; n <= most_zip_members; ++n) entry();
    const bytes end = {'P', 'K', 5, 6, 0, 0, 0, 0, 1, 0, 1, 0, 46, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    zip.insert(zip.end(), end.begin(), end.end());
    testing::memory_source source(zip);
    const zip_directory directory = read_zip_directory(source);
    EXPECT_TRUE(directory.too_large);
    EXPECT_TRUE(directory.entries.empty());
}

// A zip of a stored member and then `packed`, its method set to `method`; `header` is
// where the second member's local header starts and `data` where its data does.
bytes zip_with_packed(const bytes& packed, std::uint8_t method, std::size_t& header,
                      std::size_t& data) {
    const bytes first = random_bytes(5000, 3);
    bytes zip = fixture::zip_stored({{"first.bin", first}, {"packed.bin", packed}});
    header = 30 + 9 + first.size();
    data = header + 30 + 10;
    zip[header + 8] = method;
    return zip;
}

// Whatever pieces the library is given the zip in, it never gets the whole claim of a member
// that asks too much, and gets every byte before that member's header; a claim within the
// limit passes.
TEST(ZipClaimGuard, HoldsBackAMemberClaimingTooMuchInPiecesOfEverySize) {
    const bytes part = random_bytes(3000, 4);
    bytes lzma_props = {9, 20, 5, 0, 0x5D, 0, 0, 0, 0};
    lzma_props.insert(lzma_props.end(), part.begin(), part.end());
    const auto lzma_claiming = [&](std::uint32_t dictionary) {
        bytes member = lzma_props;
        for (int i = 0; i < 4; ++i)
            member[5 + static_cast<std::size_t>(i)] =
                static_cast<std::uint8_t>(dictionary >> (8 * i));
        return member;
    };
    const struct {
        const char* what;
        bytes packed;
        std::uint8_t method;
        std::size_t claim;  // the bytes of data that make the claim; 0 when it is within
    } cases[] = {
        {"lzma, 4 GiB", lzma_claiming(0xFFFFFFFF), 14, 9},
        {"lzma, 64 MiB", lzma_claiming(64u << 20), 14, 0},
        {"xz, 4 GiB", fixture::xz_stored(part, 40), 95, 24},
        {"xz, 192 MiB", fixture::xz_stored(part, 31), 95, 0},
        // Its first block, of 12 bytes of header and 3004 of data, goes.
        {"xz, its second block 4 GiB", fixture::xz_stored(part, {20, 40}), 95, 12 + 3016 + 12},
        {"xz, two blocks within", fixture::xz_stored(part, {31, 31}), 95, 0},
        {"stored, its bytes an xz claim", fixture::xz_stored(part, 40), 0, 0},
    };
    for (const auto& c : cases) {
        std::size_t header = 0;
        std::size_t data = 0;
        const bytes zip = zip_with_packed(c.packed, c.method, header, data);
        for (const std::size_t piece :
             std::initializer_list<std::size_t>{1, 5, 29, 30, 31, 64, 4096, 1 << 20}) {
            SCOPED_TRACE(std::string(c.what) + ", pieces of " + std::to_string(piece));
            zip_claim_guard guard;
            std::size_t given = 0;
            while (given < zip.size()) {
                const std::size_t n = std::min(piece, zip.size() - given);
                const std::size_t allowed = guard.allowed(zip.data() + given, n, given);
                given += allowed;
                if (allowed < n) break;
            }
            if (c.claim == 0) {
                EXPECT_EQ(given, zip.size());
                continue;
            }
            EXPECT_GE(given, header);
            EXPECT_LT(given, data + c.claim);
        }
    }
}

}  // namespace
}  // namespace zorvane
