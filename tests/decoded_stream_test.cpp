// A file that is one compressed stream, decoded straight into the scan's ring in long
// ranges: its records are those of a plain file of its content at every job count, across
// its ranges and its members, and a cut gives the bytes before it to the byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture/firmware_file.h"
#include "fixture/packed_sample.h"
#include "support/json_lines.h"
#include "support/member_records.h"
#include "support/run_tool.h"
#include "unpack/read_ahead.h"

namespace zorvane::testing {
namespace {

using fixture::file_bytes;
using fixture::header_builder;

constexpr std::size_t mib = 1024 * 1024;
// The gzip wrapping of fixture::gzip_stored(): a 10-byte header, 5 bytes before each
// stored block of at most 65535 bytes, 8 bytes after them.
constexpr std::size_t gzip_header = 10;
constexpr std::size_t stored_block = 0xFFFF;

std::size_t stored_gzip_size(std::size_t content) {
    const std::size_t blocks = content == 0 ? 1 : (content + stored_block - 1) / stored_block;
    return gzip_header + 5 * blocks + content + 8;
}

// Headers across the ends of the first ranges, an image whose bytes run over several of
// them, and one near the end.
file_bytes content_file() {
    fixture::firmware_file f(9 * mib + 4321, 31);
    f.put(2 * mib - 0x100,
          header_builder().version("S9F07.21").main_size(0x1000).full_size(0x90000));
    f.put(4 * mib - 1, header_builder().controller(5008).version("S8F04.10").full_size(0x100));
    f.put(4 * mib + 0x1FF,
          header_builder().controller(3113).version("TLF33.02").full_size(0x20000));
    f.put(6 * mib + 3, header_builder().version("LONGIMG1").full_size(0x300000));
    f.put(9 * mib - 0x200, header_builder().version("PASTEND1").full_size(0x10000));
    return f.finish();
}

scanned_member only_member(const tool_result& r) {
    const std::vector<scanned_member> members = scanned_members(parse_records(r.out));
    EXPECT_EQ(members.size(), 1u) << r.out.substr(0, 2000);
    return members.empty() ? scanned_member{} : members[0];
}

scanned_member plain_scan(const temp_dir& dir, const file_bytes& bytes) {
    dir.write("plain.bin", bytes);
    const tool_result r = run_tool(dir.path(), {"--json", "--sha256", "plain.bin"});
    EXPECT_EQ(r.status, 0) << r.out;
    return only_member(r);
}

// Two members, the first ending `past` bytes after a piece of the read-ahead (negative:
// before it): the decoder looks for the next member's first bytes across the pieces.
TEST(DecodedStream, GivesThePlainRecordsAtEveryJobCountAcrossRangesAndMembers) {
    const temp_dir dir;
    const file_bytes content = content_file();
    const scanned_member plain = plain_scan(dir, content);
    ASSERT_EQ(plain.images.size(), 5u);
    for (const long past : {-2L, -1L, 0L, 1L}) {
        SCOPED_TRACE("first member ends " + std::to_string(past) + " past a piece");
        const std::size_t end =
            static_cast<std::size_t>(static_cast<long>(3 * read_ahead::piece_size) + past);
        std::size_t first = end - gzip_header - 8;
        while (stored_gzip_size(first) > end) --first;
        ASSERT_EQ(stored_gzip_size(first), end);
        file_bytes packed = fixture::gzip_stored(
            file_bytes(content.begin(), content.begin() + static_cast<std::ptrdiff_t>(first)));
        const file_bytes second = fixture::gzip_stored(
            file_bytes(content.begin() + static_cast<std::ptrdiff_t>(first), content.end()));
        packed.insert(packed.end(), second.begin(), second.end());
        dir.write("content.gz", packed);
        for (const char* jobs : {"1", "2", "8", "16"}) {
            SCOPED_TRACE(std::string("--jobs ") + jobs);
            const tool_result r = run_tool(
                dir.path(), {"--json", "--sha256", "--decompress", "--jobs", jobs, "content.gz"});
            EXPECT_EQ(r.status, 0) << r.out.substr(0, 2000);
            const scanned_member got = only_member(r);
            EXPECT_EQ(got.formats, std::vector<std::string>{"gzip"});
            EXPECT_EQ(got.images, plain.images);
            EXPECT_EQ(got.errors, std::vector<std::string>{});
            EXPECT_EQ(got.end_images, plain.end_images);
            EXPECT_EQ(got.end_size, static_cast<long long>(content.size()));
        }
    }
}

// Cut inside a stored block a few pieces in: every content byte before the cut is scanned,
// and the error's offset is their count.
TEST(DecodedStream, ACutStreamGivesEveryByteBeforeTheCut) {
    const temp_dir dir;
    const file_bytes content = content_file();
    const file_bytes packed = fixture::gzip_stored(content);
    for (const std::size_t cut : {3 * read_ahead::piece_size + 12345, 7 * read_ahead::piece_size}) {
        SCOPED_TRACE(cut);
        const std::size_t whole_blocks = (cut - gzip_header) / (stored_block + 5);
        const std::size_t into_block = cut - gzip_header - whole_blocks * (stored_block + 5);
        ASSERT_GT(into_block, 5u);  // the cut falls among a block's bytes
        const std::size_t delivered = whole_blocks * stored_block + into_block - 5;
        const scanned_member plain = plain_scan(
            dir,
            file_bytes(content.begin(), content.begin() + static_cast<std::ptrdiff_t>(delivered)));
        dir.write("cut.gz",
                  file_bytes(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(cut)));
        const tool_result r =
            run_tool(dir.path(), {"--json", "--sha256", "--decompress", "cut.gz"});
        EXPECT_EQ(r.status, 1);
        const scanned_member got = only_member(r);
        EXPECT_EQ(got.images, plain.images);
        EXPECT_EQ(got.end_size, static_cast<long long>(delivered));
        EXPECT_EQ(got.errors, std::vector<std::string>{"unpack: truncated gzip input"});
        for (const json_record& rec : parse_records(r.out)) {
            if (type_of(*rec) != "error") continue;
            EXPECT_EQ((*rec)["offset"].GetInt64(), static_cast<long long>(delivered));
        }
    }
}

}  // namespace
}  // namespace zorvane::testing
