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
