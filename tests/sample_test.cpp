// The bundled sample: made by the generator, and the tool's whole report on it.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "fixture/firmware_file.h"
#include "support/run_tool.h"

namespace zorvane {
namespace {

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(Sample, IsWhatTheGeneratorMakes) {
    const fixture::file_bytes made = fixture::sample_file();
    EXPECT_EQ(read_file(ZORVANE_SAMPLE), std::string(made.begin(), made.end()))
        << "regenerate it with: zorvane-gen sample samples/sample.bin";
}

}  // namespace
}  // namespace zorvane
