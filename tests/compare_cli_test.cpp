// --compare through the built binary: which images pair, which fields and parts differ,
// the exit status as cmp gives it, containers against plain files, a stream as a side.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture/firmware_file.h"
#include "support/json_lines.h"
#include "support/pty_run.h"
#include "support/record_checks.h"
#include "support/run_tool.h"
#include "support/stream_feed.h"
#include "support/tool_process.h"
#include "support/zip_builder.h"

namespace zorvane {
namespace {

using fixture::file_bytes;
using fixture::firmware_file;
using fixture::header_builder;
using testing::run_tool_streams;
using testing::temp_dir;
using testing::tool_streams;

// Two images: a 5008 whose parts lie at 0x200 (boot, 4 KiB), 0x1200 (main, 8 KiB) and
// 0x3200 (rest, up to 16 KiB), and a 5012 further on.
constexpr std::uint64_t first_at = 0x400;
// The first image, placed at 0x400 with a full size of 0x4000, ends at 0x4400, so the second
// starts well clear of it. Moving either image changes the offsets in the expected texts below,
// where 0x8000 also appears as 32768.
constexpr std::uint64_t second_at = 0x8000;
// The second image ends at 0x8000 + 0x1200 = 0x9200, so a dump of this size holds both images
// whole and no part is cut short by accident.
constexpr std::size_t dump_size = 0x10000;

// Date and time are given as hex digits that read like the decimal ones: 0x2016, 0x11, 0x02 is
// printed as 2016-11-02. Controller and version are what images pair by, so a change to one of
// them on one side only would break the pair.
header_builder first_header() {
    return header_builder()
        .controller(5008)
        .version("S8F04.10")
        .boot_size(0x1000)
        .main_size(0x2000)
        .full_size(0x4000)
        .date(0x2016, 0x11, 0x02)
        .time(0x08, 0x05, 0x59);
}

// Boot lies from 0x200 to 0xA00 and main from 0xA00 to 0x1200, which is also the full size. The
// rest is therefore empty, and a part that is empty on both sides is reported as same.
header_builder second_header() {
    return header_builder()
        .controller(5012)
        .version("SBF12.50")
        .boot_size(0x800)
        .main_size(0x800)
        .full_size(0x1200)
        .date(0x2019, 0x07, 0x30)
        .time(0x23, 0x59, 0x01);
}

// The same noise around the images on every side, so only what a test changes differs.
firmware_file base_dump(const header_builder& first = first_header(),
                        std::size_t size = dump_size) {
    // Tests that build their own dump pass the same 7, so that their noise matches the noise here.
    firmware_file f(size, 7);
    // The size may end before second_at: AnImageCutShortInBIsADifference passes 0x2400 and expects
    // the second image to be missing from B.
    f.put(first_at, first).put(second_at, second_header());
    return f;
}

// Takes an offset in the dump, not in an image, so callers add first_at or second_at. XOR with
// 0xFF turns every bit, so the new value differs from the old one whatever the noise was; changing
// the same byte twice would put the old value back.
void change_byte(firmware_file& f, std::uint64_t at) {
    const std::uint8_t flipped = static_cast<std::uint8_t>(f.bytes()[at] ^ 0xFF);
    f.put_bytes(at, &flipped, 1);
}

// Keeps one directory for the whole test, so the tool can be run again on files that an earlier
// run left there, as the schema test does with a.bin.
struct dumps {
    temp_dir dir;
    // Writes both files anew on each call and puts their names after the options, A first. The
    // names are relative to the directory handed to the tool, which keeps the temporary path out
    // of the expected output.
    tool_streams run(const std::vector<std::string>& options, const file_bytes& a,
                     const file_bytes& b) {
        dir.write("a.bin", a);
        dir.write("b.bin", b);
        std::vector<std::string> args = options;
        args.push_back("a.bin");
        args.push_back("b.bin");
        return run_tool_streams(dir.path(), args);
    }
};

const std::string both_named = "A: a.bin\nB: b.bin\n";
// Stops before the field and part lines, since those are what the tests vary. It holds the
// unchanged date for both sides, so it does not fit a test that changes the date in B.
const std::string first_pair_line =
    "S8F04.10  A 0x400 2016-11-02 08:05:59  B 0x400 2016-11-02 08:05:59\n";
const std::string second_pair_same =
    "SBF12.50  A 0x8000 2019-07-30 23:59:01  B 0x8000 2019-07-30 23:59:01\n"
    "  header: same\n"
    "  boot: same\n"
    "  main: same\n"
    "  rest: same\n";

// The baseline for the tests below: with the same bytes on both sides there are no field lines,
// each part is same, and standard error stays empty.
TEST(CompareCli, IdenticalDumpsAreTheSameWithStatusZero) {
    dumps d;
    const file_bytes a = base_dump().finish();
    const tool_streams got = d.run({"--compare"}, a, a);
    EXPECT_EQ(got.out, both_named + first_pair_line +
                           "  header: same\n  boot: same\n  main: same\n  rest: same\n" +
                           second_pair_same +
                           "2 pairs: 2 same, 0 differ; 0 only in A, 0 only in B\n");
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(got.status, 0);
}

// Each change lands in one part, and only that part differs.
struct part_case {
    const char* what;
    std::uint64_t changed_at;  // in the first image
    // The part lines expected for the first pair. The three unchanged parts are listed too, so a
    // change that spilled into a neighbouring part would fail the case.
    const char* parts;
};

// The offset is that of the changed byte itself, not of the block it lies in.
TEST(CompareCli, AChangedByteIsFoundInItsPartAtItsOwnOffset) {
    // Offsets in the output count from the image's start, not the file's. Boot's 0x200 + 100 is
    // 0x264. Main starts at 0x1200 and is compared in blocks of 512 bytes, so 0x1603 lies in the
    // block from 0x1600, yet 0x1603 is named. 0x3FFF is the last byte below the full size of
    // 0x4000, which shows that the rest is compared to its very end.
    const part_case cases[] = {
        {"boot", 0x200 + 100,
         "  header: same\n  boot: differs in 1 block from 0x264\n  main: same\n"
         "  rest: same\n"},
        {"main", 0x1600 + 3,
         "  header: same\n  boot: same\n  main: differs in 1 block from 0x1603\n"
         "  rest: same\n"},
        {"rest", 0x3FFF,
         "  header: same\n  boot: same\n  main: same\n"
         "  rest: differs in 1 block from 0x3FFF\n"},
    };
    for (const part_case& c : cases) {
        SCOPED_TRACE(c.what);
        dumps d;
        // Each case starts from a fresh dump, so changes do not add up from one case to the next.
        firmware_file b = base_dump();
        change_byte(b, first_at + c.changed_at);
        const tool_streams got = d.run({"--compare"}, base_dump().finish(), b.finish());
        EXPECT_EQ(got.out, both_named + first_pair_line + c.parts + second_pair_same +
                               "2 pairs: 1 same, 1 differ; 0 only in A, 0 only in B\n");
        // Status 1 means that the comparison worked and found a difference; 2 is kept for trouble
        // such as a missing file.
        EXPECT_EQ(got.status, 1);
    }
}

TEST(CompareCli, SeveralChangedBlocksCountFromTheFirst) {
    dumps d;
    firmware_file b = base_dump();
    // Four bytes, but three blocks. Counted from main's start at 0x1200 in steps of 512, and from
    // block 0, the bytes at 0x1600 and 0x1601 share block 2, 0x1A00 is in block 4 and 0x2FFF in
    // block 14. The unchanged blocks between them do not count.
    for (const std::uint64_t at : {0x1600u, 0x1601u, 0x1A00u, 0x2FFFu})
        change_byte(b, first_at + at);
    const tool_streams got = d.run({"--compare"}, base_dump().finish(), b.finish());
    EXPECT_NE(got.out.find("  main: differs in 3 blocks from 0x1600\n"), std::string::npos)
        << got.out;
}

TEST(CompareCli, AChangedFieldIsListedByItsLabelWithBothValues) {
    dumps d;
    // The arguments 0x12 and 0xAB are the two bytes of the value, shown as 12AB. The 0x12 in "from
    // 0x12" below is something else: the header offset of the first changed byte. The byte at 31
    // comes later in the same 512-byte header block, so two changed fields still make one block.
    const file_bytes b = base_dump(first_header().main_cs16(0x12, 0xAB).byte(31, 1)).finish();
    const tool_streams got = d.run({"--compare"}, base_dump().finish(), b);
    EXPECT_EQ(got.out, both_named + first_pair_line +
                           "  main cs16: 0000 -> 12AB\n"
                           "  rsa_enable: 0 -> 1\n"
                           "  header: differs in 1 block from 0x12\n"
                           "  boot: same\n  main: same\n  rest: same\n" +
                           second_pair_same +
                           "2 pairs: 1 same, 1 differ; 0 only in A, 0 only in B\n");
    EXPECT_EQ(got.status, 1);
}

TEST(CompareCli, AFieldOnlyOneImageHasShowsNoneOnTheOther) {
    dumps d;
    // 0x1200 is where main lies anyway, after 0x200 + 0x1000 of header and boot, so the parts do
    // not move. The full size is listed as well because its text gains the end of the parts,
    // 0x1200 + 0x2000 = 0x3200, although its number is the same on both sides.
    const file_bytes b = base_dump(first_header().main_start(0x1200)).finish();
    const tool_streams got = d.run({"--json", "--compare"}, base_dump().finish(), b);
    const auto records = testing::parse_records(got.out);
    // Two pairs and the summary. ASSERT stops the test here, before the text of a wrong set of
    // records is searched.
    ASSERT_EQ(records.size(), 3u) << got.out;
    EXPECT_NE(got.out.find("\"fields\":[{\"label\":\"main start\",\"a\":null,"
                           "\"b\":\"4608 [0x1200]\"},{\"label\":\"full size\","
                           "\"a\":\"16384 [0x4000]\",\"b\":\"16384 [0x4000] (12800 [0x3200])\"}]"),
              std::string::npos)
        << got.out;
}

TEST(CompareCli, AnImageCutShortInBIsADifference) {
    dumps d;
    // B ends inside the first image's main part; the second image is not in it at all.
    const file_bytes b = base_dump(first_header(), first_at + 0x2000).finish();
    // B holds 0x2000 bytes of the first image. Boot ends at 0x1200 and is compared as usual, main
    // runs to 0x3200 and is cut, and the rest would start beyond the end of the file, so it is cut
    // too.
    const tool_streams got = d.run({"--compare"}, base_dump().finish(), b);
    EXPECT_EQ(got.out, both_named + first_pair_line +
                           "  header: same\n  boot: same\n  main: cut short\n"
                           "  rest: cut short\n"
                           "only in A: SBF12.50 0x8000 2019-07-30 23:59:01\n"
                           "1 pairs: 0 same, 1 differ; 1 only in A, 0 only in B\n");
    // A part cut short counts as a difference and not as trouble, so the status is 1 and not 2.
    EXPECT_EQ(got.status, 1);
}

TEST(CompareCli, ImagesOnOneSideOnlyAndTwiceTheSameVersionPairInOrder) {
    dumps d;
    // A holds the 5008 twice, B once and the 5012 as well.
    firmware_file a(dump_size, 7);
    // The later date does not make another key: both images in A have the same controller and
    // version. The first takes B's single 5008, and the one at 0x8000 is left over.
    a.put(first_at, first_header()).put(second_at, first_header().date(0x2017, 0x01, 0x01));
    const tool_streams got = d.run({"--json", "--compare"}, a.finish(), base_dump().finish());
    const auto records = testing::parse_records(got.out);
    // One pair, one image only in A, one only in B, and the summary, in that order.
    ASSERT_EQ(records.size(), 4u) << got.out;
    EXPECT_EQ(testing::type_of(*records[0]), "pair");
    EXPECT_EQ((*records[0])["a"]["offset"].GetUint64(), first_at);
    EXPECT_EQ((*records[0])["b"]["offset"].GetUint64(), first_at);
    // Skips the pair record, whose offsets are checked above, so that the remaining lines can be
    // compared as exact text.
    const std::string rest = got.out.substr(got.out.find('\n', 0) + 1);
    EXPECT_EQ(rest,
              "{\"type\":\"only\",\"side\":\"a\",\"path\":\"a.bin\",\"offset\":32768,"
              "\"controller\":5008,\"version\":\"S8F04.10\"}\n"
              "{\"type\":\"only\",\"side\":\"b\",\"path\":\"b.bin\",\"offset\":32768,"
              "\"controller\":5012,\"version\":\"SBF12.50\"}\n"
              "{\"type\":\"summary\",\"pairs\":1,\"same\":1,\"differ\":0,\"only_a\":1,"
              "\"only_b\":1}\n");
    // The one pair is the same, yet the status is 1: an image without a partner is enough for the
    // dumps to differ.
    EXPECT_EQ(got.status, 1);
}

// Images that come in another order in B still pair by key, and the pairs are listed
// in A's order.
TEST(CompareCli, ImagesInAnotherOrderPairByTheirKeys) {
    dumps d;
    firmware_file b(dump_size, 7);
    b.put(first_at, second_header()).put(second_at, first_header());
    const tool_streams got = d.run({"--json", "--compare"}, base_dump().finish(), b.finish());
    const auto records = testing::parse_records(got.out);
    ASSERT_EQ(records.size(), 3u) << got.out;
    // Each row is A's offset, then B's. The rows follow A, so the 5008 comes first although B
    // holds it last.
    const std::uint64_t expected[][2] = {{first_at, second_at}, {second_at, first_at}};
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(testing::type_of(*records[i]), "pair");
        EXPECT_EQ((*records[i])["a"]["offset"].GetUint64(), expected[i][0]);
        EXPECT_EQ((*records[i])["b"]["offset"].GetUint64(), expected[i][1]);
        // Equal headers give no changed fields even when the images lie at different offsets. The
        // parts are not checked here.
        EXPECT_EQ((*records[i])["fields"].Size(), 0u);
    }
}

TEST(CompareCli, JsonPairRecordNamesEveryPart) {
    dumps d;
    firmware_file b = base_dump();
    change_byte(b, first_at + 0x1600);
    const tool_streams got = d.run({"--json", "--compare"}, base_dump().finish(), b.finish());
    // Only the first pair's record is compared, up to and including its newline; the second pair
    // and the summary follow it.
    const std::string first_line = got.out.substr(0, got.out.find('\n') + 1);
    // Two kinds of offset meet in this record: 1024 is the image's place in the file, 0x400, while
    // 5632 is 0x1600 counted from the image's start. A part without a difference has 0 blocks and
    // null for the first one.
    EXPECT_EQ(first_line,
              "{\"type\":\"pair\",\"a\":{\"path\":\"a.bin\",\"offset\":1024},"
              "\"b\":{\"path\":\"b.bin\",\"offset\":1024},\"controller\":5008,"
              "\"version\":\"S8F04.10\",\"fields\":[],\"parts\":["
              "{\"part\":\"header\",\"state\":\"same\",\"blocks\":0,\"first\":null},"
              "{\"part\":\"boot\",\"state\":\"same\",\"blocks\":0,\"first\":null},"
              "{\"part\":\"main\",\"state\":\"differs\",\"blocks\":1,\"first\":5632},"
              "{\"part\":\"rest\",\"state\":\"same\",\"blocks\":0,\"first\":null}]}\n");
    EXPECT_EQ(got.status, 1);
}

// The plain side has no member name, so the name fw/dump.bin must not keep the images from
// pairing. It is shown after A's offset, and that offset counts inside the member, not inside the
// zip.
TEST(CompareCli, AContainerAgainstThePlainFileIsTheSame) {
    temp_dir dir;
    const file_bytes plain = base_dump().finish();
    testing::stored_zip zip;
    zip.add_member("fw/dump.bin", plain);
    dir.write("a.zip", zip.finish());
    dir.write("b.bin", plain);
    const tool_streams got =
        run_tool_streams(dir.path(), {"--compare", "--decompress", "a.zip", "b.bin"});
    EXPECT_EQ(got.out,
              "A: a.zip\nB: b.bin\n"
              "S8F04.10  A 0x400 in fw/dump.bin 2016-11-02 08:05:59  B 0x400 2016-11-02 "
              "08:05:59\n"
              "  header: same\n  boot: same\n  main: same\n  rest: same\n"
              "SBF12.50  A 0x8000 in fw/dump.bin 2019-07-30 23:59:01  B 0x8000 2019-07-30 "
              "23:59:01\n"
              "  header: same\n  boot: same\n  main: same\n  rest: same\n"
              "2 pairs: 2 same, 0 differ; 0 only in A, 0 only in B\n");
    EXPECT_EQ(got.status, 0);
}

TEST(CompareCli, MembersOfTwoContainersPairByName) {
    temp_dir dir;
    const file_bytes plain = base_dump().finish();
    firmware_file changed = base_dump();
    // The first byte of boot in the first image of two.bin, so one pair of the four differs.
    change_byte(changed, first_at + 0x200);
    testing::stored_zip a;
    a.add_member("one.bin", plain);
    a.add_member("two.bin", plain);
    dir.write("a.zip", a.finish());
    testing::stored_zip b;
    // The members are added in the other order than in A. Pairing by position would set one.bin
    // against two.bin, which the loop over the member names below would catch.
    b.add_member("two.bin", changed.finish());
    b.add_member("one.bin", plain);
    dir.write("b.zip", b.finish());
    const tool_streams got =
        run_tool_streams(dir.path(), {"--compare", "--json", "--decompress", "a.zip", "b.zip"});
    const auto records = testing::parse_records(got.out);
    // Two members with two images each give four pairs, and the summary is the fifth record.
    ASSERT_EQ(records.size(), 5u) << got.out;
    for (std::size_t i = 0; i < 4; ++i) {
        const auto& r = *records[i];
        EXPECT_EQ(std::string(r["a"]["member"][0].GetString()),
                  std::string(r["b"]["member"][0].GetString()));
    }
    EXPECT_EQ(got.out.substr(got.out.rfind("{\"type\":\"summary\"")),
              "{\"type\":\"summary\",\"pairs\":4,\"same\":3,\"differ\":1,\"only_a\":0,"
              "\"only_b\":0}\n");
    EXPECT_EQ(got.status, 1);
}

// A stream's images cannot be read again; what they keep still names the first byte
// that differs, on either side, as the file does.
TEST(CompareCli, AStreamSideGivesWhatTheFileGives) {
    temp_dir dir;
    firmware_file b = base_dump();
    change_byte(b, first_at + 0x1603);
    // 0x3FF is the last byte of the first block of boot in the second image, as far from the
    // block's start as a byte can be. A stream that kept only block starts would name 0x200
    // instead.
    change_byte(b, second_at + 0x3FF);
    const file_bytes a = base_dump().finish();
    const file_bytes changed = b.finish();
    dir.write("a.bin", a);
    dir.write("b.bin", changed);
    // The run on two files is the reference, and its offsets are checked on their own first, so
    // that both ways being wrong alike would not pass.
    const tool_streams from_file = run_tool_streams(dir.path(), {"--compare", "a.bin", "b.bin"});
    ASSERT_EQ(from_file.status, 1);
    EXPECT_NE(from_file.out.find("  main: differs in 1 block from 0x1603\n"), std::string::npos)
        << from_file.out;
    EXPECT_NE(from_file.out.find("  boot: differs in 1 block from 0x3FF\n"), std::string::npos)
        << from_file.out;
    // The fed bytes take the place of the argument {in}, so A is the stream here and B is the
    // stream in the run after it.
    const tool_streams stream_a = testing::run_tool_fed(dir.path(), {"--compare", "{in}", "b.bin"},
                                                        std::string(a.begin(), a.end()));
    const tool_streams stream_b = testing::run_tool_fed(
        dir.path(), {"--compare", "a.bin", "{in}"}, std::string(changed.begin(), changed.end()));
    for (const tool_streams* from_stream : {&stream_a, &stream_b}) {
        EXPECT_EQ(from_stream->status, 1);
        // The comparison starts at the first pair line, because the heading above it names the
        // inputs and a stream has another name than a file. If no such line is there, find gives
        // npos and substr throws, which fails the test.
        EXPECT_EQ(from_stream->out.substr(from_stream->out.find("\nS8F")),
                  from_file.out.substr(from_file.out.find("\nS8F")));
    }
}

TEST(CompareCli, TroubleIsStatusTwoAndSaysWhat) {
    temp_dir dir;
    dir.write("a.bin", base_dump().finish());
    const tool_streams got = run_tool_streams(dir.path(), {"--compare", "a.bin", "missing.bin"});
    EXPECT_EQ(got.err, "zorvane: missing.bin: No such file or directory\n");
    EXPECT_EQ(got.status, 2);
    // With --json the failure is also a record on standard output, so a reader of the records
    // learns of it without reading standard error.
    const tool_streams json =
        run_tool_streams(dir.path(), {"--compare", "--json", "a.bin", "missing.bin"});
    EXPECT_EQ(json.out.substr(0, json.out.find('\n') + 1),
              "{\"type\":\"error\",\"path\":\"missing.bin\",\"error\":\"open\",\"message\":"
              "\"No such file or directory\"}\n");
    EXPECT_EQ(json.status, 2);
}

TEST(CompareCli, ADamagedContainerIsTrouble) {
    temp_dir dir;
    const file_bytes plain = base_dump().finish();
    testing::stored_zip zip;
    // The size passed for the member is twice that of its data, 0x20000 for 0x10000 bytes, and
    // this is what damages the container.
    zip.add_member("dump.bin", plain, static_cast<std::uint32_t>(plain.size() * 2));
    dir.write("a.zip", zip.finish());
    dir.write("b.bin", plain);
    const tool_streams got =
        run_tool_streams(dir.path(), {"--compare", "--decompress", "a.zip", "b.bin"});
    // rfind from position 0 tests for a prefix: the message must name the container, while its
    // further wording is left open.
    EXPECT_EQ(got.err.rfind("zorvane: a.zip", 0), 0u) << got.err;
    EXPECT_EQ(got.status, 2);
}

// Header text that is not printable ASCII goes in as U+FFFD with its bytes beside it,
// and every record of the comparison, an error among them, fits the records' schema.
TEST(CompareCli, RecordsFitTheSchemaWithHeaderBytesKept) {
    std::string why;
    // The check at the end needs outside tools. Without them the test is skipped with the reason
    // and does not fail.
    if (!testing::record_tools_available(why)) GTEST_SKIP() << why;
    dumps d;
    firmware_file a(dump_size, 7);
    // Byte 4 of the header is the version's fourth character. It is changed in the same way in B,
    // or the two images would no longer pair.
    a.put(first_at, first_header().byte(4, 0x01)).put(second_at, second_header());
    firmware_file b(dump_size, 7);
    // The seconds 0x1B are not decimal digits. Each half is printed as the character '0' plus its
    // value, so 0xB gives 0x3B, a semicolon, and the time ends in ":1;". B gets no second image,
    // which adds an "only" record to the output.
    b.put(first_at, first_header().byte(4, 0x01).time(0x08, 0x05, 0x1B));
    change_byte(b, first_at + 0x200);
    const tool_streams got = d.run({"--json", "--compare"}, a.finish(), b.finish());
    // The literal is split after \xBD because the 4 that follows is a hex digit and would be read
    // as part of the escape.
    EXPECT_NE(got.out.find("\"version\":\"S8F\xEF\xBF\xBD"
                           "4.10\",\"version_base64\":\"UzhGATQuMTA=\""),
              std::string::npos)
        << got.out;
    EXPECT_NE(got.out.find("{\"label\":\"Date/time\",\"a\":\"2016-11-02 08:05:59\","
                           "\"b\":\"2016-11-02 08:05:1;\"}"),
              std::string::npos)
        << got.out;
    // a.bin is still in the directory from the run above; this second run adds an error record to
    // those that are checked.
    const tool_streams trouble =
        run_tool_streams(d.dir.path(), {"--json", "--compare", "a.bin", "missing.bin"});
    EXPECT_TRUE(testing::records_pass_jq_and_schema(got.out + trouble.out));
}

// On a terminal the header's control bytes are shown as "?"; to a pipe they pass as they
// are, as in the other reports.
TEST(CompareCli, ControlBytesOfHeaderTextReachNoTerminal) {
    temp_dir dir;
    firmware_file a(dump_size, 7);
    // 0x1B is the escape character, which a terminal would act on. The 0x1B in B's time below does
    // not reach the output as such, since its halves are printed as two characters, "1" and ";".
    a.put(first_at, first_header().byte(4, 0x1B));
    firmware_file b(dump_size, 7);
    b.put(first_at, first_header().byte(4, 0x1B).time(0x08, 0x05, 0x1B));
    dir.write("a.bin", a.finish());
    dir.write("b.bin", b.finish());
    testing::pty_command command;
    command.directory = dir.path();
    command.argv = testing::tool_command({"--compare", "a.bin", "b.bin"});
    command.stdout_on_pty = true;
    const testing::pty_result shown = testing::pty_run(command);
    EXPECT_NE(shown.pty.find("S8F?4.10  A 0x400"), std::string::npos) << shown.pty;
    EXPECT_NE(shown.pty.find("  Date/time: 2016-11-02 08:05:59 -> 2016-11-02 08:05:1;"),
              std::string::npos)
        << shown.pty;
    // No escape character at all may appear, so this would also fail if the tool coloured its
    // output for this report.
    EXPECT_EQ(shown.pty.find('\x1B'), std::string::npos);
    const tool_streams piped = run_tool_streams(dir.path(), {"--compare", "a.bin", "b.bin"});
    EXPECT_NE(piped.out.find("S8F\x1B"
                             "4.10  A 0x400"),
              std::string::npos)
        << piped.out;
}

TEST(CompareCli, UsageErrorsSayWhatIsWrong) {
    struct usage_case {
        std::vector<std::string> args;
        const char* first_line;
    };
    const usage_case cases[] = {
        {{"--compare"}, "zorvane: --compare needs two dumps, A and B\n"},
        {{"--compare", "a.bin"}, "zorvane: --compare needs dump B as well\n"},
        {{"--compare", "a.bin", "b.bin", "c.bin"},
         "zorvane: --compare takes two dumps, A and B, not 3\n"},
        {{"--compare", "--catalog", "x.db", "a.bin", "b.bin"},
         "zorvane: --compare cannot be used with --catalog\n"},
        {{"--compare", "--sha256", "a.bin", "b.bin"},
         "zorvane: --compare cannot be used with --sha256\n"},
        {{"--compare", "-", "-"}, "zorvane: --compare reads standard input for one dump only\n"},
    };
    // No dump is written here, so the usage check must come before the files are opened; otherwise
    // the message would be about a missing file.
    temp_dir dir;
    for (const usage_case& c : cases) {
        SCOPED_TRACE(c.first_line);
        const tool_streams got = run_tool_streams(dir.path(), c.args);
        // Compares the first line of standard error exactly; of the usage text after it, only the
        // --compare line is looked for.
        EXPECT_EQ(got.err.substr(0, got.err.find('\n') + 1), c.first_line);
        EXPECT_NE(got.err.find("use: Zorvane --compare"), std::string::npos);
        EXPECT_EQ(got.out, "");
        EXPECT_EQ(got.status, 2);
    }
}

TEST(CompareCli, OptionsMayFollowTheDumpsAndDashDashEndsThem) {
    temp_dir dir;
    firmware_file b = base_dump();
    change_byte(b, first_at + 0x200);
    dir.write("a.bin", base_dump().finish());
    dir.write("b.bin", b.finish());
    const tool_streams before =
        run_tool_streams(dir.path(), {"--json", "--jobs", "2", "--compare", "a.bin", "b.bin"});
    // The 2 after --jobs must be taken as its value even behind the dumps, or it would count as a
    // third dump.
    const tool_streams after =
        run_tool_streams(dir.path(), {"--compare", "a.bin", "b.bin", "--jobs", "2", "--json"});
    EXPECT_EQ(after.out, before.out);
    EXPECT_EQ(after.status, 1);
    // After "--" an argument is a dump, whatever it looks like.
    const tool_streams named = run_tool_streams(dir.path(), {"--compare", "--", "a.bin", "--json"});
    // The message is plain text and names --json as a file, so the word was not taken as an
    // option.
    EXPECT_EQ(named.err, "zorvane: --json: No such file or directory\n");
    EXPECT_EQ(named.status, 2);
}

TEST(CompareCli, TheOutputIsTheSameWhateverTheJobs) {
    dumps d;
    firmware_file b = base_dump();
    change_byte(b, first_at + 0x3000);
    const file_bytes a = base_dump().finish();
    const file_bytes bb = b.finish();
    // Both runs write the same bytes to the same names, so the number of jobs is the one thing
    // that changes between them.
    const tool_streams one = d.run({"--compare", "--jobs", "1"}, a, bb);
    const tool_streams many = d.run({"--compare", "--jobs", "8"}, a, bb);
    EXPECT_EQ(one.out, many.out);
    EXPECT_EQ(one.status, many.status);
}

}  // namespace
}  // namespace zorvane
