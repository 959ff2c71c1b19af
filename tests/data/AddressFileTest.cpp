// The address data file: set order, first of an id wins, atomic write.
#include "DataTestSupport.h"

#include "data/AddressFile.h"

#include <gtest/gtest.h>

TEST(AddressFile, WrittenInIdOrderAndReadBack)
{
    datatest::TempDir dir;
    const std::string path = dir.File("sub/AtenaData.dat");
    CAteSet set {CAteData("pc", "host1", 0, "02062509:30:15", "02062509:31:00"),
                 CAteData("", "", 0, "ROOT", "02062509:30:15")};
    ASSERT_TRUE(WriteAddressFile(path, set));
    const std::string bytes = datatest::ReadBytes(path);
    EXPECT_EQ(bytes.substr(0, 4), std::string("\x02\x00\x00\x00", 4));
    // The empty address and name come first as 00 00, then the two ids.
    EXPECT_EQ(bytes.substr(4, 22), std::string("\x00\x00\x04" "ROOT" "\x0E" "02062509:30:15", 22));

    CAteSet back {CAteData("already", "there", 0, "ROOT", "01010100:00:00")};
    auto result = ReadAddressFile(path, back);
    EXPECT_EQ(result.status, AddressReadResult::Ok);
    EXPECT_EQ(result.nRead, 2u);
    ASSERT_EQ(back.size(), 3u);
    EXPECT_EQ(std::next(back.begin(), 2)->m_strAddress, "host1");

    CAteSet none;
    EXPECT_EQ(ReadAddressFile(dir.File("missing.dat"), none).status, AddressReadResult::Missing);
    EXPECT_EQ(ReadAddressFile("", none).status, AddressReadResult::Missing);

    // A path under a regular file cannot be written; the old file stays.
    datatest::WriteBytes(dir.File("plain"), "x");
    std::string error;
    EXPECT_FALSE(WriteAddressFile(dir.File("plain") + "/AtenaData.dat", set, &error));
    EXPECT_FALSE(error.empty());
}

TEST(AddressFile, TwoEntriesWithOneIdGiveTheFirst)
{
    korvid::CArchiveWriter ar;
    ar.WriteI32(2);
    CAteData("first", "a", 0, "ROOT", "02062509:30:15").Store(ar);
    CAteData("second", "b", 0, "ROOT", "02062509:30:15").Store(ar);
    CAteSet set;
    auto result = ParseAddressBytes(ar.Bytes(), set);
    EXPECT_EQ(result.status, AddressReadResult::Ok);
    EXPECT_EQ(result.nRead, 2u);
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(set.begin()->m_strName, "first");
    EXPECT_EQ(AddressBytes(set).substr(0, 4), std::string("\x01\x00\x00\x00", 4));
}
