// What a page is drawn from: a band's cells, which must come out the same whether the
// input's size was known from the start (a file) or only at its end (a stream), and the
// listing that the table and the embedded records share, which must cut both alike.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "map/band.h"
#include "map/listing.h"
#include "map/record_keeper.h"

namespace zorvane {
namespace {

using map::band;
using map::byte_kind;

struct band_input {
    std::vector<fill_run> fills;
    std::vector<std::pair<std::uint64_t, part_layout>> images;
    std::uint64_t size;
};

// The same bytes as a file's band, and as a stream's taken range by range.
void feed(band& b, const band_input& in, std::uint64_t range) {
    std::size_t fill = 0;
    std::size_t image = 0;
    for (std::uint64_t at = 0; at < in.size; at += range) {
        const std::uint64_t end = at + range;
        for (; fill < in.fills.size() && in.fills[fill].offset < end; ++fill)
            b.add_fill(in.fills[fill]);
        for (; image < in.images.size() && in.images[image].first < end; ++image)
            b.add_image(in.images[image].first, in.images[image].second);
        b.passed(std::min(end, in.size));
    }
    b.end(in.size);
}

part_layout parts(std::uint64_t boot, std::uint64_t main, std::uint64_t rest) {
    return {part_span{0, 512}, part_span{512, 512 + boot}, part_span{512 + boot, 512 + boot + main},
            part_span{512 + boot + main, 512 + boot + main + rest}};
}

TEST(MapBand, AStreamsCellsAreAFilesOnceItHasEnded) {
    const std::vector<band_input> cases = {
        // Smaller than the cells: one block a cell.
        {{{0, 4096, block_fill::zeros}}, {{4096, parts(1024, 2048, 512)}}, 64 * 1024},
        // Many times the cells, an image whose parts run past the range it starts in, and
        // one that runs past the end.
        {{{1 << 20, 3 << 20, block_fill::ones}, {5 << 20, 512, block_fill::zeros}},
         {{1000, parts(0x20000, 0x200000, 0x1000)}, {(6 << 20) + 7, parts(0x100000, 0x100000, 0)}},
         (6 << 20) + 4096},
    };
    for (const band_input& in : cases) {
        band file(in.size);
        feed(file, in, 256 * 1024);
        band stream(std::nullopt);
        feed(stream, in, 256 * 1024);
        ASSERT_EQ(stream.cell_bytes(), file.cell_bytes()) << in.size;
        ASSERT_EQ(stream.cells().size(), file.cells().size()) << in.size;
        EXPECT_LE(file.cells().size(), band::most_cells);
        for (std::size_t j = 0; j < file.cells().size(); ++j) {
            EXPECT_EQ(stream.cells()[j].bytes, file.cells()[j].bytes) << in.size << " cell " << j;
            EXPECT_EQ(stream.cells()[j].image_starts, file.cells()[j].image_starts) << j;
        }
        // No byte is lost or counted twice: each kind adds up to what was put in.
        std::uint64_t ones = 0;
        for (const map::band_cell& cell : file.cells())
            ones += cell.bytes[static_cast<std::size_t>(byte_kind::ones)];
        std::uint64_t put = 0;
        for (const fill_run& run : in.fills) put += run.fill == block_fill::ones ? run.length : 0;
        EXPECT_EQ(ones, put);
    }
}

TEST(MapBand, ACellShowsWhatItHoldsMostAndOtherDataWinsWhenItIsMore) {
    map::band_cell cell;
    cell.bytes[static_cast<std::size_t>(byte_kind::ones)] = 300;
    cell.bytes[static_cast<std::size_t>(byte_kind::zeros)] = 100;
    EXPECT_EQ(map::most_of(cell, 512, byte_kind::zeros, byte_kind::header), byte_kind::ones);
    EXPECT_EQ(map::most_of(cell, 1024, byte_kind::zeros, byte_kind::header), std::nullopt);
}

TEST(MapListing, PastTenThousandImagesAnInputKeepsItsFirstThousandRowsAndRecords) {
    map::listing_limits limits;
    limits.page_rows = 25000;
    map::record_keeper keeper(limits);
    map::listing listed(limits);
    const auto put = [&](const std::string& line) {
        // Handed over in two pieces, as a writer's buffer may cut a record.
        keeper.write(line.data(), line.size() / 2);
        keeper.write(line.data() + line.size() / 2, line.size() - line.size() / 2);
    };
    for (const std::uint64_t images : {5u, 12000u, 10000u}) {
        ASSERT_TRUE(listed.start_input());
        put("{\"type\":\"begin\",\"path\":\"f\",\"size\":1}\n");
        std::uint64_t rows = 0;
        for (std::uint64_t i = 0; i < images; ++i) {
            rows += listed.list_image() ? 1 : 0;
            put("{\"type\":\"image\",\"offset\":" + std::to_string(i) + "}\n");
            if (i == 1500) put("{\"type\":\"error\",\"error\":\"read\"}\n");
        }
        put("{\"type\":\"end\",\"path\":\"f\"}\n");
        const std::uint64_t kept = listed.rows_kept(images);
        EXPECT_EQ(kept, images == 12000 ? 1000u : images) << images;
        EXPECT_EQ(rows, images == 5 ? 5u : 10000u) << images;
    }
    put("{\"type\":\"summary\"}\n");
    const std::string& records = keeper.records();
    std::size_t image_lines = 0;
    for (std::size_t at = records.find("\"image\""); at != std::string::npos;
         at = records.find("\"image\"", at + 1))
        ++image_lines;
    EXPECT_EQ(image_lines, 5u + 1000u + 10000u);
    EXPECT_NE(records.find("{\"type\":\"image\",\"offset\":999}\n{\"type\":\"error\""),
              std::string::npos)
        << "the error among the rows cut did not stay";
    EXPECT_EQ(records.substr(records.size() - 19), "{\"type\":\"summary\"}\n");
}

}  // namespace
}  // namespace zorvane
