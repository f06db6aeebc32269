/*
 * Checks SHA-256 digests of text held in memory and of ranges read piece by piece from a source.
 * Text goes through update and finish on a digest the caller keeps, while digest_range does the
 * same work with a small buffer and gives nothing if a read fails. The tests reuse one digest
 * object on purpose, because each result must be free of what was hashed before it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "record/image_digest.h"
#include "support/memory_io.h"

namespace zorvane {
namespace {

std::string hex_of(const sha256_bytes& digest) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t b : digest) {
        text.push_back(digits[b >> 4]);
        text.push_back(digits[b & 0xF]);
    }
    return text;
}

// Takes the digest by reference, so one call after another runs on the same object and would show
// any state left behind.
sha256_bytes digest_of(sha256_digest& digest, std::string_view text) {
    digest.update(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    return digest.finish();
}

TEST(ImageDigest, KnownVectorsOneAfterAnother) {
    const struct {
        std::string_view text, sha256;
    } cases[] = {
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    };
    sha256_digest digest;  // reused: finish() starts the next digest
    for (const auto& c : cases) EXPECT_EQ(hex_of(digest_of(digest, c.text)), c.sha256) << c.text;
}

TEST(ImageDigest, RangeReadInPiecesMatchesOneUpdate) {
    std::vector<std::uint8_t> file(1000);
    // The values wrap at 256 (i = 37 gives 259, stored as 3) and repeat only every 256 bytes, so a
    // piece read from slightly the wrong place changes the digest.
    for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<std::uint8_t>(i * 7);
    testing::memory_source source(file);
    sha256_digest digest;
    digest.update(file.data() + 3, 990);
    const sha256_bytes whole = digest.finish();
    // 141 pieces of 7 make 987 bytes, which leaves 3 for the last.
    std::uint8_t buffer[7];  // 990 is no multiple of 7: the last piece is short
    EXPECT_EQ(digest_range(digest, source, 3, 990, buffer, sizeof buffer), whole);
    // An empty range is a success with the digest of no bytes, not a missing result.
    EXPECT_EQ(digest_range(digest, source, 0, 0, buffer, sizeof buffer), digest_of(digest, ""));
}

TEST(ImageDigest, FailedReadGivesNothingAndLeavesTheDigestFresh) {
    const std::vector<std::uint8_t> file(100, 'a');
    testing::memory_source source(file);
    sha256_digest digest;
    // With 16 bytes at a time, the reads at 50, 66 and 82 succeed. The one at 98 wants 12 bytes
    // where only 2 remain.
    std::uint8_t buffer[16];
    // The range runs past the end: the first pieces are read, the last one fails.
    EXPECT_EQ(digest_range(digest, source, 50, 60, buffer, sizeof buffer), std::nullopt);
    // This matches only if the 48 bytes already taken in were dropped on failure.
    EXPECT_EQ(hex_of(digest_of(digest, "abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace zorvane
