// The code two colleagues compare when they confirm each other's key.
#include "net/PairingCode.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace {

CKeyId Key(std::uint8_t seed)
{
    return CKeyId::FromDigest(std::vector<std::uint8_t>(32, seed));
}

} // namespace

TEST(PairingCode, IsTheSameOnBothScreensAndChangesWithEitherKey)
{
    // SHA-256 of the label, its NUL and the lower ID then the higher, as
    // Python's hashlib gives it; its first 80 bits in base32.
    EXPECT_EQ(PairingCode(Key(1), Key(2)), "N6ID-C5X5-H7D4-NVH2");
    EXPECT_EQ(PairingCode(Key(2), Key(1)), "N6ID-C5X5-H7D4-NVH2");

    // A man in the middle shows each side another key: each sees another code.
    std::set<std::string> codes;
    for (std::uint8_t seed = 3; seed < 40; ++seed) {
        const std::string code = PairingCode(Key(1), Key(seed));
        ASSERT_EQ(code.size(), 19u);
        codes.insert(code);
    }
    EXPECT_EQ(codes.size(), 37u);
    EXPECT_EQ(PairingCode(Key(1), CKeyId()), "");
}
