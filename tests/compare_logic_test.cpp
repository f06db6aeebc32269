// The comparison's logic without files: where the parts lie, how pieces make a part's
// verdict, which images pair, which fields differ.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "compare/field_diff.h"
#include "compare/image_parts.h"
#include "compare/pairing.h"
#include "compare/part_compare.h"
#include "fixture/header_builder.h"
#include "record/image_record.h"
#include "report/description_fields.h"
#include "report/image_report.h"
#include "support/memory_io.h"

namespace zorvane {
namespace {

using fixture::header_builder;

// A header block and the byte after it, which the 5007 fields read (if_rdt_fw).
struct header_bytes_and_next {
    // The builder's bytes must fit into the array, since std::copy does not check the room.
    explicit header_bytes_and_next(const header_builder& h) {
        std::copy(h.bytes().begin(), h.bytes().end(), bytes.begin());
    }
    // Cleared before the constructor copies the header in, so a byte beyond the builder's block
    // reads as 0.
    std::array<std::uint8_t, header_block::readable> bytes{};
};

// Decodes the image as if it lay at offset 0 of a file of 1 GiB. The record is made from a pointer
// to h's bytes, and the tests keep h in a local for as long as they use the record.
image_record record_of(const header_bytes_and_next& h, std::uint64_t file_size = 1u << 30) {
    return decode_image(header_block(h.bytes.data()), 0, file_size);
}

struct layout_case {
    const char* what;
    header_builder header;
    // In the order header, boot, main, rest, with offsets from the image's start. The end is the
    // first byte after the part.
    part_layout expected;
};

// Boot starts at 512, after the header. With main_start the bytes between boot and main, 0x600 to
// 0x1000 in the second case, belong to no part. In the last case 512 + 0xFFFFFF00 is 0x100000100;
// in 32 bits it would wrap to 0x100, inside the header. The rest is never negative: if the full
// size lies before main's end, it is empty and starts there.
TEST(ImageParts, PartsFollowTheHeadersOwnLayout) {
    const layout_case cases[] = {
        {"boot, main after it, rest to the full size",
         header_builder().boot_size(0x1000).main_size(0x2000).full_size(0x4000),
         {part_span{0, 512}, {512, 0x1200}, {0x1200, 0x3200}, {0x3200, 0x4000}}},
        {"main where main_start puts it",
         header_builder().boot_size(0x400).main_start(0x1000).main_size(0x800).full_size(0x2000),
         {part_span{0, 512}, {512, 0x600}, {0x1000, 0x1800}, {0x1800, 0x2000}}},
        {"no rest when the parts reach the save length",
         header_builder().boot_size(0x200).main_size(0x200),
         {part_span{0, 512}, {512, 0x400}, {0x400, 0x600}, {0x600, 0x600}}},
        {"sizes near 4 GiB do not wrap back into the image",
         header_builder().boot_size(0xFFFFFF00u).main_size(0x200).full_size(0x10000),
         {part_span{0, 512},
          {512, 0x100000100ull},
          {0x100000100ull, 0x100000300ull},
          {0x100000300ull, 0x100000300ull}}},
    };
    for (const layout_case& c : cases) {
        SCOPED_TRACE(c.what);
        const header_bytes_and_next bytes(c.header);
        const part_layout got = layout_of(record_of(bytes));
        for (std::size_t i = 0; i < part_count; ++i) {
            EXPECT_EQ(got[i].start, c.expected[i].start) << i;
            EXPECT_EQ(got[i].end, c.expected[i].end) << i;
        }
    }
}

// The two sizes sit on either side of the limit: an image that ends at 0x7FFFFF has its parts
// read, one that ends at 0x800000 does not. The extent is still given for the larger one, so it
// must not be taken as a sign that the parts are read.
TEST(ImageParts, OnlyTheHeaderIsReadOfAnImageReachingPastTheSaveWindow) {
    const header_bytes_and_next small_header(header_builder().full_size(0x7FFFFF));
    const header_bytes_and_next large_header(header_builder().full_size(0x800000));
    const part_layout small = layout_of(record_of(small_header));
    const part_layout large = layout_of(record_of(large_header));
    EXPECT_TRUE(reads_parts(small));
    // A stream keeps the bytes up to the end of the furthest part: here the rest's.
    EXPECT_EQ(extent_of(small), 0x7FFFFFu);
    EXPECT_FALSE(reads_parts(large));
    EXPECT_EQ(extent_of(large), 0x800000u);
}

struct piece_case {
    const char* what;
    part_span span_a;
    std::vector<std::uint8_t> pieces_a;  // one digest byte per piece
    // How far the image's bytes are at hand, counted from the image's start like the spans. A
    // piece that ends beyond this is not compared.
    std::uint64_t held_a;
    part_span span_b;
    std::vector<std::uint8_t> pieces_b;
    std::uint64_t held_b;
    part_state state;
    std::uint64_t blocks;
    // The image offset where the first finding lies, or nothing when the part is the same.
    std::optional<std::uint64_t> first;
};

// Pieces are 512 bytes, counted from the part's own start, which is why a moved part can still
// match. When B's file ends at 1100, piece 0 ends at 1024 and is compared; pieces 1 and 2 end at
// 1536 and 2048, so both are cut, and the first is named by its start, 1024, not by 1100.
TEST(PartCompare, PiecesDecideSameDiffersOrCut) {
    const piece_case cases[] = {
        {"the same",
         {512, 2048},
         {1, 2, 3},
         4096,
         {512, 2048},
         {1, 2, 3},
         4096,
         part_state::same,
         0,
         std::nullopt},
        {"two pieces differ",
         {512, 2048},
         {1, 2, 3},
         4096,
         {512, 2048},
         {1, 9, 8},
         4096,
         part_state::differs,
         2,
         1024},
        {"B's part is longer",
         {512, 1024},
         {1},
         4096,
         {512, 1536},
         {1, 2},
         4096,
         part_state::differs,
         1,
         1024},
        {"B's last piece is shorter",
         {512, 1536},
         {1, 2},
         4096,
         {512, 1400},
         {1, 2},
         4096,
         part_state::differs,
         1,
         1400},
        {"B's file ends inside the part",
         {512, 2048},
         {1, 2, 3},
         4096,
         {512, 2048},
         {1, 2, 3},
         1100,
         part_state::cut,
         2,
         1024},
        {"a moved part still matches piece for piece",
         {512, 1536},
         {5, 6},
         4096,
         {1024, 2048},
         {5, 6},
         4096,
         part_state::same,
         0,
         std::nullopt},
        {"both empty",
         {512, 512},
         {},
         4096,
         {512, 512},
         {},
         4096,
         part_state::same,
         0,
         std::nullopt},
    };
    for (const piece_case& c : cases) {
        SCOPED_TRACE(c.what);
        // Notes which pieces the comparison asks for, to be checked against what each side holds.
        std::vector<std::uint64_t> asked;
        const part_result got =
            compare_part({c.span_a, c.held_a}, {c.span_b, c.held_b}, [&](std::uint64_t k) {
                asked.push_back(k);
                const std::uint64_t size_a = piece_of(c.span_a, k).size();
                const std::uint64_t size_b = piece_of(c.span_b, k).size();
                // at() throws for a piece that one side does not have. In the case with the longer
                // B, piece 1 must therefore be counted as different without being asked for.
                if (c.pieces_a.at(static_cast<std::size_t>(k)) !=
                    c.pieces_b.at(static_cast<std::size_t>(k)))
                    return piece_outcome::differs(0);
                // Equal as far as both go: the shorter piece ends where they part.
                if (size_a != size_b) return piece_outcome::differs(std::min(size_a, size_b));
                return piece_outcome::same();
            });
        // Only pieces both sides hold whole are ever looked at.
        for (const std::uint64_t k : asked) {
            // Less than held + 1 is the same as at most held: a piece that ends exactly at the
            // last byte held is still whole.
            EXPECT_LT(piece_of(c.span_a, k).end, c.held_a + 1);
            EXPECT_LT(piece_of(c.span_b, k).end, c.held_b + 1);
        }
        EXPECT_EQ(got.state, c.state);
        EXPECT_EQ(got.blocks, c.blocks);
        EXPECT_EQ(got.first, c.first);
    }
}

TEST(PartCompare, APartOfGigabytesIsCountedWithoutLookingAtEachPiece) {
    const part_span claimed{512, 0x100000200ull};  // 8,388,608 pieces
    std::uint64_t asked = 0;
    const part_result got = compare_part({claimed, 4096}, {claimed, 4096}, [&](std::uint64_t) {
        ++asked;
        return piece_outcome::same();
    });
    // Only (4096 - 512) / 512 = 7 pieces are held. The other 8,388,601 are counted by arithmetic,
    // and the first of them starts at 512 + 7 * 512 = 4096. A loop that asked for each piece would
    // show up in this count.
    EXPECT_EQ(asked, 7u);
    EXPECT_EQ(got.state, part_state::cut);
    EXPECT_EQ(got.blocks, 8388608u - 7u);
    EXPECT_EQ(got.first, 4096u);
}

TEST(PartCompare, APartWhoseBytesWereNotReadIsCutShort) {
    // An image whose parts reach past the save window has only its header read.
    const part_result got = compare_part({{512, 1024}, 512}, {{512, 1024}, 512},
                                         [](std::uint64_t) { return piece_outcome::same(); });
    // The callback would answer same, but the piece ends at 1024 and 512 bytes are held, so the
    // verdict comes from the length alone.
    EXPECT_EQ(got.state, part_state::cut);
    EXPECT_EQ(got.blocks, 1u);
}

// The first byte that differs is named, not the start of its piece; a piece that could
// not be read makes the part unreadable, whatever the other pieces hold.
TEST(PartCompare, FindingsNameTheirFirstByte) {
    struct finding_case {
        const char* what;
        std::vector<piece_outcome> pieces;
        part_state state;
        // Counts the pieces behind the verdict, not all findings: in the third case the differing
        // piece is left out and the two unreadable ones make 2.
        std::uint64_t blocks;
        // The part's start, plus 512 for each piece before it, plus the offset inside the piece.
        // The last case gives 512 + 1024 + 256 = 1792.
        std::optional<std::uint64_t> first;
    };
    const auto same = piece_outcome::same();
    const finding_case cases[] = {
        {"a byte inside the second piece",
         {same, piece_outcome::differs(100), same},
         part_state::differs,
         1,
         512 + 512 + 100},
        {"two pieces, the first one counts",
         {piece_outcome::differs(511), same, piece_outcome::differs(3)},
         part_state::differs,
         2,
         512 + 511},
        {"unreadable after a difference",
         {piece_outcome::differs(7), piece_outcome::unreadable(0), piece_outcome::unreadable(0)},
         part_state::unreadable,
         2,
         1024},
        {"unreadable from inside a piece",
         {same, same, piece_outcome::unreadable(256)},
         part_state::unreadable,
         1,
         512 + 1024 + 256},
    };
    // Three pieces, whole on both sides because 2048 is below the 4096 held, so the verdict
    // depends on the outcomes alone.
    const part_span span{512, 2048};
    for (const finding_case& c : cases) {
        SCOPED_TRACE(c.what);
        const part_result got = compare_part({span, 4096}, {span, 4096}, [&](std::uint64_t k) {
            return c.pieces.at(static_cast<std::size_t>(k));
        });
        EXPECT_EQ(got.state, c.state);
        EXPECT_EQ(got.blocks, c.blocks);
        EXPECT_EQ(got.first, c.first);
    }
}

// Leaves input at 0 unless told otherwise, so the keys in a test differ by controller and version
// only.
pairing_key key(std::uint16_t controller, const char* version, std::uint32_t input = 0) {
    pairing_key k;
    k.input = input;
    k.controller = controller;
    // Copies exactly eight characters without a terminator; the version passed in must have at
    // least that many.
    for (std::size_t i = 0; i < 8; ++i) k.version[i] = static_cast<std::uint8_t>(version[i]);
    return k;
}

TEST(Pairing, TheKthImageOfAKeyInAPairsWithTheKthInB) {
    const std::vector<pairing_key> a = {key(5007, "S9F07.21"), key(5008, "S8F04.10"),
                                        key(5007, "S9F07.21"), key(5012, "SBF12.50")};
    const std::vector<pairing_key> b = {key(5008, "S8F04.10"), key(5007, "S9F07.21"),
                                        key(5013, "SBF12.50"), key(5007, "S9F07.21"),
                                        key(5007, "S9F07.21")};
    // The 5007 images 0 and 2 of A take 1 and 3 of B in order, and B's third one, 4, is left over.
    // A's 5012 and B's 5013 stay alone although their versions are equal, since the controller is
    // part of the key. The pairs come out in A's order.
    const image_pairing got = pair_images(a, b);
    ASSERT_EQ(got.pairs.size(), 3u);
    EXPECT_EQ(got.pairs[0].a, 0u);
    EXPECT_EQ(got.pairs[0].b, 1u);
    EXPECT_EQ(got.pairs[1].a, 1u);
    EXPECT_EQ(got.pairs[1].b, 0u);
    EXPECT_EQ(got.pairs[2].a, 2u);
    EXPECT_EQ(got.pairs[2].b, 3u);
    EXPECT_EQ(got.only_a, std::vector<std::size_t>{3});
    EXPECT_EQ(got.only_b, (std::vector<std::size_t>{2, 4}));
}

TEST(Pairing, MembersPairByNameOnlyWhenBothSidesHaveNames) {
    using names = std::vector<std::vector<std::string>>;
    // The group number becomes part of the pairing key, so equal numbers let images pair. "two"
    // gets the same number on both sides, while "one" and "three" must not meet.
    const input_groups named = group_inputs(names{{"one"}, {"two"}}, names{{"two"}, {"three"}});
    EXPECT_EQ(named.a[1], named.b[0]);
    EXPECT_NE(named.a[0], named.b[1]);
    EXPECT_NE(named.a[0], named.a[1]);
    // B is a single input without member names, as a plain file is. All inputs then share group 0,
    // and images pair by controller and version across A's members.
    const input_groups plain = group_inputs(names{{"one"}, {"two"}}, names{{}});
    EXPECT_EQ(plain.a, (std::vector<std::uint32_t>{0, 0}));
    EXPECT_EQ(plain.b, (std::vector<std::uint32_t>{0}));
}

// Every label a comparison lists is the label of a line of the full description, so a
// reader finds it there.
TEST(DescriptionFields, LabelsAreTheFullDescriptionsOwn) {
    const header_bytes_and_next h(header_builder()
                                      .controller(5007)
                                      .boot_size(0x1000)
                                      .main_start(0x2000)
                                      .main_size(0x800)
                                      .full_size(0x4000));
    const image_record r = record_of(h);
    testing::string_sink sink;
    {
        // The writer ends with this inner block, before the text in the sink is searched.
        text_writer out(sink);
        write_full_description(out, r, detail_level::extended);
    }
    description_fields fields;
    fields.collect(r);
    // Without this the loop below would pass on an empty list.
    ASSERT_GT(fields.fields().size(), 20u);
    for (const described_field& f : fields.fields()) {
        // The description pads labels to ten columns: "boot size" gets one space before the colon.
        // The min keeps the subtraction from wrapping for labels longer than that.
        const std::string full_line =
            std::string(f.label) +
            std::string(10 - std::min<std::size_t>(f.label.size(), 10), ' ') + ": " +
            std::string(f.value) + "\n";
        // Some lines of the description have the value first and the label after a dash, so either
        // form counts as found.
        const std::string family_line = std::string(f.value) + " - " + std::string(f.label) + "\n";
        const bool found = sink.text.find(full_line) != std::string::npos ||
                           sink.text.find(family_line) != std::string::npos;
        EXPECT_TRUE(found) << f.label << " = " << f.value;
    }
}

// Both lists keep the description's order, and the changes follow it: a line that only B has
// appears where B has it, before "main size", and "fw_crc" comes last. Equal values, such as those
// of "boot size" and "Date/time", are not listed.
TEST(FieldDiff, ChangedValuesAndLinesOneSideLacks) {
    std::vector<described_field> fa = {{"boot size", "1"}, {"main size", "2"}, {"Date/time", "x"}};
    std::vector<described_field> fb = {{"boot size", "1"},
                                       {"main start", "9"},
                                       {"main size", "3"},
                                       {"Date/time", "x"},
                                       {"fw_crc", "A"}};
    std::vector<field_change> changes;
    diff_fields(fa, fb, changes);
    ASSERT_EQ(changes.size(), 3u);
    EXPECT_EQ(changes[0].label, "main start");
    // A side that lacks the line has no value at all, which is not the same as an empty one; the
    // JSON report shows it as null.
    EXPECT_FALSE(changes[0].a);
    EXPECT_EQ(*changes[0].b, "9");
    EXPECT_EQ(changes[1].label, "main size");
    EXPECT_EQ(*changes[1].a, "2");
    EXPECT_EQ(*changes[1].b, "3");
    EXPECT_EQ(changes[2].label, "fw_crc");
    EXPECT_FALSE(changes[2].a);
}

}  // namespace
}  // namespace zorvane
