/*
 * Checks the UTF-8 validator and the conversions to and from UTF-16. The validator is strict,
 * while the conversions are lenient: surrogates without a partner survive a round trip as
 * three-byte forms that the validator refuses. Bytes that form no sequence turn into U+FFFD and
 * the conversion goes on after them.
 */
#include <gtest/gtest.h>

#include <string>

#include "io/utf8.h"

namespace zorvane {
namespace {

TEST(Utf8, ValidOnlyWhenEverySequenceIsShortestAndInRange) {
    struct example {
        const char* bytes;
        bool valid;
    };
    const example examples[] = {
        {"", true},
        {"plain/ascii name", true},
        {"caf\xc3\xa9", true},
        {"\xe2\x82\xac", true},      // U+20AC
        {"\xf0\x9f\x98\x80", true},  // U+1F600
        {"\xf4\x8f\xbf\xbf", true},  // U+10FFFF
        {"\xff", false},
        {"\x80", false},  // continuation without a lead
        {"\xc3", false},  // cut short at the end
        {"\xc3(", false},
        {"\xc0\xaf", false},              // overlong "/"
        {"\xe0\x80\xaf", false},          // overlong "/"
        {"\xf0\x82\x82\xac", false},      // overlong U+20AC
        {"\xed\xa0\x80", false},          // a surrogate
        {"\xf4\x90\x80\x80", false},      // past U+10FFFF
        {"\xf8\x88\x80\x80\x80", false},  // five-byte form
    };
    for (const example& e : examples) {
        EXPECT_EQ(is_valid_utf8(e.bytes), e.valid) << ::testing::PrintToString(e.bytes);
    }
}

TEST(Utf8, Utf16RoundTripKeepsUnpairedSurrogates) {
    // D83D DE00 is a pair and becomes one four-byte sequence. D800 is followed by b and DC00 ends
    // the string, so each becomes three bytes of its own.
    const std::u16string pair_and_strays = {u'a', 0xD83D, 0xDE00, 0xD800, u'b', 0xDC00};
    const std::string bytes = utf8_from_utf16(pair_and_strays);
    EXPECT_EQ(bytes,
              "a\xf0\x9f\x98\x80\xed\xa0\x80"
              "b\xed\xb0\x80");
    EXPECT_FALSE(is_valid_utf8(bytes));
    EXPECT_EQ(utf16_from_utf8(bytes), pair_and_strays);

    EXPECT_EQ(utf8_from_utf16(u"caf\u00e9 \u20ac"), "caf\xc3\xa9 \xe2\x82\xac");
    EXPECT_TRUE(is_valid_utf8(utf8_from_utf16(u"caf\u00e9 \u20ac")));
}

TEST(Utf8, BytesThatStartNoSequenceBecomeReplacements) {
    EXPECT_EQ(utf16_from_utf8("a\xff"
                              "b\xc3"),
              (std::u16string{u'a', 0xFFFD, u'b', 0xFFFD}));
    // Each byte gets its own replacement; the overlong form must not decode to a slash.
    EXPECT_EQ(utf16_from_utf8("\xc0\xaf"), (std::u16string{0xFFFD, 0xFFFD}));
}

}  // namespace
}  // namespace zorvane
