/*
 * Checks a buffered reader against a file of known bytes, with callers that use up its window in
 * different ways. The cycle is Open, then ReadMore until it returns false, with Pending giving the
 * bytes not yet used and Consume dropping them from the front. False can mean end of file or an
 * error, so Failed has to be asked afterwards.
 */
#include "platform/FileReader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

class FileReaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "korvid-reader-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
        // 7 is odd, so the low bytes run through all 256 values, NUL and newline included, before
        // they repeat.
        for (int i = 0; i < 1000; ++i)
            m_strBytes.push_back(static_cast<char>(i * 7));
        // The temporary stream closes at the end of this statement, so the bytes are written
        // before a test opens the file.
        std::ofstream(m_dir / "file", std::ios::binary) << m_strBytes;
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    std::filesystem::path m_dir;
    std::string m_strBytes;
};

} // namespace

TEST_F(FileReaderTest, PiecesGiveTheFileExactlyAndGrowOnlyWhenPendingBytesFillThem)
{
    // A parser that uses all it is given.
    korvid::CFileReader small(7);
    ASSERT_EQ(small.Open((m_dir / "file").string()), korvid::ReadResult::Ok);
    std::string got;
    while (small.ReadMore()) {
        EXPECT_LE(small.Pending().size(), 7u);
        got += small.Pending();
        small.Consume(small.Pending().size());
    }
    EXPECT_FALSE(small.Failed());
    EXPECT_EQ(got, m_strBytes);
    EXPECT_EQ(small.BytesRead(), m_strBytes.size());

    // A parser that needs the whole file at once (one long record), and one
    // that uses a few bytes and asks again: both see every byte in order.
    korvid::CFileReader whole(7);
    ASSERT_EQ(whole.Open((m_dir / "file").string()), korvid::ReadResult::Ok);
    // Nothing is consumed here, so the buffer has to grow from 7 bytes to 1000.
    while (whole.ReadMore()) {
    }
    EXPECT_EQ(whole.Pending(), m_strBytes);

    korvid::CFileReader partial(16);
    ASSERT_EQ(partial.Open((m_dir / "file").string()), korvid::ReadResult::Ok);
    got.clear();
    while (partial.ReadMore()) {
        // Up to four bytes stay pending and must come ahead of what the next read adds.
        while (partial.Pending().size() >= 5) {
            got += partial.Pending().substr(0, 5);
            partial.Consume(5);
        }
    }
    EXPECT_EQ(got + std::string(partial.Pending()), m_strBytes);
    partial.Close();
    EXPECT_TRUE(partial.Pending().empty());
}

TEST_F(FileReaderTest, MissingFileAndReadError)
{
    korvid::CFileReader missing;
    EXPECT_EQ(missing.Open((m_dir / "none").string()), korvid::ReadResult::Missing);
    EXPECT_EQ(missing.Open(""), korvid::ReadResult::Missing);
    EXPECT_FALSE(missing.ReadMore());

    // A folder opens but cannot be read.
    korvid::CFileReader folder;
    ASSERT_EQ(folder.Open(m_dir.string()), korvid::ReadResult::Ok);
    EXPECT_FALSE(folder.ReadMore());
    EXPECT_TRUE(folder.Failed());
}
