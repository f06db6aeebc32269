#include <gtest/gtest.h>

#include <string>

#include "io/utf8.h"
#include "report/text_encoding.h"
#include "support/base64_decode.h"

namespace zorvane {
namespace {

TEST(TextEncoding, Base64KnownVectorsAndEveryByte) {
    // Lengths 0 to 6 take in each padding: one byte over gives "==", two give "=". The last case
    // reaches the two symbols that are neither letter nor digit: FB FF 00 splits into 62, 63, 60,
    // 0, which is "+/8A".
    const struct {
        std::string_view raw, encoded;
    } cases[] = {{"", ""},
                 {"f", "Zg=="},
                 {"fo", "Zm8="},
                 {"foo", "Zm9v"},
                 {"foob", "Zm9vYg=="},
                 {"fooba", "Zm9vYmE="},
                 {"foobar", "Zm9vYmFy"},
                 {std::string_view("\xFB\xFF\x00", 3), "+/8A"}};
    for (const auto& c : cases) {
        std::string out = "x";  // appends, never replaces
        append_base64(out, c.raw);
        EXPECT_EQ(out, "x" + std::string(c.encoded)) << c.encoded;
    }
    // 256 bytes are 85 groups of three and one byte over, so this round trip passes through
    // padding too.
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    std::string encoded;
    append_base64(encoded, all);
    EXPECT_EQ(testing::decode_base64(encoded), all);
}

TEST(TextEncoding, Utf8WellFormedOnly) {
    const struct {
        std::string_view bytes;
        bool valid;
    } cases[] = {
        {"", true},
        {"plain/path.bin", true},
        {"\xC3\xA9t\xC3\xA9", true},  // 2-byte
        {"\xED\x9F\xBF", true},       // U+D7FF, just below the surrogates
        {"\xF0\x9F\x98\x80", true},   // 4-byte
        {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
        {"\x80", false},              // lone continuation
        {"\xC0\x80", false},          // overlong NUL
        {"\xC1\xBF", false},          // overlong
        {"\xE0\x9F\xBF", false},      // overlong 3-byte
        {"\xED\xA0\x80", false},      // surrogate
        {"\xF0\x8F\xBF\xBF", false},  // overlong 4-byte
        {"\xF4\x90\x80\x80", false},  // above U+10FFFF
        {"\xF5\x80\x80\x80", false},  // no such lead
        {"ab\xE2\x82", false},        // cut short at the end
        {"\xE2\x82"
         "a",
         false},  // cut short by ASCII
        {"\xFF\xFE", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_valid_utf8(c.bytes), c.valid)
            << ::testing::PrintToString(std::string(c.bytes));
    }
}

TEST(TextEncoding, PrintableAsciiIsSpaceToTilde) {
    EXPECT_TRUE(is_printable_ascii(" ~AZaz09"));
    EXPECT_TRUE(is_printable_ascii(""));
    // 0x1F and 0x7F lie just outside the range from space (0x20) to tilde (0x7E). The bad byte
    // comes last, so a check that stops early would miss it.
    for (const char c : {'\x1F', '\x7F', '\x80', '\0', '\xFF'}) {
        EXPECT_FALSE(is_printable_ascii(std::string("ab") + c)) << static_cast<int>(c);
    }
}

TEST(TextEncoding, ReplacedTextHasOneStandInPerByteThatDoesNotFit) {
#define U_FFFD "\xEF\xBF\xBD"
    const struct {
        text_kind kind;
        std::string_view bytes, text;
    } cases[] = {
        {text_kind::utf8, "", ""},
        {text_kind::utf8, "a\xC3\xA9" U_FFFD, "a\xC3\xA9" U_FFFD},  // U+FFFD itself fits
        {text_kind::utf8,
         "a\xFF"
         "b",
         "a" U_FFFD "b"},
        {text_kind::utf8, "ab\xE2\x82", "ab" U_FFFD U_FFFD},           // cut short
        {text_kind::utf8, "\xED\xA0\x80/", U_FFFD U_FFFD U_FFFD "/"},  // a surrogate
        {text_kind::utf8, std::string_view("\0\n\"", 3), std::string_view("\0\n\"", 3)},
        {text_kind::printable_ascii, "AB ~", "AB ~"},
        {text_kind::printable_ascii, std::string_view("A\0\x7F\xC3\xA9", 5),
         "A" U_FFFD U_FFFD U_FFFD U_FFFD},
    };
#undef U_FFFD
    for (const auto& c : cases) {
        // The bound must cover growth of three bytes for one: A, 00, 7F, C3, A9 come out as 1 + 4
        // * 3 = 13 bytes. The returned end then trims what was not used.
        std::string out(replaced_text_bound(c.bytes.size()), '\0');
        const char* const end = write_replaced_text(&out[0], c.kind, c.bytes);
        out.resize(static_cast<std::size_t>(end - out.data()));
        EXPECT_EQ(out, c.text) << ::testing::PrintToString(std::string(c.bytes));
        // Bytes fit exactly when writing them changes nothing.
        EXPECT_EQ(fits_as_text(c.kind, c.bytes), c.bytes == c.text);
    }
}

}  // namespace
}  // namespace zorvane
