// The bundled samples: made by the generator, and the tool's whole report on them.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "fixture/firmware_file.h"
#include "fixture/packed_sample.h"
#include "support/run_tool.h"

namespace zorvane {
namespace {

// Binary mode keeps the bytes as stored on every platform. A file that cannot be opened reads as
// an empty string, so the comparison in the caller fails instead of this function throwing.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(Sample, IsWhatTheGeneratorMakes) {
    const fixture::file_bytes made = fixture::sample_file();
    EXPECT_EQ(read_file(ZORVANE_SAMPLE), std::string(made.begin(), made.end()))
        << "regenerate it with: zorvane-gen sample samples/sample.bin";
}

// The packed bytes themselves are compared, not what they unpack to, so a change in the compressed
// form alone also calls for new files. The kind is used just for the command in the failure
// message.
TEST(Sample, PackedCopiesAreWhatTheGeneratorMakes) {
    const struct {
        const char* file;
        const char* kind;
        fixture::file_bytes made;
    } packed[] = {
        {"sample.bin.gz", "sample-gz", fixture::sample_gzip()},
        {"sample.zip", "sample-zip", fixture::sample_zip()},
    };
    for (const auto& p : packed) {
        EXPECT_EQ(read_file(std::string(ZORVANE_SOURCE_DIR) + "/samples/" + p.file),
                  std::string(p.made.begin(), p.made.end()))
            << "regenerate it with: zorvane-gen " << p.kind << " samples/" << p.file;
    }
}

}  // namespace
}  // namespace zorvane
