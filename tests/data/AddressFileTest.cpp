// The address data file: set order, first of an id wins, atomic write.
#include "DataTestSupport.h"

#include "data/AddressFile.h"

#include <gtest/gtest.h>
#include <vector>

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

// The id of a new entry: the time of adding, or the first later second
// whose id sorts after every id in the set.
TEST(AddressFile, NewIdIsTheTimeOfAddingOrTheFirstSecondAfterTheLastId)
{
    const korvid::TimeValue now = testsupport::Local(2002, 6, 25, 9, 30, 15);
    struct Case {
        const char* what;
        std::vector<const char*> ids;
        const char* expected;
    } cases[] = {
        {"empty book", {}, "02062509:30:15"},
        {"older entries", {"02062409:00:00", "02062509:30:14"}, "02062509:30:15"},
        {"same second", {"02062509:30:15"}, "02062509:30:16"},
        {"third in a second", {"02062509:30:15", "02062509:30:16"}, "02062509:30:17"},
        // A deleted entry's second is not taken again: the new entry goes
        // after the last, as entries added later always did.
        {"hole", {"02062509:30:15", "02062509:30:17"}, "02062509:30:18"},
        {"clock set back", {"02062510:00:00"}, "02062510:00:01"},
        {"over midnight", {"02062523:59:59"}, "02062600:00:00"},
        {"foreign last id", {"02062509:30:15", "zz"}, "02062509:30:16"},
    };
    for (const Case& c : cases) {
        CAteSet set;
        for (const char* id : c.ids)
            set.insert(CAteData("", "", 0, kAteRootId, id));
        EXPECT_EQ(NewAteId(set, now), c.expected) << c.what;
    }
}
