#include "platform/CodePage.h"

#include <gtest/gtest.h>

using korvid::Cp932ToUtf8;
using korvid::Utf8ToCp932;

// The code page must be CP932, not SHIFT_JIS: backslash and tilde stay ASCII
// and the NEC/IBM characters convert, both ways.
TEST(CodePage, Cp932MappingBothWays)
{
    struct Case {
        std::string cp932, utf8;
    } cases[] = {
        {"C:\\tmp ~x", "C:\\tmp ~x"},
        {"\x87\x40", "①"},          // NEC special
        {"\xFA\x40", "ⅰ"},          // IBM extension
        {"\x81\x60", "～"},          // wave dash as CP932 maps it
        {"\x93\xFA\x96\x7B", "日本"},
        {"\xB1\xB2", "ｱｲ"},          // half-width katakana
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Cp932ToUtf8(c.cp932), c.utf8);
        EXPECT_EQ(Utf8ToCp932(c.utf8), c.cp932) << c.utf8;
    }
}

TEST(CodePage, UnconvertibleTextIsNeverSilentlyReplaced)
{
    // Into CP932: refused as a whole, so the caller can tell the user.
    EXPECT_FALSE(Utf8ToCp932("memo \xF0\x9F\x98\x80").has_value()); // an emoji
    EXPECT_FALSE(Utf8ToCp932("\xC3").has_value());                  // not UTF-8
    // Out of CP932: bad bytes become U+FFFD, the rest survives.
    EXPECT_EQ(Cp932ToUtf8("a\x85\x40" "b"), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(Cp932ToUtf8("ab\x93"), "ab\xEF\xBF\xBD"); // cut after a lead byte
}

TEST(CodePage, TheTableGivesWhatIconvGivesForEveryCharacterAndEveryMix)
{
    // Past the bytes converted through iconv alone, every byte alone, every
    // pair, and pairs with a byte before and after (a lead byte's trail that
    // is itself a lead byte, a lead byte at the end).
    const std::string warm(256 * 1024, 'w');
    ASSERT_EQ(Cp932ToUtf8(warm), warm);
    for (unsigned a = 0; a < 256; ++a) {
        const std::string one(1, static_cast<char>(a));
        ASSERT_EQ(Cp932ToUtf8(one), korvid::Cp932ToUtf8ByIconv(one)) << a;
        for (unsigned b = 0; b < 256; ++b) {
            const std::string two {static_cast<char>(a), static_cast<char>(b)};
            ASSERT_EQ(Cp932ToUtf8(two), korvid::Cp932ToUtf8ByIconv(two)) << a << " " << b;
            const std::string mixed = "x" + two + "\x82";
            ASSERT_EQ(Cp932ToUtf8(mixed), korvid::Cp932ToUtf8ByIconv(mixed)) << a << " " << b;
        }
    }
    std::string text;
    for (unsigned n = 0; n < 20000; ++n)
        text += static_cast<char>((n * 2654435761u) >> 24);
    EXPECT_EQ(Cp932ToUtf8(text), korvid::Cp932ToUtf8ByIconv(text));
}

TEST(CodePage, AFailedOrCutConversionLeavesNothingForTheNext)
{
    // The converters are kept between calls: what one leaves half done must
    // not reach the next text.
    EXPECT_FALSE(Utf8ToCp932("\xE3\x81").has_value()); // cut in a character
    EXPECT_EQ(Utf8ToCp932("\xE3\x81\x82"), "\x82\xA0");
    EXPECT_FALSE(Utf8ToCp932("\xF0\x9F\x98\x80 x").has_value());
    EXPECT_EQ(Utf8ToCp932("x"), "x");
    EXPECT_EQ(Cp932ToUtf8("ab\x93"), "ab\xEF\xBF\xBD");
    EXPECT_EQ(Cp932ToUtf8("\xFA\x40"), "ⅰ");
    EXPECT_EQ(korvid::Utf16LeToCp932(std::string("\x42", 1)), "?"); // half a unit
    EXPECT_EQ(korvid::Utf16LeToCp932(std::string("\x42\x30", 2)), "\x82\xA0");
}

// What the user is told when a text cannot be stored: the character itself.
TEST(CodePage, FirstNonCp932NamesTheCharacterThatHasNoForm)
{
    struct Case {
        const char* utf8;
        std::string first; // empty: the whole text converts
    } cases[] = {
        {"", ""},
        {"山田 pc-01 ①～", ""},
        {"会議\xF0\x9F\x98\x80\xF0\x9F\x91\x8D", "\xF0\x9F\x98\x80"}, // the first of two emoji
        {"\xED\x95\x9C\xEA\xB5\xAD", "\xED\x95\x9C"},             // Hangul
        {"ab\xC3", "\xC3"},                                        // cut, not UTF-8
        {"a\xFF" "b", "\xFF"},                                     // never UTF-8
    };
    for (const Case& c : cases) {
        EXPECT_EQ(korvid::FirstNonCp932(c.utf8), c.first) << c.utf8;
        EXPECT_EQ(Utf8ToCp932(c.utf8).has_value(), c.first.empty()) << c.utf8;
    }
    // A text long enough to fill the converter's buffer more than once.
    std::string longText(5000, 'x');
    longText.append("\xF0\x9F\x98\x80");
    EXPECT_EQ(korvid::FirstNonCp932(longText), "\xF0\x9F\x98\x80");
}
