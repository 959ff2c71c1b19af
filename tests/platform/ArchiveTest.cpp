/*
 * Checks the archive's byte layout from both sides: strings and integers go through a writer, its
 * bytes are compared with literals, and a reader takes them back. Bad input is handed to the
 * reader directly, to show that a failed read returns false, marks the reader failed and leaves
 * the caller's string alone.
 */
#include "platform/Archive.h"

#include <gtest/gtest.h>

using korvid::CArchiveReader;
using korvid::CArchiveWriter;

namespace {

// Gets the length prefix alone by cutting the known text length off the end of a one-string
// archive; for length 0 nothing is cut.
std::string Prefix(std::size_t length)
{
    CArchiveWriter ar;
    ar.WriteString(std::string(length, 'x'));
    return ar.Bytes().substr(0, ar.Bytes().size() - length);
}

} // namespace

TEST(Archive, StringPrefixFormsAtTheirBoundaries)
{
    // One length on each side of every change of form. 65534 is 0xFFFE, which as a 16-bit length
    // would read as the UTF-16 mark FF FE FF, so it already takes the 32-bit form.
    struct Case {
        std::size_t length;
        std::string prefix;
    } cases[] = {
        {0, std::string("\x00", 1)},
        {254, "\xFE"},
        {255, std::string("\xFF\xFF\x00", 3)},
        {65533, "\xFF\xFD\xFF"},
        {65534, std::string("\xFF\xFF\xFF\xFE\xFF\x00\x00", 7)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Prefix(c.length), c.prefix) << c.length;
        CArchiveWriter ar;
        ar.WriteString(std::string(c.length, 'y'));
        CArchiveReader in(ar.Bytes());
        std::string back;
        ASSERT_TRUE(in.ReadString(back)) << c.length;
        EXPECT_EQ(back.size(), c.length);
        EXPECT_EQ(in.Remaining(), 0u);
    }
}

TEST(Archive, IntegersAreLittleEndian)
{
    CArchiveWriter ar;
    ar.WriteU32(0x3D17B280u);
    ar.WriteI32(-2);
    EXPECT_EQ(ar.Bytes(), std::string("\x80\xB2\x17\x3D\xFE\xFF\xFF\xFF", 8));
    CArchiveReader in(ar.Bytes());
    std::uint32_t u = 0;
    std::int32_t i = 0;
    EXPECT_TRUE(in.ReadU32(u));
    EXPECT_TRUE(in.ReadI32(i));
    EXPECT_EQ(u, 0x3D17B280u);
    EXPECT_EQ(i, -2);
    EXPECT_FALSE(in.ReadU32(u));
    EXPECT_TRUE(in.Failed());
}

TEST(Archive, Utf16FormIsConvertedToCp932)
{
    // 0xFF, 0xFFFE mark, 2 characters: "あA" in UTF-16LE.
    std::string bytes("\xFF\xFE\xFF\x02\x42\x30\x41\x00", 8);
    CArchiveReader in(bytes);
    std::string value;
    ASSERT_TRUE(in.ReadString(value));
    // The literal is split because the hex escape would otherwise take the A as a third digit.
    EXPECT_EQ(value, "\x82\xA0" "A");
}

TEST(Archive, LengthsLargerThanTheDataFailWithoutReading)
{
    const std::string cases[] = {
        std::string("\x05" "abc", 4),
        std::string("\xFF\x00\x10" "abc", 6),
        std::string("\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 7),
        std::string("\xFF\xFE\xFF\xFF\xFF\xFF\xFF\xFF\x7F", 9),
        std::string("\xFF\xFE\xFF\x03\x41\x00", 6),
        std::string("\xFF", 1),
    };
    for (const std::string& bytes : cases) {
        CArchiveReader in(bytes);
        std::string value = "unchanged";
        EXPECT_FALSE(in.ReadString(value));
        EXPECT_TRUE(in.Failed());
        EXPECT_EQ(value, "unchanged");
    }
}

TEST(Archive, WriterKeepsEveryByteAcrossGrowthReserveAndReads)
{
    // Writes that cross the writer's pieces and its reserved room, with the
    // bytes read out between writes, give exactly the concatenation.
    for (std::size_t reserve : {std::size_t(0), std::size_t(10), std::size_t(200000)}) {
        CArchiveWriter ar;
        ar.Reserve(reserve);
        std::string expected;
        for (int i = 0; i < 40; ++i) {
            // Lengths run from 0 to 70200, so all the prefix forms occur: 36 * 1800 = 64800 still
            // fits 16 bits, 37 * 1800 = 66600 does not.
            const std::string text(static_cast<std::size_t>(i) * 1800, static_cast<char>('a' + i % 26));
            ar.WriteU32(static_cast<std::uint32_t>(i));
            ar.WriteString(text);
            // i stays below 256, so its little-endian form is one byte and three zeros.
            expected += std::string(1, static_cast<char>(i)) + std::string(3, '\0') + Prefix(text.size()) + text;
            if (i % 7 == 0) {
                ASSERT_EQ(ar.Bytes(), expected) << reserve << " " << i;
            }
        }
        EXPECT_EQ(ar.Bytes(), expected) << reserve;
        EXPECT_EQ(ar.TakeBytes(), expected) << reserve;
    }
}
