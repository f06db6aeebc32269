// The catalogue's thread between the run's records and the database, driven directly:
// the records it passes on and the rows it writes, whatever pieces they were written in.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "catalog/catalogue.h"
#include "catalog/record_tap.h"
#include "catalog/tap_thread.h"
#include "io/byte_sink.h"
#include "io/text_writer.h"
#include "record/record_frames.h"
#include "support/run_tool.h"
#include "support/sqlite_rows.h"

namespace zorvane {
namespace {

using testing::temp_dir;

std::string numbered(const char* format, int n) {
    char text[80];
    std::snprintf(text, sizeof text, format, n);
    return text;
}

// An input of two images, each with a controller and digest of its own, as the frames
// the run writes; `printed` gains the records as they should reach standard output.
std::string frames_of(int input, std::string& printed) {
    const std::string path = numbered("f%04d", input);
    std::string out;
    const std::string begin = R"({"type":"begin","path":")" + path + "\"}\n";
    frames::append_frame(out, frames::kind::begin, nullptr, 0, begin);
    printed += begin;
    for (int image = 0; image < 2; ++image) {
        const int n = input * 2 + image;
        frames::image_fact fact;
        fact.offset = static_cast<std::uint64_t>(512 + image * 4096);
        fact.key[30] = static_cast<std::uint8_t>(n >> 8);
        fact.key[31] = static_cast<std::uint8_t>(n);
        fact.header[0] = 'P';
        fact.header[1] = 'S';
        fact.header[2] = static_cast<std::uint8_t>(n >> 8);
        fact.header[3] = static_cast<std::uint8_t>(n);
        const std::string text =
            R"({"type":"image","path":")" + path + R"(","offset":)" + std::to_string(fact.offset);
        frames::append_frame(out, frames::kind::image, &fact, sizeof fact, text);
        printed += text + R"(,"seen":0})" + "\n";
    }
    const std::uint64_t size = 8192;
    const std::string end = R"({"type":"end","path":")" + path + R"(","size":8192})" + "\n";
    frames::append_frame(out, frames::kind::end, &size, sizeof size, end);
    printed += end;
    return out;
}

// The thread gives each piece's buffers back to the writer to fill again; however the
// frames were cut into writes, each image row holds the values of its own record and
// each record reaches the output whole, closed with its "seen".
TEST(CatalogTapThread, EachImageRowHoldsTheValuesOfItsOwnFrameWhereverTheWritesCutIt) {
    const temp_dir dir;
    const std::string db = dir.file("c.db");
    std::string error;
    std::unique_ptr<catalog::catalogue> catalogue = catalog::catalogue::open(db, error);
    ASSERT_TRUE(catalogue) << error;
    std::string printed;
    string_append_sink sink(&printed);
    text_writer out(sink);
    constexpr int inputs = 300;
    std::string expected;
    {
        catalog::record_tap tap(*catalogue, out);
        catalog::tap_thread queue(tap, out);
        for (int input = 0; input < inputs; ++input) {
            catalog::input_note note;
            note.path = numbered("f%04d", input);
            queue.input_starts(std::move(note));
            const std::string text = frames_of(input, expected);
            // Pieces of 1 to 997 bytes: frames cut anywhere, some pieces holding several.
            const std::size_t piece = 1 + static_cast<std::size_t>(input * 71 % 997);
            for (std::size_t at = 0; at < text.size(); at += piece)
                ASSERT_TRUE(queue.write(text.data() + at, std::min(piece, text.size() - at)));
        }
        queue.commit();
        queue.finish();
        ASSERT_FALSE(tap.failure()) << *tap.failure();
    }
    out.flush();
    catalogue.reset();
    std::vector<std::string> rows;
    for (int n = 0; n < inputs * 2; ++n)
        rows.push_back(numbered("%060d", 0) + numbered("%04x", n) + "|" + std::to_string(n));
    EXPECT_EQ(testing::sqlite_rows(db, "SELECT sha256, controller FROM images ORDER BY sha256"),
              rows);
    EXPECT_EQ(printed, expected);
}

// The tap itself, given the frames in pieces of every size up to more than one frame:
// a frame may span any number of writes.
TEST(CatalogTap, AFrameSpanningAnyNumberOfWritesIsTakenWhole) {
    for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{9}, std::size_t{10},
                                    std::size_t{11}, std::size_t{700}}) {
        SCOPED_TRACE(piece);
        const temp_dir dir;
        std::string error;
        std::unique_ptr<catalog::catalogue> catalogue =
            catalog::catalogue::open(dir.file("c.db"), error);
        ASSERT_TRUE(catalogue) << error;
        std::string printed;
        string_append_sink sink(&printed);
        text_writer out(sink);
        std::string expected;
        {
            catalog::record_tap tap(*catalogue, out);
            ASSERT_TRUE(tap.open(error)) << error;
            for (int input = 0; input < 3; ++input) {
                catalog::input_note note;
                note.path = numbered("f%04d", input);
                tap.input_starts(std::move(note));
                const std::string text = frames_of(input, expected);
                for (std::size_t at = 0; at < text.size(); at += piece)
                    tap.write(text.data() + at, std::min(piece, text.size() - at));
            }
            tap.finish();
            ASSERT_FALSE(tap.failure()) << *tap.failure();
        }
        out.flush();
        EXPECT_EQ(printed, expected);
    }
}

}  // namespace
}  // namespace zorvane
