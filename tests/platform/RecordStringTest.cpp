/*
 * Checks that a RecordString holds exactly the bytes it was given, on either side of the 15-byte
 * inner limit and with a NUL among them, through copies, moves, assignments, comparison and
 * joining.
 */
#include "platform/RecordString.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

using korvid::RecordString;

namespace {

// Around the 15 bytes kept inside, and with a NUL inside the bytes.
const std::string kSamples[] = {"", "a", std::string(14, 'x'), std::string(15, 'y'), std::string(16, 'z'),
                                std::string(300, '\x82'), std::string("nul\0inside", 10)};

} // namespace

TEST(RecordString, KeepsEveryLengthThroughCopyMoveAndAssignment)
{
    for (const std::string& bytes : kSamples) {
        SCOPED_TRACE(bytes.size());
        const RecordString original(bytes);
        EXPECT_EQ(original.view(), bytes);
        EXPECT_EQ(original.size(), bytes.size());
        // The byte past the end must be a readable NUL, even for the 15-byte sample.
        EXPECT_EQ(original.data()[bytes.size()], '\0');

        RecordString copy(original);
        RecordString moved(std::move(copy));
        EXPECT_EQ(moved, bytes);
        EXPECT_TRUE(copy.empty()); // NOLINT: a moved-from string is empty

        // At 35 bytes the target starts past the inner limit, so short samples replace a long
        // string.
        RecordString assigned("something longer than fifteen bytes");
        assigned = original;
        EXPECT_EQ(assigned, bytes);
        assigned = std::move(moved);
        EXPECT_EQ(assigned, bytes);
        assigned = assigned; // NOLINT: self-assignment keeps the bytes
        EXPECT_EQ(assigned, bytes);
        EXPECT_EQ(assigned.str(), bytes);
    }
}

TEST(RecordString, TakesItsOwnBytesAndComparesByContent)
{
    std::string long40(40, 'q');
    RecordString s(long40.append("tail"));
    // 44 bytes cut at 38 leave 6: the old bytes must be read before they are given up.
    s = s.view().substr(38); // the source lies inside the string being replaced
    EXPECT_EQ(s, "qqtail");
    s = s.view().substr(2);
    EXPECT_EQ(s, "tail");

    EXPECT_EQ(RecordString("abc"), RecordString(std::string("abc")));
    EXPECT_FALSE(RecordString("abc") == "abd");
    EXPECT_EQ("from: " + RecordString("me"), "from: me");
    // The NUL counts as a byte, so the expected string needs its length, 3, spelled out.
    EXPECT_EQ(RecordString("a") + '\0' + "b", std::string("a\0b", 3));
}
