#include "platform/AtomicFile.h"
#include "platform/TimeValue.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

std::string Read(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

TEST(AtomicFile, KeptAsideCopiesNeverOverwriteEachOther)
{
    std::string pattern = (std::filesystem::temp_directory_path() / "korvid-atomic-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::filesystem::path dir = pattern;
    const std::string path = (dir / "MessData.dat").string();
    // Two damaged files in the same second.
    korvid::SetClockForTesting([] { return korvid::TimeValue(1025000000); });
    ASSERT_TRUE(korvid::WriteFileAtomically(path, "first"));
    const std::string first = korvid::KeepFileAside(path);
    ASSERT_TRUE(korvid::WriteFileAtomically(path, "second"));
    const std::string second = korvid::KeepFileAside(path);
    korvid::SetClockForTesting({});

    EXPECT_EQ(first, path + ".damaged-20020625-191320");
    EXPECT_NE(second, first);
    EXPECT_EQ(Read(first), "first");
    EXPECT_EQ(Read(second), "second");
    EXPECT_EQ(Read(path), "second");
    // Only the three files: no temporary left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 3);
    EXPECT_EQ(korvid::KeepFileAside((dir / "missing").string()), "");
    std::filesystem::remove_all(dir);
}
