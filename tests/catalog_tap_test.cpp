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

// An input of two images, each with a version and digest of its own.
std::string records_of(int input) {
    const std::string path = numbered("f%04d", input);
    std::string text = R"({"type":"begin","path":")" + path + "\"}\n";
    for (int image = 0; image < 2; ++image) {
        const int n = input * 2 + image;
        text += R"({"type":"image","path":")" + path + R"(","offset":)" +
                std::to_string(512 + image * 4096) + R"(,"controller":5012,"version":")" +
                numbered("V%07d", n) + R"(","sha256":")" + numbered("%064d", n) + "\"}\n";
    }
    return text + R"({"type":"end","path":")" + path + R"(","size":8192})" + "\n";
}

// The thread gives each piece's buffers back to the writer to fill again; a piece filled
// again must carry the fields of its own image records and no others, however the records
// were cut into writes, or the images table would hold another image's version.
TEST(CatalogTapThread, EachImageRowHoldsTheFieldsOfItsOwnRecordThroughReusedBuffers) {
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
            const std::string text = records_of(input);
            // Pieces of 1 to 97 bytes: lines cut anywhere, some pieces holding several.
            const std::size_t piece = 1 + static_cast<std::size_t>(input * 7 % 97);
            for (std::size_t at = 0; at < text.size(); at += piece)
                ASSERT_TRUE(queue.write(text.data() + at, std::min(piece, text.size() - at)));
            expected += text;
        }
        queue.commit();
        queue.finish();
        ASSERT_FALSE(tap.failure()) << *tap.failure();
    }
    out.flush();
    catalogue.reset();
    std::vector<std::string> rows;
    for (int n = 0; n < inputs * 2; ++n)
        rows.push_back(numbered("%064d", n) + "|" + numbered("V%07d", n));
    EXPECT_EQ(testing::sqlite_rows(db, "SELECT sha256, version FROM images ORDER BY sha256"), rows);
    // Every image new to the catalogue: its record passes on with "seen":0.
    std::string seen;
    for (std::size_t at = 0; at < expected.size();) {
        const std::size_t end = expected.find('\n', at);
        std::string line = expected.substr(at, end - at);
        if (line.rfind(R"({"type":"image")", 0) == 0) line.insert(line.size() - 1, R"(,"seen":0)");
        seen += line + "\n";
        at = end + 1;
    }
    EXPECT_EQ(printed, seen);
}

}  // namespace
}  // namespace zorvane
