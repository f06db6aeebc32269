/*
 * Drains path sources built over in-memory input and compares the paths they hand out with a
 * literal list. The stream's read limit and the source's own buffer size vary independently, so a
 * path can be split at any byte. read_failed() is asked only after draining, because the stream
 * reports its failure on a read that gives nothing.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "driver/named_paths.h"

namespace zorvane {
namespace {

// Delivers its bytes at most `chunk` at a time, then optionally fails.
class memory_stream final : public byte_stream {
  public:
    memory_stream(std::string bytes, std::size_t chunk, bool fail_at_end = false)
        : bytes_(std::move(bytes)), chunk_(chunk), fail_at_end_(fail_at_end) {}

    std::size_t read(std::uint8_t* into, std::size_t size) override {
        // at_ never passes the end, so the subtraction cannot wrap. With 2 bytes left, a chunk of
        // 3 and a request for 64, n is 2.
        const std::size_t n = std::min({size, chunk_, bytes_.size() - at_});
        if (n == 0) failed_ = fail_at_end_;
        std::memcpy(into, bytes_.data() + at_, n);
        at_ += n;
        return n;
    }
    bool failed() const override { return failed_; }

  private:
    std::string bytes_;
    std::size_t chunk_;
    bool fail_at_end_;
    std::size_t at_ = 0;
    bool failed_ = false;
};

std::vector<std::string> all_paths(named_paths& source) {
    std::vector<std::string> paths;
    // Ends on next()'s result, not on an empty path, which is a valid entry.
    for (std::string path; source.next(path);) paths.push_back(path);
    return paths;
}

using paths = std::vector<std::string>;

TEST(NulSeparatedPaths, SplitsAtEveryNulWhateverTheReadSizes) {
    struct example {
        std::string bytes;
        paths expected;
    };
    // Explicit lengths keep the embedded NULs. A NUL ends a path without opening another: "a\0"
    // gives one path, "\0\0" two empty ones.
    const example examples[] = {
        {"", {}},
        {std::string("a\0", 2), {"a"}},
        {"last without nul", {"last without nul"}},
        {std::string("one\0two/2\0three", 15), {"one", "two/2", "three"}},
        {std::string("\0", 1), {""}},
        {std::string("a\0\0b\0", 5), {"a", "", "b"}},
        {std::string("\0\0", 2), {"", ""}},
        {std::string("\xff\xfe\0sp ace\0", 10), {"\xff\xfe", "sp ace"}},
    };
    // Reads of one byte, a buffer smaller than a path, and one that holds everything.
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{4096}}) {
        for (const std::size_t buffer : {std::size_t{1}, std::size_t{2}, std::size_t{64}}) {
            for (const example& e : examples) {
                memory_stream in(e.bytes, chunk);
                nul_separated_paths source(in, buffer);
                EXPECT_EQ(all_paths(source), e.expected)
                    << ::testing::PrintToString(e.bytes) << " chunk " << chunk << " buffer "
                    << buffer;
                EXPECT_FALSE(source.read_failed());
            }
        }
    }
}

TEST(NulSeparatedPaths, CutsOverlongPathsAndCarriesOn) {
    // The 17 bytes include the literal's own terminating NUL. The last "abcd" exactly fills the
    // limit of 4 and stays whole, while "efgh" is dropped, not given as a path.
    memory_stream in(std::string("abcdefgh\0xy\0abcd", 17), 3);
    nul_separated_paths source(in, 2, 4);
    EXPECT_EQ(all_paths(source), (paths{"abcd", "xy", "abcd"}));
}

TEST(NulSeparatedPaths, TellsAFailedReadFromTheEnd) {
    // Reads give "a\0", then "b", then nothing with the failure set.
    memory_stream in(std::string("a\0b", 3), 2, true);
    nul_separated_paths source(in, 8);
    // "b" may be the start of a longer name: it is not taken.
    EXPECT_EQ(all_paths(source), (paths{"a"}));
    EXPECT_TRUE(source.read_failed());
}

TEST(ArgumentPaths, GivesThePathsInOrderOnce) {
    argument_paths source({"b", "", "a", "b"});
    EXPECT_EQ(all_paths(source), (paths{"b", "", "a", "b"}));
    std::string path;
    // An exhausted source keeps returning false.
    EXPECT_FALSE(source.next(path));
}

}  // namespace
}  // namespace zorvane
