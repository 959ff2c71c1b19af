// The written form of a key's ID.
#include "net/KeyId.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace {

// The digest is 32 bytes counting up from 0x10, so the ID's text is predictable and a shift or
// reordering of bytes would show.
CKeyId SampleId()
{
    std::vector<std::uint8_t> digest(32);
    std::iota(digest.begin(), digest.end(), std::uint8_t(0x10));
    return CKeyId::FromDigest(digest);
}

} // namespace

TEST(KeyId, WritesBase32InGroupsWithACheckLetterAndReadsItBack)
{
    const CKeyId id = SampleId();
    // base32 of the first 20 bytes, 0x10..0x23, as RFC 4648 writes it.
    EXPECT_EQ(id.Text(), "CAIR-EEYU-CULB-OGAZ-DINR-YHI6-D4QC-CIRD-2");
    EXPECT_EQ(CKeyId::Parse(id.Text()), id);
    // Lower case and spaces in place of hyphens must read as the same ID.
    EXPECT_EQ(CKeyId::Parse("cair eeyu culb ogaz dinr yhi6 d4qc cird 2"), id);
    EXPECT_TRUE(CKeyId().IsEmpty());
    EXPECT_EQ(CKeyId().Text(), "");
    // One byte short of the 20 that the text encodes gives the empty ID.
    EXPECT_TRUE(CKeyId::FromDigest(std::vector<std::uint8_t>(19)).IsEmpty());
}

TEST(KeyId, RefusesAWrongLetterTwoSwappedLettersAndAWrongLength)
{
    const std::string text = SampleId().Text();
    // Without hyphens, i and i + 1 are neighbouring letters even across a group's edge, such as R
    // and E at 3 and 4.
    std::string compact;
    for (char c : text)
        if (c != '-')
            compact += c;
    for (std::size_t i = 0; i < compact.size(); ++i) {
        for (char other : {'A', 'Q', '7'}) {
            // Putting A over the A at index 1 would leave the ID valid.
            if (compact[i] == other)
                continue;
            std::string wrong = compact;
            wrong[i] = other;
            EXPECT_FALSE(CKeyId::Parse(wrong).has_value()) << wrong;
        }
        // Swapping equal letters, as in EEYU, changes nothing; the last pair swaps D with the
        // check letter 2.
        if (i + 1 < compact.size() && compact[i] != compact[i + 1]) {
            std::string swapped = compact;
            std::swap(swapped[i], swapped[i + 1]);
            EXPECT_FALSE(CKeyId::Parse(swapped).has_value()) << swapped;
        }
    }
    // Empty, too short, without the check letter, one letter too long, and the right length but
    // with a 1, which base32 lacks.
    for (const char* bad : {"", "CAIR", "CAIR-EEYU-CULB-OGAZ-DINR-YHI6-D4QC-CIRD", "CAIR-EEYU-CULB-OGAZ-DINR-YHI6-D4QC-CIRD-22",
             "CAIR-EEYU-CULB-OGAZ-DINR-YHI6-D4QC-CIR1-2"})
        EXPECT_FALSE(CKeyId::Parse(bad).has_value()) << bad;
}
